/*
 * Keeps the open experiment and the working settings consistent through start-up, method changes,
 * file reads and writes, runs and analyses. The working method carries its limits and potential as
 * texts, and ParseActiveMethod turns them into the axes and setpoint that the run plan and
 * hardware query take. Start has to come first, because the directory it records is where settings
 * and calibration are later written. Operations that replace the samples also reset the name, the
 * saved state and the analysis window.
 */
#include "document/workspace.h"

#include <cerrno>
#include <utility>

#include "analysis/analysis_constants_file.h"
#include "calib/calibration_file.h"
#include "calib/device_calibration.h"
#include "files/csv_export.h"
#include "files/text_export.h"
#include "measure/run_engine.h"
#include "platform/ownership.h"
#include "platform/text_codec.h"
#include "settings/method_table.h"
#include "settings/settings_file.h"

namespace quellaris {

Workspace::Workspace(FreeSpaceProbe freeSpace)
    : freeSpace_(std::move(freeSpace)), points_(PointCollection::kRunCapacity, 0) {
  // Until the working method's texts parse, the axes and potential are the default method's, so
  // nothing is ever scaled by an empty range.
  const MethodRecord defaults = MethodRecord::Defaults();
  activeMethod_ = defaults;
  (void)ParseActiveMethod();
}

namespace {

// A settings or calibration file that someone else may have put there or changed is not read:
// its methods and gains would drive the cell. The error says which file and why; without the
// file there is nothing to refuse and the defaults hold as always.
std::optional<IoError> RefusedStartFile(const std::string& directory, const char* name) {
  const auto path = FindFileNoCase(directory, name);
  if (!path) return std::nullopt;
  const auto why = WhyNotOwnFile(*path, directory);
  if (!why) return std::nullopt;
  // The refusal is shaped as a failed open, so callers handle it like any other I/O error and the
  // detail carries the reason.
  IoError error = MakeIoError(IoStep::Open, EACCES, *path);
  error.detail = *why + "; it is not read, as others could have changed it";
  return error;
}

}  // namespace

Workspace::StartNotes Workspace::Start(const std::string& directory) {
  StartNotes notes;
  const auto refusedSettings = RefusedStartFile(directory, kSettingsFileName);
  // A refusal takes the place of the load result, so a refused file is never parsed and both kinds
  // of failure lead to the defaults plus one entry in the notes.
  auto loaded = refusedSettings ? Result<LoadedSettings, IoError>(Failure{*refusedSettings}) : LoadSettings(directory);
  LoadedSettings start = loaded ? std::move(loaded).value() : DefaultSettings();
  if (!loaded) notes.ioErrors.push_back(loaded.error());
  notes.repairs = start.repairs;
  settings_ = start.settings;
  activeMethod_ = start.activeMethod;
  display_ = start.display;

  // Judged separately from the settings: a refused settings file does not keep a good calibration
  // from being used.
  const auto refusedCalibration = RefusedStartFile(directory, kCalibrationFileName);
  auto calibration = refusedCalibration ? Result<LoadedCalibration, IoError>(Failure{*refusedCalibration})
                                        : LoadCalibration(directory);
  calibration_ = calibration ? calibration->calibration : CalibrationRecord::Defaults();
  if (!calibration) notes.ioErrors.push_back(calibration.error());

  // Must follow the assignment of activeMethod_, whose texts it parses. Only a bad potential is
  // noted; an axis that does not parse silently keeps its earlier range.
  notes.potentialRejected = !ParseActiveMethod();
  startDirectory_ = directory;
  // The record stores the directory as Windows-1252 bytes, while the dialogs' copy is UTF-8.
  dialogDirectory_ = Windows1252ToUtf8(display_.fileDirectory.view());
  return notes;
}

Result<Done, IoError> Workspace::UseInstrumentCalibration(const std::string& path) {
  // Set before the read, so that even when the read fails WriteCalibration goes to the chosen
  // instrument's file.
  instrumentCalibrationPath_ = path;
  const auto load = [&]() -> Result<LoadedCalibration, IoError> {
    if (!path.empty()) return LoadDeviceCalibration(path);
    if (const auto refused = RefusedStartFile(startDirectory_, kCalibrationFileName)) return Failure{*refused};
    return LoadCalibration(startDirectory_);
  };
  const auto loaded = load();
  calibration_ = loaded ? loaded->calibration : CalibrationRecord::Defaults();
  if (!loaded) return Failure{loaded.error()};
  return Done{};
}

// The axes are parsed first, so they take effect even when the potential is rejected, and the
// result speaks for the potential alone. With good time texts, bad current texts and a good
// potential, the time axis changes, the current axis stays and the result is true.
bool Workspace::ParseActiveMethod() {
  // An axis whose texts do not parse keeps its value.
  if (auto axis = ParseTimeAxis(activeMethod_.timeMinText.view(), activeMethod_.timeMaxText.view())) timeAxis_ = *axis;
  if (auto axis = ParseCurrentAxis(activeMethod_.currentMinText.view(), activeMethod_.currentMaxText.view())) {
    currentAxis_ = *axis;
  }
  const auto volts = ParsePotential(activeMethod_.potentialText.view());
  if (!volts) return false;
  potentialSetpoint_ = *volts;
  return true;
}

bool Workspace::RefreshActiveMethod() {
  // The slot's copy replaces the working method, so edits not yet put into the slot by
  // StoreActiveMethodInSlot are lost.
  activeMethod_ = settings_.methods[settings_.currentMethod];
  return ParseActiveMethod();
}

bool Workspace::UseMethod(const MethodRecord& method) {
  activeMethod_ = method;
  return ParseActiveMethod();
}

bool Workspace::SelectMethod(std::size_t slot) {
  // lastMethod is the highest index in use: with 3, slot 3 is taken and slot 4 ignored. Ignoring
  // gives true because false would mean a rejected potential. The check also has to precede the
  // narrowing below, where 256 would become 0.
  if (slot > settings_.lastMethod) return true;
  settings_.currentMethod = static_cast<std::uint8_t>(slot);
  return RefreshActiveMethod();
}

bool Workspace::InsertMethod(const std::string& name) {
  // lastMethod is an index, not a count, so kMethodSlots - 1 means that every slot is taken.
  if (settings_.lastMethod >= kMethodSlots - 1) return false;
  return quellaris::InsertMethod(settings_, activeMethod_, name);
}

bool Workspace::DeleteMethod(const std::string& numberText) {
  // Index 0 as the last means a single method is left, and the table must keep one. The working
  // method is not reloaded after a deletion; that takes a call of RefreshActiveMethod.
  if (settings_.lastMethod == 0) return false;
  return quellaris::DeleteMethod(settings_, numberText);
}

bool Workspace::ApplyPotentialText(const std::string& text) {
  // Parsing goes through the record's own text type, so the setpoint comes from the same bytes
  // that are stored. Nothing is assigned until they parse.
  QuantityText typed;
  typed.Set(text);
  const auto volts = ParsePotential(typed.view());
  if (!volts) return false;
  potentialSetpoint_ = *volts;
  activeMethod_.potentialText = typed;
  return true;
}

// The texts are not parsed here, so the caller must pass an axis that matches them; the next
// ParseActiveMethod derives the axis from the texts again.
void Workspace::SetTimeAxis(const std::string& minText, const std::string& maxText, const AxisRange& axis) {
  activeMethod_.timeMinText.Set(minText);
  activeMethod_.timeMaxText.Set(maxText);
  timeAxis_ = axis;
}

void Workspace::SetCurrentAxis(const std::string& minText, const std::string& maxText, const AxisRange& axis) {
  activeMethod_.currentMinText.Set(minText);
  activeMethod_.currentMaxText.Set(maxText);
  currentAxis_ = axis;
}

void Workspace::ApplyLimitTexts(const LimitTexts& texts) {
  quellaris::ApplyLimitTexts(texts, activeMethod_, timeAxis_, currentAxis_);
}

void Workspace::SetDescription(const std::array<DescriptionLine, kDescriptionLines>& lines) {
  if (lines == activeMethod_.description) return;
  activeMethod_.description = lines;
  // Without samples and without a file there is no experiment to lose: the lines then belong to
  // the working method alone, which Config write keeps.
  if (!points_.empty() || !untitled_) modified_ = true;
}

bool Workspace::SetPeriod(const Real48& period) {
  activeMethod_.period = period;
  return TooManyPoints(timeAxis_, activeMethod_.period);
}

std::vector<Message> Workspace::ApplyParameters(const ParameterValues& values,
                                            const std::function<bool(std::uint8_t)>& supportsElectrodes) {
  // The rules work on a copy of these five values and hand back a whole new state. It is written
  // back in full whether or not there are messages.
  const ParameterState current{activeMethod_, timeAxis_, currentAxis_, potentialSetpoint_, display_.electrodeCount};
  const ParameterOutcome outcome = quellaris::ApplyParameters(values, current, supportsElectrodes);
  activeMethod_ = outcome.state.method;
  timeAxis_ = outcome.state.timeAxis;
  currentAxis_ = outcome.state.currentAxis;
  potentialSetpoint_ = outcome.state.potentialSetpoint;
  display_.electrodeCount = outcome.state.electrodeCount;
  return outcome.messages;
}

// Makes the same call as ApplyParameters but drops the resulting state, so both give the same
// messages for the same values.
std::vector<Message> Workspace::CheckParameters(const ParameterValues& values,
                                                const std::function<bool(std::uint8_t)>& supportsElectrodes) const {
  const ParameterState current{activeMethod_, timeAxis_, currentAxis_, potentialSetpoint_, display_.electrodeCount};
  return quellaris::ApplyParameters(values, current, supportsElectrodes).messages;
}

ParameterValues Workspace::ParameterFields(const HardwareTexts& hardware) const {
  return ParameterValuesFor(activeMethod_, display_.electrodeCount, hardware);
}

// Built from the parsed setpoint and axis, as MakeRunPlan is, so the answer fits the run that
// would start now.
HardwareQuery Workspace::NextRunHardware() const {
  return HardwareQueryFor(display_.adcInput, potentialSetpoint_, currentAxis_);
}

void Workspace::Clear() {
  // A fresh collection, so a small capacity read from a foreign file never limits the next run.
  points_ = PointCollection(PointCollection::kRunCapacity, 0);
  modified_ = false;
  untitled_ = true;
  filePath_.clear();
  ForgetAnalysisOfExperiment();
}

Workspace::OpenResult Workspace::Open(const std::string& path) {
  OpenResult result;
  Clear();
  auto loaded = LoadExperiment(path);
  if (loaded) {
    points_ = std::move(loaded->points);
    activeMethod_ = loaded->method;
    filePath_ = path;
    result.loaded = true;
    result.potentialRejected = !ParseActiveMethod();
    modified_ = false;
    untitled_ = false;
  } else {
    result.failure = loaded.error().Text();
  }
  // Without this, the next RefreshActiveMethod would bring back the slot's older method in place
  // of the one just opened.
  settings_.methods[settings_.currentMethod] = activeMethod_;
  return result;
}

Result<Done, WriteError> Workspace::SaveExperimentTo(const std::string& path) {
  auto saved = SaveExperiment(path, points_, activeMethod_, freeSpace_);
  if (saved) {
    filePath_ = path;
    untitled_ = false;
    modified_ = false;
  }
  return saved;
}

std::optional<IoError> Workspace::OwnFileRefusal(const std::string& path, std::string_view what) const {
  // An untitled experiment has no file of its own, so no path can collide with it.
  if (untitled_ || !IsSameFile(path, filePath_)) return std::nullopt;
  IoError refused = MakeIoError(IoStep::Open, EACCES, path);
  refused.detail = "it is the experiment's own file " + filePath_ + "; the " + std::string(what) + " would replace it";
  return refused;
}

Result<Done, WriteError> Workspace::ExportTextTo(const std::string& path) const {
  // The text over the experiment's own file would leave the window saying it is saved there.
  if (auto refused = OwnFileRefusal(path, "text")) {
    // The text export reports a WriteError, so the refusal travels in its I/O part; the CSV export
    // returns it directly.
    WriteError error;
    error.io = *refused;
    return Failure{error};
  }
  return ExportText(path, points_.points(), activeMethod_, timeAxis_, currentAxis_, freeSpace_);
}

Result<Done, IoError> Workspace::ExportCsvTo(const std::string& path) const {
  if (auto refused = OwnFileRefusal(path, "CSV")) return Failure{*refused};
  return ExportCsv(path, points_.points(), activeMethod_);
}

// Writes the record it is given, not calibration_; a caller that also wants it used for the next
// run calls SetCalibration.
Result<Done, IoError> Workspace::WriteCalibration(const CalibrationRecord& calibration) const {
  if (!instrumentCalibrationPath_.empty()) return WriteDeviceCalibration(instrumentCalibrationPath_, calibration);
  return WriteCalibrationFile(startDirectory_, calibration);
}

Result<Done, IoError> Workspace::WriteConfig() {
  return WriteSettings(startDirectory_, settings_, activeMethod_, display_);
}

std::string Workspace::SettingsFilePath() const { return quellaris::SettingsFilePath(startDirectory_); }

std::vector<std::string> Workspace::SettingsChanges() const {
  const auto stored = LoadSettings(startDirectory_);
  if (!stored) return {"the settings file cannot be read"};
  const SettingsRecord& file = stored->settings;
  std::vector<std::string> changes;

  SettingsRecord table = settings_;
  // The selected slot is compared through the working method, then overwritten in the copy with
  // the file's version so it is not counted twice. If only the period was edited, "the working
  // method" is listed, the tables then encode alike and "the methods menu" is not.
  if (table.currentMethod < kMethodSlots) {
    MethodRecord working = activeMethod_;
    const MethodRecord& kept = file.methods[table.currentMethod];
    for (std::size_t line : {kDescDate, kDescTime}) working.description[line] = kept.description[line];
    if (!(working == kept)) changes.emplace_back("the working method");
    table.methods[table.currentMethod] = kept;
  }
  // The display settings are compared on their own below, so the file's copy is put in to keep
  // them out of the table comparison.
  table.storedDisplay = file.storedDisplay;
  if (table.Encode() != file.Encode()) changes.emplace_back("the methods menu");

  const DisplaySettings& keptDisplay = file.storedDisplay;
  // Compared field by field against display_, the settings in force, which leaves the dialogs'
  // directory out.
  if (display_.electrodeCount != keptDisplay.electrodeCount || display_.adcInput != keptDisplay.adcInput) {
    changes.emplace_back("the electrodes and ADC input");
  }
  if (!(display_.graphStyle == keptDisplay.graphStyle)) changes.emplace_back("the graph setup");
  if (!(display_.pageLayout == keptDisplay.pageLayout)) changes.emplace_back("the page setup");
  return changes;
}

void Workspace::RememberDirectory(const std::string& directory) {
  // A dialog that started nowhere in particular showed the current directory.
  dialogDirectory_ = directory.empty() ? CurrentDirectory() : directory;
  // The record holds 67 bytes of Windows-1252; a directory that does not fit, or has characters
  // outside that set, is remembered for this session only and the record says "current directory".
  const std::string bytes = Utf8ToWindows1252(dialogDirectory_);
  // Length is counted after conversion: 67 accented letters such as é take 134 bytes in UTF-8 but
  // 67 here, and fit. Converting back must give the same text, which catches characters the set
  // lacks.
  const bool fits = bytes.size() <= decltype(display_.fileDirectory)::kCapacity &&
                    Windows1252ToUtf8(bytes) == dialogDirectory_;
  display_.fileDirectory.Set(fits ? bytes : std::string());
}

RunPlan Workspace::MakeRunPlan() const {
  RunPlan plan;
  plan.period = activeMethod_.period;
  // Parsed values, not texts: where a text was rejected, the run uses the last value that parsed.
  plan.timeAxis = timeAxis_;
  plan.currentAxis = currentAxis_;
  plan.potentialSetpoint = potentialSetpoint_;
  plan.electrodeCount = display_.electrodeCount;
  plan.adcInput = display_.adcInput;
  plan.calibration = calibration_;
  return plan;
}

// RunSession builds the journal header from activeMethod_ right after this call, so the stamps
// must be in place on return. Unsaved samples are dropped without asking.
void Workspace::BeginRun(const std::tm& now) {
  activeMethod_.description[kDescDate].Set(DateText(now));
  activeMethod_.description[kDescTime].Set(TimeText(now));
  points_ = PointCollection(PointCollection::kRunCapacity, 0);
  modified_ = true;
  untitled_ = true;
  filePath_.clear();
  ForgetAnalysisOfExperiment();
}

void Workspace::TakeMeasuredData(PointCollection points) {
  // Replaces instead of appending, so samples already inserted by AddRunSample during the run do
  // not appear twice: 300 drawn and 300 measured stay 300.
  points_ = std::move(points);
  modified_ = true;
  untitled_ = true;
  filePath_.clear();
  ForgetAnalysisOfExperiment();
}

bool Workspace::TakeRecoveredRun(const JournalContents& journal) {
  TakeMeasuredData(PointCollection(PointCollection::kRunCapacity, 0, journal.points));
  // Unlike Open, this leaves the selected slot alone, so RefreshActiveMethod would return to the
  // slot's method.
  activeMethod_ = journal.header.method;
  return ParseActiveMethod();
}

void Workspace::ReadAnalysisConstants(const std::string& path) {
  // Kept even when nothing can be read, since KeepAnalysis writes to this path later.
  analysisConstantsPath_ = path;
  analysis_.cell = quellaris::ReadAnalysisConstants(path).value_or(CellConstants{});
}

Result<Done, std::string> Workspace::KeepAnalysis(const AnalysisRequest& request) {
  // Has to be worked out before analysis_ is replaced, or the two would always match. Comparing
  // the file's text form skips writes that would leave the same content.
  const bool changed = AnalysisConstantsText(request.cell) != AnalysisConstantsText(analysis_.cell);
  analysis_ = request;
  if (!changed) return Done{};
  return WriteAnalysisConstants(analysisConstantsPath_, request.cell);
}

// The kind of analysis and the cell constants carry over; only what was tied to the old samples
// goes.
void Workspace::ForgetAnalysisOfExperiment() {
  analysis_.from.reset();
  analysis_.to.reset();
  graphOverlay_.clear();
}

}  // namespace quellaris
