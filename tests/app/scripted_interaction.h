// ScriptedInteraction: answers the window's dialogs from a script and records what was asked.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/interaction.h"

namespace quellaris::testing {

class ScriptedInteraction : public Interaction {
 public:
  // What the dialogs will answer, in order; an empty queue answers Cancel.
  std::deque<MessageAnswer> messageAnswers;
  std::deque<std::optional<std::string>> openAnswers;
  std::deque<std::optional<SaveChoice>> saveAnswers;
  std::deque<std::optional<std::string>> csvAnswers;
  std::deque<int> saveTypeOnCancel;  // the type the save dialog ends with when cancelled
  std::deque<std::optional<std::string>> nameAnswers;
  std::deque<std::optional<std::string>> numberAnswers;
  std::deque<std::optional<std::uint8_t>> adcAnswers;
  // Each edit changes the fields the dialog opened with, then OK; an empty queue cancels.
  std::deque<std::function<void(ParameterValues&)>> parameterEdits;
  std::deque<std::optional<std::string>> potentialAnswers;
  std::deque<std::optional<Real48>> periodAnswers;
  // Each edit changes the limits the axis dialog opened with, then OK; an empty queue cancels.
  std::deque<std::function<void(AxisDialogValues&)>> timeAxisEdits;
  std::deque<std::function<void(AxisDialogValues&)>> currentAxisEdits;
  std::deque<std::optional<GraphStyle>> styleAnswers;
  // Each edit changes what the Analysis dialog opened with; an empty queue closes it unchanged.
  std::deque<std::function<void(AnalysisDialogValues&)>> analysisEdits;
  AnalysisDialogValues lastAnalysis;  // what the Analysis dialog opened with last
  // Each edit changes what the dialog opened with, then OK; an empty queue cancels.
  std::deque<std::function<void(std::array<DescriptionLine, kDescriptionLines>&)>> descriptionEdits;
  std::deque<std::function<void(PageLayout&)>> pageLayoutEdits;
  ParameterValues lastParameters;
  // Each answer plays the user of a calibration dialog on the opened instrument (the procedure
  // itself may be run on it) and returns what OK would, calling `save` for a Yes; an empty queue
  // cancels.
  using CalibrationAnswer =
      std::function<std::optional<CalibrationRecord>(Instrument&, const CalibrationRecord&, const CalibrationSave&)>;
  std::deque<CalibrationAnswer> potentialCalibrations;
  std::deque<CalibrationAnswer> currentCalibrations;
  // The print dialog's answers: the printer to print on, or null for Cancel; an empty queue cancels.
  std::deque<QPrinter*> printerAnswers;
  std::vector<std::string> printFiles;  // the PDF file each print dialog was to offer
  // The answers to the question about a run that did not end (true: Yes); an empty queue says No.
  std::deque<bool> recoverAnswers;
  std::vector<std::string> recoverQuestions;
  std::deque<bool> stopAnswers;
  // Every SetBusy, in order.
  std::vector<bool> busyCalls;

  // What was shown: "message 3", "io 101", "open", "save 1", "insert", "delete", "print", "about",
  // "help".
  std::vector<std::string> shown;

