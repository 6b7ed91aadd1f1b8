// MainWindow: the one top-level window; owns the program's state and routes every command.
#pragma once

#include <QMainWindow>

#include <map>
#include <memory>
#include <span>
#include <string>

#include "analysis/analysis_constants_file.h"
#include "app/interaction.h"
#include "document/workspace.h"
#include "graph/graph_frame_cache.h"
#include "graph/graph_painter.h"
#include "graph/mouse_readout.h"
#include "instrument/instrument.h"
#include "instrument/instrument_choice.h"
#include "instrument/potentiostat.h"
#include "platform/file_access.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;

namespace quellaris {

class ClientArea;
class Potentiostat;
struct WindowRun;

struct MainWindowOptions {
  Interaction* interaction = nullptr;  // null: the real dialogs
  Instrument* instrument = nullptr;    // modules to use as they are; null: the one `instrumentConnection` chooses
  std::string instrumentConnection;          // a connection text; empty: the simulated instrument
  // Where the Instrument dialog saves the choice, as `quellaris instrument use` does.
  std::string savedInstrumentFile = SavedInstrumentPath();
  FreeSpaceProbe freeSpace = FreeSpace;
  // Where the analyses' cell constants are kept between sessions.
  std::string analysisConstantsFile = AnalysisConstantsPath();
};

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(MainWindowOptions options = {});
  ~MainWindow() override;

  // Every menu command, accelerator and push button arrives here by its command id.
  void OnCommand(int command);

  // Full redraw of frame and curve into the client area's buffer.
  void RepaintGraph();

  // The samples of a finished run: the experiment becomes measured data that is not saved and
  // has no name yet.
  void SetMeasuredData(PointCollection points);

  // Command 201: a measurement with the working method. The acquisition runs on a thread of its
  // own; meanwhile the window draws the growing curve and accepts nothing but Escape.
  void RunMeasurement();
  bool running() const { return run_ != nullptr; }
  // How a run's end is shown: with its messages and a deferred close, or quietly when the window
  // is going away (the run is stopped then, and its journal stays for the next start).
  enum class RunEnding { Shown, Quiet };
  // Blocks until the run in progress (if any) has ended and its results are in the window. It
  // handles no events meanwhile: the run's request to prepare the window is answered here.
  void WaitForRun(RunEnding ending);
  // SIGTERM, SIGHUP or SIGINT reached the program: a run in progress stops at once and releases
  // the instrument; unsaved samples are left in a journal for the next start to offer; then the
  // program ends without asking.
  void OnTerminationSignal();
  // At start-up, once the window is shown: for each journal of a run whose process has gone, the
  // question whether to recover it; Yes makes its samples the experiment (not saved, no name), No
  // keeps the journal and asks again at the next start. The samples a run or a recovery put into
  // the window stay in a journal until they are saved or discarded.
  void OfferRecovery();

  // An experiment named on the command line, opened as Open opens a chosen file; one that does not
  // load is reported with its reason (the window is all a launch from the file manager has).
  void OpenExperimentFile(const std::string& path);

