// Interaction: every message box and dialog the main window's commands open, behind one interface.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/analysis_dialog_values.h"
#include "app/instrument_dialog_values.h"
#include "calib/calibration_record.h"
#include "document/workspace.h"
#include "graph/graph_dialog_rules.h"
#include "measure/parameter_rules.h"
#include "platform/io_error.h"
#include "platform/message_catalogue.h"
#include "settings/real48.h"

class QPrinter;

namespace quellaris {

class AdcDriver;
struct Instrument;

// Writes ombr.cal when the user agrees in a calibration dialog, and reports a failure itself.
using CalibrationSave = std::function<void(const CalibrationRecord&)>;

struct SaveChoice {
  std::string path;  // as chosen, before the default extension is added
  int fileType = kExperimentFileType;
};

// The window shows real dialogs through it; tests answer from a script. Texts crossing it are the
// records' bytes (Windows-1252) where they come from or go into a record.
class Interaction {
 public:
  virtual ~Interaction() = default;

  // A catalogue entry; one without an entry shows nothing and answers None.
  virtual MessageAnswer ShowMessage(Message message) = 0;
  // The same, with what more can be said beside the message's own text (which module, who holds
  // it); an empty detail shows the entry alone.
  virtual MessageAnswer ShowMessageWithDetail(Message message, const std::string& detail) {
    (void)detail;
    return ShowMessage(message);
  }
  // A failed file step, with its I/O error number.
  virtual void ShowIoError(const IoError& error) = 0;

  // The open-file dialog for experiment files, starting in `directory`; the chosen file's path.
  // `directory` comes back as the directory the dialog ended in, also when it was cancelled.
  virtual std::optional<std::string> ChooseOpenFile(std::string& directory) = 0;
  // The save-file dialog with the experiment and text types, `fileType` preselected; it asks
  // before overwriting. The type chosen and the directory the dialog ended in are reported even
  // when the dialog is cancelled.
  virtual std::optional<SaveChoice> ChooseSaveFile(std::string& directory, int& fileType) = 0;
  // The save-file dialog for a CSV export, starting in `directory`; it asks before overwriting and
  // gives a name without an ending ".csv". `directory` comes back as the one the dialog ended in.
  virtual std::optional<std::string> ChooseCsvFile(std::string& directory) = 0;

  // METHOD_INSERT: the name typed (may be empty), or nothing on Cancel.
  virtual std::optional<std::string> AskMethodName() = 0;
  // METHOD_DELETE: the text typed, or nothing on Cancel.
  virtual std::optional<std::string> AskMethodNumber() = 0;

  // PARAMETERS: the fields after OK, or nothing on Cancel. A dialog that asks `check` before it
  // closes shows its messages itself and stays open while a value is refused.
  virtual std::optional<ParameterValues> EditParameters(const ParameterValues& values, const ParameterCheck& check) = 0;
  // POTENTIAL: the text after OK (record bytes; the dialog refuses a text that is no potential
  // and stays open), or nothing on Cancel.
  virtual std::optional<std::string> EditPotential(const std::string& potentialText) = 0;
  // PERIOD_MS: the period after OK (its own box refuses a bad entry), or nothing on Cancel.
  virtual std::optional<Real48> EditPeriod(const Real48& period) = 0;

  // TIME_AXIS and CURRENT_AXIS: the limit texts after OK (the dialog refuses a pair that does not
  // parse), or nothing on Cancel.
  virtual std::optional<AxisDialogValues> EditTimeAxis(const AxisDialogValues& limits) = 0;
  virtual std::optional<AxisDialogValues> EditCurrentAxis(const AxisDialogValues& limits) = 0;
  // GRAPH_SETUP: the style after OK, or nothing on Cancel.
  virtual std::optional<GraphStyle> EditGraphStyle(const GraphStyle& style) = 0;
  // The Analysis dialog on these samples; what its fields held when it closed, however it closed.
  virtual AnalysisDialogValues EditAnalysis(const AnalysisDialogValues& values, std::span<const DataPoint> points) = 0;
  // Why the analysis constants could not be kept in their file, or the fit not drawn.
  virtual void ShowAnalysisNote(const std::string& text) = 0;