  MessageAnswer ShowMessage(Message message) override {
    shown.push_back("message " + std::to_string(MessageNumber(message)));
    if (FindMessage(message) == nullptr) return MessageAnswer::None;
    if (messageAnswers.empty()) return FindMessage(message)->buttons == MessageButtons::Ok ? MessageAnswer::Ok
                                                                                         : MessageAnswer::Cancel;
    const MessageAnswer answer = messageAnswers.front();
    messageAnswers.pop_front();
    return answer;
  }
  // The details given with messages, in order; the message itself goes into `shown` as above.
  std::vector<std::string> details;
  MessageAnswer ShowMessageWithDetail(Message message, const std::string& detail) override {
    details.push_back(detail);
    return ShowMessage(message);
  }
  void ShowIoError(const IoError& error) override { shown.push_back("io " + std::to_string(error.number)); }
  void ShowOpenFailure(const std::string& text) override { shown.push_back("open failure: " + text); }
  std::optional<std::string> ChooseOpenFile(std::string& directory) override {
    shown.push_back("open");
    lastDirectory = directory;
    EndIn(directory);
    return Take(openAnswers);
  }
  std::optional<std::string> ChooseCsvFile(std::string& directory) override {
    shown.push_back("export csv");
    lastDirectory = directory;
    EndIn(directory);
    return Take(csvAnswers);
  }
  std::optional<SaveChoice> ChooseSaveFile(std::string& directory, int& fileType) override {
    shown.push_back("save " + std::to_string(fileType));
    lastDirectory = directory;
    EndIn(directory);
    auto answer = Take(saveAnswers);
    if (answer) {
      fileType = answer->fileType;
    } else if (!saveTypeOnCancel.empty()) {
      fileType = saveTypeOnCancel.front();
      saveTypeOnCancel.pop_front();
    }
    return answer;
  }
  std::optional<std::string> AskMethodName() override {
    shown.push_back("insert");
    return Take(nameAnswers);
  }
  std::optional<std::string> AskMethodNumber() override {
    shown.push_back("delete");
    return Take(numberAnswers);
  }
  // The script plays a dialog that asks no check: the window shows the messages after it.
  std::optional<ParameterValues> EditParameters(const ParameterValues& values, const ParameterCheck&) override {
    shown.push_back("parameters");
    lastParameters = values;
    if (parameterEdits.empty()) return std::nullopt;
    ParameterValues edited = values;
    parameterEdits.front()(edited);
    parameterEdits.pop_front();
    return edited;
  }
  std::optional<std::string> EditPotential(const std::string& text) override {
    shown.push_back("potential " + text);
    return Take(potentialAnswers);
  }
  std::optional<Real48> EditPeriod(const Real48&) override {
    shown.push_back("period");
    return Take(periodAnswers);
  }
  std::optional<AxisDialogValues> EditTimeAxis(const AxisDialogValues& limits) override {
    shown.push_back("time axis " + limits.minText + " .. " + limits.maxText);
    return Edit(timeAxisEdits, limits);
  }
  std::optional<AxisDialogValues> EditCurrentAxis(const AxisDialogValues& limits) override {
    shown.push_back("current axis " + limits.minText + " .. " + limits.maxText);
    return Edit(currentAxisEdits, limits);
  }
  AnalysisDialogValues EditAnalysis(const AnalysisDialogValues& values, std::span<const DataPoint>) override {
    shown.push_back("analysis " + std::string(AnalysisWord(values.request.kind)));
    lastAnalysis = values;
    AnalysisDialogValues edited = values;
    if (!analysisEdits.empty()) {
      analysisEdits.front()(edited);
      analysisEdits.pop_front();
    }
    return edited;
  }
  std::optional<GraphStyle> EditGraphStyle(const GraphStyle&) override {
    shown.push_back("graph setup");
    return Take(styleAnswers);
  }
  std::optional<std::array<DescriptionLine, kDescriptionLines>> EditDescription(
      const std::array<DescriptionLine, kDescriptionLines>& lines) override {
    shown.push_back("description " + lines[kDescName].str());
    return EditWith(descriptionEdits, lines);
  }
  std::optional<PageLayout> EditPageLayout(const PageLayout& layout) override {
    shown.push_back("page setup");
    return EditWith(pageLayoutEdits, layout);
  }
  std::optional<std::uint8_t> ChooseAdcInput(AdcDriver&, std::uint8_t adcInput) override {
    shown.push_back("adc input " + std::to_string(adcInput));
    return Take(adcAnswers);
  }
  void ShowModuleTest(Instrument&) override { shown.push_back("module test"); }
  // Each answer plays the user of the Instrument dialog: it may press Test (calling `test`) and
  // returns what OK gives, or nothing for Cancel; an empty queue cancels.
  using InstrumentAnswer = std::function<std::optional<std::string>(const InstrumentDialogValues&, const InstrumentTest&)>;
  std::deque<InstrumentAnswer> instrumentAnswers;
  std::optional<std::string> EditInstrument(const InstrumentDialogValues& values, const InstrumentTest& test) override {
    shown.push_back("instrument " + values.connection);
    if (instrumentAnswers.empty()) return std::nullopt;
    const InstrumentAnswer answer = std::move(instrumentAnswers.front());
    instrumentAnswers.pop_front();
    return answer(values, test);
  }
  void ShowInstrumentNote(const std::string& text) override { shown.push_back("instrument note: " + text); }
  void ShowAnalysisNote(const std::string& text) override { shown.push_back("analysis note: " + text); }
  std::optional<CalibrationRecord> CalibratePotential(Instrument& instrument, const CalibrationRecord& calibration,
                                                      const CalibrationSave& save) override {
    shown.push_back("potential calibration");
    return Calibrate(potentialCalibrations, instrument, calibration, save);
  }
  std::optional<CalibrationRecord> CalibrateCurrent(Instrument& instrument, const CalibrationRecord& calibration,
                                                    const CalibrationSave& save) override {
    shown.push_back("current calibration");
    return Calibrate(currentCalibrations, instrument, calibration, save);
  }
  QPrinter* ChoosePrinter(const std::string& pdfFile) override {
    shown.push_back("print");
    printFiles.push_back(pdfFile);
    if (printerAnswers.empty()) return nullptr;
    QPrinter* printer = printerAnswers.front();
    printerAnswers.pop_front();
    return printer;
  }
  void ShowPrintFailure(const std::string& printer) override { shown.push_back("print failure " + printer); }
  bool AskRecoverRun(const std::string& question) override {
    shown.push_back("recover");
    recoverQuestions.push_back(question);
    if (recoverAnswers.empty()) return false;
    const bool answer = recoverAnswers.front();
    recoverAnswers.pop_front();
    return answer;
  }
  // The answers to the question on exit about changed settings; an empty queue says No.
  std::deque<MessageAnswer> writeSettingsAnswers;
  MessageAnswer AskWriteSettings(const std::string& path, const std::vector<std::string>& changes) override {
    std::string asked = "write settings " + path + ":";
    for (const std::string& change : changes) asked += " " + change + ";";
    shown.push_back(asked);
    if (writeSettingsAnswers.empty()) return MessageAnswer::No;
    const MessageAnswer answer = writeSettingsAnswers.front();
    writeSettingsAnswers.pop_front();
    return answer;
  }
  void ShowSettingsWritten(const std::string& path) override { shown.push_back("settings written " + path); }
  bool AskStopRun() override {
    shown.push_back("stop run");
    if (stopAnswers.empty()) return false;
    const bool answer = stopAnswers.front();
    stopAnswers.pop_front();
    return answer;
  }
  void ShowAbout() override { shown.push_back("about"); }
  void ShowHelpIndex() override { shown.push_back("help"); }
  void SetBusy(bool busy) override { busyCalls.push_back(busy); }