  // The document the window shows and edits.
  const Workspace& workspace() const { return workspace_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  // The mouse on the client area becomes the readout's messages.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QAction* action(int command) const;
  void BuildMenu();
  void BuildAccelerators();
  void BuildChildControls();
  void PrepareWindow();

  // Unsaved-data guard: true when the caller may discard the current experiment.
  bool ConfirmDiscard();
  void ClearExperiment();
  void NewExperiment();
  void OpenExperiment();
  // Loads `path` as Open's chosen file; `reportFailure`: say why a file that does not load did not.
  void LoadExperimentFile(const std::string& path, bool reportFailure);
  void SaveCommand();
  void SaveAsCommand();
  // File, Export as CSV: every sample with every digit, for other programs (the text export of
  // Save as keeps three decimals of the time).
  void ExportCsvCommand();
  bool SaveExperimentTo(const std::string& path);
  void ExportTextTo(const std::string& path);
  void WriteConfig();
  // The face of a file write that failed: message 4 for a full disk, else the I/O error.
  void ShowWriteError(const WriteError& error);

  void AddMethodItem(int command);
  // The working method from the selected slot, then the Methods menu, field 902 and the graph.
  void RefreshMethods();
  // The Methods menu's texts and check mark, message 7 for a potential that did not parse, field
  // 902 and the graph.
  void ShowMethods(bool potentialParsed);
  void InsertMethodCommand();
  void DeleteMethodCommand();
  void SelectMethod(int command);
  void SetElectrodeCount(int command);
  void EditParameters();
  // A mouse message or an arrow key for the readout, cross, band and zoom; nothing during a run.
  void OnMouse(const MouseEvent& event);
  void Perform(const MouseAction& action);
  // X axis; reached by a double-click it also stores the method in its slot.
  void EditTimeAxis(bool storeInSlot);
  void EditCurrentAxis();
  void EditGraphSetup();
  void EditDescription();
  void EditPageSetup();
  void EditPotential();
  void EditPeriod();
  void ChooseAdcInput();
  void ShowModuleInfo();
  // Command 605: the Instrument dialog; OK saves the choice and the window uses it from then on.
  void EditInstrument();
  // The instrument `connection` chooses from now on; one that cannot be built leaves the window without
  // an instrument, and says why when a command needs one.
  void UseInstrument(const std::string& connection);
  // The commands that drive the four modules themselves, enabled only where the instrument has
  // them, and the instrument named in field 902's tooltip.
  void ShowInstrumentCommands();
  // A command that needs the modules, with an instrument that has none: says why nothing happens.
  void ShowNoModules();
  // Commands 601 and 602: the instrument opened for the dialog and released after it, whatever
  // its end; OK puts the dialog's calibration to use at once.
  void Calibrate(int command);
  // A device's own calibration taken into the workspace (ombr.cal stays for module instruments);
  // false, said, when the device does not answer.
  bool UseInstrumentCalibration();
  // The Analysis menu: the dialog of one analysis on the experiment's samples; its constants are
  // kept, and a Cottrell fit it asks for is drawn over the graph.
  void AnalyseExperiment(AnalysisKind kind);
  // The Analysis menu's items can be chosen only when there are samples to analyse.
  void ShowAnalysisCommands();
  // Command 106: the print dialog, then the page (or only its curve) on the chosen printer.
  void PrintExperiment();

  // What the graph is drawn from: the working axes, method, style and plot rectangle.
  GraphScene Scene() const;
  void OnClientResized(int width, int height);
  // The window's share of a run's preparation: before the workspace is stamped, and after.
  void BeginRunPreparation();
  void ShowPreparedRun();
  // Samples the run session took into the workspace, onto the growing curve, with progress.
  void DrawRunSamples(std::span<const DataPoint> fresh);
  void FinishRun(RunEnding ending);
  // Ends the run early, as Escape does in every variant.
  void StopRun();
  // The journal of the unsaved samples goes: they were saved, or the user let them go.
  void ForgetKeptJournal();
  // Before the program ends on a signal: the window's unsaved samples as a journal, unless the
  // kept one holds them already.
  void KeepUnsavedSamples();
  void SetStatus(int field, const std::string& recordText);
  // Field 906 and its tooltip when the run's journal could not be made or finished.
  void ShowJournalNote(const std::string& note, const std::string& fieldText);
  void SetTitleForFile();
  // Field 901 during work that blocks the window, painted at once.
  void ShowActivity(const std::string& recordText);
  void ResizeToScreen();

  MainWindowOptions options_;
  std::unique_ptr<Interaction> ownInteraction_;
  Interaction* interaction_ = nullptr;
  // The instrument in use (given modules are one too); null when the choice cannot be built.
  std::unique_ptr<Potentiostat> potentiostat_;
  // Its modules, which the runs, calibrations and hardware dialogs drive; null when it has none.
  Instrument* instrument_ = nullptr;
  std::string instrumentConnection_;
  std::string instrumentProblem_;  // why `instrumentConnection_` could not be built; empty when it was

  Workspace workspace_;
  CanvasRect plotRect_;
  GraphScales scales_;
  // The frame the repaints put back; drawn anew only when something it shows changed.
  GraphFrameCache frameCache_;
  MouseReadoutState mouse_;

  ClientArea* clientArea_ = nullptr;
  std::map<int, QAction*> actions_;
  std::map<int, QLabel*> statusFields_;
  QMenu* methodsMenu_ = nullptr;
  std::unique_ptr<WindowRun> run_;
  bool closeAfterRun_ = false;
  bool stopQuestionOpen_ = false;
  // The journal that holds the samples of the last run or recovery while they are not saved.
  std::string keptJournal_;
};

}  // namespace quellaris
