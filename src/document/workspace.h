// Workspace: the open experiment and the working settings, and every operation on them.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_report.h"
#include "calib/calibration_record.h"
#include "files/experiment_file.h"
#include "files/point_collection.h"
#include "graph/mouse_readout.h"
#include "measure/parameter_rules.h"
#include "measure/run_engine.h"
#include "measure/run_journal.h"
#include "platform/file_access.h"
#include "platform/io_error.h"
#include "settings/quantity.h"
#include "settings/settings_record.h"

namespace quellaris {

// The file types of Save as, by their 1-based index in the dialog's filter list.
inline constexpr int kExperimentFileType = 1;
inline constexpr int kTextFileType = 2;

// What the program works on: the settings record with its methods, the working method with its
// parsed axes and potential, the display settings, the calibration, the samples and whether they
// are saved and under which name. The window and the command line are two faces of it; it knows
// nothing of either, and says what went wrong by its results (message numbers of the catalogue,
// I/O errors) for the face to show.
class Workspace {
 public:
  explicit Workspace(FreeSpaceProbe freeSpace = FreeSpace);

  // What start-up has to tell the user, in this order.
  struct StartNotes {
    std::vector<IoError> ioErrors;     // a settings or calibration file that could not be read whole
    std::vector<std::string> repairs;  // values of the settings file brought into range
    bool potentialRejected = false;    // message 7: the working method's potential does not parse
  };
  // The settings file and the calibration file of `directory` (or their defaults), the working
  // method parsed; `directory` is where Config write will write.
  StartNotes Start(const std::string& directory);

  const SettingsRecord& settings() const { return settings_; }
  const MethodRecord& activeMethod() const { return activeMethod_; }
  const DisplaySettings& display() const { return display_; }
  const CalibrationRecord& calibration() const { return calibration_; }
  const PointCollection& points() const { return points_; }
  const AxisRange& timeAxis() const { return timeAxis_; }
  const AxisRange& currentAxis() const { return currentAxis_; }
  const Real48& potentialSetpoint() const { return potentialSetpoint_; }
  bool modified() const { return modified_; }
  bool untitled() const { return untitled_; }
  int saveTypeIndex() const { return saveTypeIndex_; }
  const std::string& filePath() const { return filePath_; }
  const std::string& startDirectory() const { return startDirectory_; }
  // Where the file dialogs start; may be longer than the record's fileDirectory holds.
  const std::string& dialogDirectory() const { return dialogDirectory_; }

  // ---- Methods and parameters