  std::string lastDirectory;
  // Where the next file dialogs end, chosen or cancelled; an empty queue stays where it started.
  std::deque<std::string> endDirectories;

 private:
  void EndIn(std::string& directory) {
    if (endDirectories.empty()) return;
    directory = endDirectories.front();
    endDirectories.pop_front();
  }

  static std::optional<AxisDialogValues> Edit(std::deque<std::function<void(AxisDialogValues&)>>& edits, const AxisDialogValues& limits) {
    return EditWith(edits, limits);
  }
  // The first edit applied to a copy of `opened` (OK), or nothing when none is left (Cancel).
  template <class T>
  static std::optional<T> EditWith(std::deque<std::function<void(T&)>>& edits, const T& opened) {
    if (edits.empty()) return std::nullopt;
    T edited = opened;
    edits.front()(edited);
    edits.pop_front();
    return edited;
  }
  static std::optional<CalibrationRecord> Calibrate(std::deque<CalibrationAnswer>& answers, Instrument& instrument,
                                                    const CalibrationRecord& calibration, const CalibrationSave& save) {
    if (answers.empty()) return std::nullopt;
    const CalibrationAnswer answer = std::move(answers.front());
    answers.pop_front();
    return answer(instrument, calibration, save);
  }
  template <class T>
  static std::optional<T> Take(std::deque<std::optional<T>>& queue) {
    if (queue.empty()) return std::nullopt;
    auto value = std::move(queue.front());
    queue.pop_front();
    return value;
  }
};

}  // namespace quellaris::testing