  // DESCRIPTION_0: the ten lines after OK (record bytes), or nothing on Cancel.
  virtual std::optional<std::array<DescriptionLine, kDescriptionLines>> EditDescription(
      const std::array<DescriptionLine, kDescriptionLines>& lines) = 0;
  // PAGE_SETUP: the layout after OK, with any font and colours chosen, or nothing on Cancel.
  virtual std::optional<PageLayout> EditPageLayout(const PageLayout& layout) = 0;

  // ADC_INPUT: the input chosen, or nothing on Cancel or when OK had no entry selected.
  virtual std::optional<std::uint8_t> ChooseAdcInput(AdcDriver& adc, std::uint8_t adcInput) = 0;
  // DEVICE_TEST_0, until the user closes it.
  virtual void ShowModuleTest(Instrument& instrument) = 0;

  // The Instrument dialog: the connection text after OK (one the registry accepts), or nothing
  // on Cancel; its Test button asks `test`.
  virtual std::optional<std::string> EditInstrument(const InstrumentDialogValues& values, const InstrumentTest& test) = 0;
  // What the user must know about the instrument beside the catalogue's messages (its choice
  // could not be saved), in a box of its own.
  virtual void ShowInstrumentNote(const std::string& text) = 0;

  // CALIBR_POTENTIAL and CALIBR_CURRENT on the opened instrument (the ADC already on the current
  // input for the latter), starting from `calibration`: the working copy after OK (Yes in the
  // save question has called `save` with it), or nothing on Cancel.
  virtual std::optional<CalibrationRecord> CalibratePotential(Instrument& instrument,
                                                              const CalibrationRecord& calibration,
                                                              const CalibrationSave& save) = 0;
  virtual std::optional<CalibrationRecord> CalibrateCurrent(Instrument& instrument, const CalibrationRecord& calibration,
                                                            const CalibrationSave& save) = 0;
  // The print dialog, offering the print ranges All and Selection and the last choices again: the
  // printer to print on, kept by the interaction for the whole session, or null when cancelled.
  // Printing to a file offers `pdfFile` until the user names another file.
  virtual QPrinter* ChoosePrinter(const std::string& pdfFile) = 0;
  // The page could not even start on that printer (a file that cannot be written, a printer
  // that refuses the job); `printer` names it as the print dialog did.
  virtual void ShowPrintFailure(const std::string& printer) = 0;
  // An experiment named on the command line did not load; `text` names the file and the reason.
  // (Open from its dialog says nothing then, as it always has.)
  virtual void ShowOpenFailure(const std::string& text) = 0;

  // At start-up, for the journal of a run that did not end: `question` names the measurement
  // ("... the measurement of DATE TIME, N of M samples ..."); true for Yes, recover it now.
  virtual bool AskRecoverRun(const std::string& question) = 0;
  // A close of the window during a run: true for Yes, stop the run (the window then closes as
  // after a run); false keeps measuring.
  virtual bool AskStopRun() = 0;

  // On exit, when the working settings differ from the settings file at `path` in `changes` (a
  // user's words, e.g. "the page setup"): Yes writes them as Config write does, No leaves the file
  // as it is, Cancel stays.
  virtual MessageAnswer AskWriteSettings(const std::string& path, const std::vector<std::string>& changes) = 0;
  // Config write has written the settings to `path`.
  virtual void ShowSettingsWritten(const std::string& path) = 0;

  virtual void ShowAbout() = 0;
  virtual void ShowHelpIndex() = 0;

  // The wait cursor during loading, saving and printing.
  virtual void SetBusy(bool busy) = 0;
};

}  // namespace quellaris