  // The selected slot becomes the working method, its axes and potential parsed anew. False:
  // its potential does not parse (message 7) and the previous setpoint stays.
  [[nodiscard]] bool RefreshActiveMethod();
  // `currentMethod` := slot, then RefreshActiveMethod. Nothing for a slot beyond the table.
  [[nodiscard]] bool SelectMethod(std::size_t slot);
  // The working method as a new slot 0 under `name`; false when the table is full.
  bool InsertMethod(const std::string& name);
  // Deletes the method numbered by `numberText` as the menu numbers them; false when refused.
  bool DeleteMethod(const std::string& numberText);
  // `method` becomes the working method, its axes and potential parsed (a text that does not parse
  // keeps the previous value). False: its potential does not parse (message 7).
  [[nodiscard]] bool UseMethod(const MethodRecord& method);
  // A typed potential text (record bytes). False: it does not parse (message 7), nothing changes.
  [[nodiscard]] bool ApplyPotentialText(const std::string& text);
  // The period; true when it makes too many points (message 9, a warning: the period stays).
  [[nodiscard]] bool SetPeriod(const Real48& period);
  // Limit texts (record bytes) and the axis parsed from them, as an axis dialog commits them.
  void SetTimeAxis(const std::string& minText, const std::string& maxText, const AxisRange& axis);
  void SetCurrentAxis(const std::string& minText, const std::string& maxText, const AxisRange& axis);
  // True when the time axis and period make more than 16000 points (message 9, a warning).
  bool TooManyPointsNow() const { return TooManyPoints(timeAxis_, activeMethod_.period); }
  void SetGraphStyle(const GraphStyle& style) { display_.graphStyle = style; }
  // The four limit texts as a zoom writes them (or restores them); a pair that does not parse
  // leaves its axis as it was.
  void ApplyLimitTexts(const LimitTexts& texts);
  // The working method into the selected slot (in memory), as the axis dialogs reached with the
  // mouse do.
  void StoreActiveMethodInSlot() { settings_.methods[settings_.currentMethod] = activeMethod_; }
  // The samples, to move one current in place (Shift+click). Handing them out for that counts as
  // a change of the experiment: New, Open and Exit then ask before the moved sample is lost.
  std::span<DataPoint> EditSamples() {
    modified_ = true;
    ForgetAnalysisOfExperiment();
    return points_.points();
  }
  void SetElectrodeCount(std::uint8_t count) { display_.electrodeCount = count; }
  // The description dialog's OK: the working method's ten lines; the stored methods keep theirs.
  // Lines that differ from those in force are a change of the experiment when there is one (samples
  // or a file); lines confirmed as they were change nothing.
  void SetDescription(const std::array<DescriptionLine, kDescriptionLines>& lines);
  // The page setup's OK: frame, margins, font and colours of the printed page, for the next print
  // at once; they reach the settings file only by Config write.
  void SetPageLayout(const PageLayout& layout) { display_.pageLayout = layout; }
  void SetAdcInput(std::uint8_t input) { display_.adcInput = input; }
  // OK in PARAMETERS; the messages to show, in order.
  std::vector<Message> ApplyParameters(const ParameterValues& values,
                                   const std::function<bool(std::uint8_t)>& supportsElectrodes);
  // The messages OK in PARAMETERS would give for `values`, in order; nothing is applied.
  std::vector<Message> CheckParameters(const ParameterValues& values,
                                       const std::function<bool(std::uint8_t)>& supportsElectrodes) const;
  // What the PARAMETERS fields open with.
  ParameterValues ParameterFields(const HardwareTexts& hardware) const;
  HardwareQuery NextRunHardware() const;

  // ---- The experiment and its files

  // No samples, not modified, untitled, no name. The working method stays.
  void Clear();
  // Clears, then reads an experiment: when it loads, its samples and method become the working ones
  // and it is saved and named. A file that cannot be read loads nothing and the experiment stays
  // cleared. Either way the working method then goes into the selected slot (in memory only).
  struct OpenResult {
    bool loaded = false;
    bool potentialRejected = false;  // message 7
    std::string failure;             // why nothing loaded: the file and the reason
  };
  OpenResult Open(const std::string& path);
  // Writes the experiment; on success it is saved and named `path`. On failure nothing counts as
  // saved: the name and the flags stay.
  Result<Done, WriteError> SaveExperimentTo(const std::string& path);
  // Writes the text export; changes nothing of the experiment.
  Result<Done, WriteError> ExportTextTo(const std::string& path) const;
  // The samples and the working method as CSV with every digit (files/csv_export.h); never over
  // the experiment's own file.
  Result<Done, IoError> ExportCsvTo(const std::string& path) const;
  // Config write into the start directory.
  Result<Done, IoError> WriteConfig();
  // The settings file Config write writes (and start-up reads).
  std::string SettingsFilePath() const;
  // What Config write would store differently from what start-up would read now from the
  // settings file (its defaults where there is none), in a user's words ("the working method",
  // "the page setup", ...); empty when nothing. Left out, being no choice of the user's: where the
  // file dialogs last ended, and the date and time a run stamps into the description.
  std::vector<std::string> SettingsChanges() const;
  // A calibration dialog's OK: the next run corrects with this record. Not written anywhere.
  void SetCalibration(const CalibrationRecord& calibration) { calibration_ = calibration; }
  // ombr.cal in the start directory, where start-up looked for it.
  Result<Done, IoError> WriteCalibration(const CalibrationRecord& calibration) const;
  // The calibration of an instrument that keeps its own (`path`, see calib/device_calibration.h):
  // read now (no file there: the neutral defaults), and written there by WriteCalibration from
  // then on. An empty path goes back to ombr.cal of the start folder, read again. On an I/O error
  // the neutral defaults are used and the error is given.
  Result<Done, IoError> UseInstrumentCalibration(const std::string& path);
  // The file WriteCalibration writes: the instrument's own, or ombr.cal's folder when empty.
  const std::string& instrumentCalibrationPath() const { return instrumentCalibrationPath_; }
  // Where a file dialog ended: the next one starts there, and the record's fileDirectory says it
  // when it fits (67 bytes of Windows-1252), else the current directory. Empty: the current one.
  void RememberDirectory(const std::string& directory);
  void SetSaveTypeIndex(int type) { saveTypeIndex_ = type; }

