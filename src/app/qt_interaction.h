// QtInteraction: the real message boxes and dialogs behind the window's Interaction.
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

#include "app/interaction.h"

namespace quellaris {

// Implements the Interaction interface with Qt widgets, so callers holding an Interaction
// reference need no Qt dialog code of their own. The destructor is only declared here: deleting
// printer_ needs the full QPrinter type, which this header does not include itself.
class QtInteraction : public Interaction {
 public:
  explicit QtInteraction(QWidget* owner);
  ~QtInteraction() override;

  MessageAnswer AskWriteSettings(const std::string& path, const std::vector<std::string>& changes) override;
  void ShowSettingsWritten(const std::string& path) override;
  // Goes through ShowMessageWithDetail, so both calls share one implementation and its answer
  // comes back unchanged.
  MessageAnswer ShowMessage(Message message) override { return ShowMessageWithDetail(message, std::string()); }
  MessageAnswer ShowMessageWithDetail(Message message, const std::string& detail) override;
  void ShowIoError(const IoError& error) override;
  // The directory is a non-const reference, so the call can write back into the caller's string;
  // pass a variable that is meant to be updated.
  std::optional<std::string> ChooseOpenFile(std::string& directory) override;
  std::optional<SaveChoice> ChooseSaveFile(std::string& directory, int& fileType) override;
  std::optional<std::string> ChooseCsvFile(std::string& directory) override;
  std::optional<std::string> AskMethodName() override;
  std::optional<std::string> AskMethodNumber() override;
  std::optional<ParameterValues> EditParameters(const ParameterValues& values, const ParameterCheck& check) override;
  std::optional<std::string> EditPotential(const std::string& potentialText) override;
  std::optional<Real48> EditPeriod(const Real48& period) override;
  std::optional<AxisDialogValues> EditTimeAxis(const AxisDialogValues& limits) override;
  std::optional<AxisDialogValues> EditCurrentAxis(const AxisDialogValues& limits) override;
  std::optional<GraphStyle> EditGraphStyle(const GraphStyle& style) override;
  // Returns plain values, not an optional as the other Edit calls do, so the type gives the caller
  // no sign of a cancel. The points are a view, not a copy, and must stay alive throughout the
  // call.
  AnalysisDialogValues EditAnalysis(const AnalysisDialogValues& values, std::span<const DataPoint> points) override;
  void ShowAnalysisNote(const std::string& text) override;
  std::optional<std::array<DescriptionLine, kDescriptionLines>> EditDescription(
      const std::array<DescriptionLine, kDescriptionLines>& lines) override;
  std::optional<PageLayout> EditPageLayout(const PageLayout& layout) override;
  std::optional<std::uint8_t> ChooseAdcInput(AdcDriver& adc, std::uint8_t adcInput) override;
  void ShowModuleTest(Instrument& instrument) override;
  std::optional<std::string> EditInstrument(const InstrumentDialogValues& values, const InstrumentTest& test) override;
  void ShowInstrumentNote(const std::string& text) override;
  std::optional<CalibrationRecord> CalibratePotential(Instrument& instrument, const CalibrationRecord& calibration,
                                                      const CalibrationSave& save) override;
  std::optional<CalibrationRecord> CalibrateCurrent(Instrument& instrument, const CalibrationRecord& calibration,
                                                    const CalibrationSave& save) override;
  // Hands out a bare pointer while printer_ keeps ownership, so the caller must neither delete it
  // nor use it after this object is gone.
  QPrinter* ChoosePrinter(const std::string& pdfFile) override;
  void ShowPrintFailure(const std::string& printer) override;
  void ShowOpenFailure(const std::string& text) override;
  bool AskRecoverRun(const std::string& question) override;
  bool AskStopRun() override;
  void ShowAbout() override;
  void ShowHelpIndex() override;
  void SetBusy(bool busy) override;

 private:
  // Turns null by itself when the widget is destroyed, so test it before use; it does not own the
  // widget.
  QPointer<QWidget> owner_;
  // A count can tell nested busy spans apart where a flag cannot: after two starts and one end it
  // would stand at 1.
  int busyDepth_ = 0;
  std::unique_ptr<QPrinter> printer_;  // made at the first Print, kept with the user's choices
  QString offeredPdf_;                 // the file name the print dialog was last given to offer
};

}  // namespace quellaris