  // ---- Measurement

  // Everything the next run needs, from the working method and settings.
  RunPlan MakeRunPlan() const;
  // The run has the instrument: date and time into the description, the samples cleared, the
  // experiment modified and untitled.
  void BeginRun(const std::tm& now);
  // A sample handed over while the run goes on, for drawing.
  void AddRunSample(const DataPoint& point) { points_.Insert(point); }
  // The run's own samples when it has ended; also any measured samples from elsewhere.
  void TakeMeasuredData(PointCollection points);
  // The samples and method of a run that did not end, read back from its journal: they become
  // the experiment, measured and not saved (modified, untitled, no name), as after the run, and
  // the method the working method. False: its potential does not parse (message 7); the samples
  // are taken all the same.
  [[nodiscard]] bool TakeRecoveredRun(const JournalContents& journal);

  // ---- Analyses

  // The analysis last asked for: its kind, its window (for this experiment: a new one starts with
  // the defaults) and the cell constants (for the session, and in the file between sessions).
  const AnalysisRequest& analysis() const { return analysis_; }
  // The constants of the file at `path`, read at start; a missing or damaged file leaves none.
  // The same file is where KeepAnalysis writes them.
  void ReadAnalysisConstants(const std::string& path);
  // Keeps the request; constants that differ from those kept go into the file read at start. The
  // error says why that write failed: the constants are kept for the session all the same.
  Result<Done, std::string> KeepAnalysis(const AnalysisRequest& request);
  // A curve the graph draws over the data (the fitted current), until it is taken away or the
  // experiment changes: New, Open, a run, a recovery, or a moved sample.
  const std::vector<DataPoint>& graphOverlay() const { return graphOverlay_; }
  void SetGraphOverlay(std::vector<DataPoint> overlay) { graphOverlay_ = std::move(overlay); }

 private:
  // The experiment changed: its window and the curve fitted to it no longer hold.
  void ForgetAnalysisOfExperiment();
  // The working method's axes and potential parsed; a text that does not parse keeps the value.
  [[nodiscard]] bool ParseActiveMethod();

  FreeSpaceProbe freeSpace_;
  SettingsRecord settings_ = SettingsRecord::Defaults();
  MethodRecord activeMethod_;
  DisplaySettings display_;
  CalibrationRecord calibration_ = CalibrationRecord::Defaults();
  std::string instrumentCalibrationPath_;  // empty: ombr.cal in the start folder
  // An export onto the experiment's own file is refused: the window would go on saying it is saved
  // there. `what` names the export in the error.
  std::optional<IoError> OwnFileRefusal(const std::string& path, std::string_view what) const;
  AxisRange timeAxis_;
  AxisRange currentAxis_;
  Real48 potentialSetpoint_;
  PointCollection points_;
  bool modified_ = false;
  bool untitled_ = true;
  int saveTypeIndex_ = kExperimentFileType;
  std::string filePath_;  // the experiment file, empty while untitled
  std::string startDirectory_;
  std::string dialogDirectory_;
  AnalysisRequest analysis_;
  std::string analysisConstantsPath_;
  std::vector<DataPoint> graphOverlay_;
};

}  // namespace quellaris
