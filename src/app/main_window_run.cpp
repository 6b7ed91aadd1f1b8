// The window's face of a measurement run: the growing curve, progress, the end, and the journal of unsaved samples.
#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <span>
#include <vector>

#include "app/journal_health_field.h"
#include "app/main_window.h"
#include "app/window_ids.h"
#include "app/window_run.h"
#include "document/run_session.h"
#include "measure/journal_snapshot.h"
#include "measure/run_engine.h"
#include "measure/run_journal.h"
#include "measure/run_report.h"
#include "measure/run_report_field.h"
#include "platform/client_area.h"
#include "platform/process_liveness.h"
#include "platform/qt_canvas.h"
#include "platform/realtime.h"
#include "settings/format_fixed.h"

namespace quellaris {

namespace {

// How often the window polls the run session: takes the new samples and draws them (and answers
// the run's request to prepare, so a run starts within this time).
constexpr int kDrawMilliseconds = 30;

std::string ReadoutText(long double value, const AxisRange& axis) {
  return FormatFixed(value / DisplayFactor(axis), 0, axis.decimals) + " " + axis.unitName;
}

// The header of samples this window holds now: a journal under it counts as a run still going on
// while this process lives, so no other window offers it meanwhile.
JournalHeader HeldByThisProcess(JournalHeader header) {
  header.pid = static_cast<std::uint32_t>(::getpid());
  header.processStartTime = ThisProcessStartTime();
  return header;
}

}  // namespace

void MainWindow::RunMeasurement() {
  if (running() || !ConfirmDiscard()) return;
  // A device corrects with its own calibration, which it is asked for now.
  if (!UseInstrumentCalibration()) return;

  run_ = std::make_unique<WindowRun>();
  WindowRun& run = *run_;
  RunSessionSetup setup;
  setup.plan = workspace_.MakeRunPlan();
  setup.realtime = RealtimeByDefault();
  setup.journalDirectory = JournalDirectory();
  setup.beforePreparation = [this](const RunSession&) { BeginRunPreparation(); };
  setup.afterPreparation = [this](const RunSession&) { ShowPreparedRun(); };
  run.session = std::make_unique<RunSession>(workspace_, *potentiostat_, std::move(setup));

  // Nothing but Escape reaches the window now.
  menuBar()->setEnabled(false);
  for (QPushButton* button : clientArea_->findChildren<QPushButton*>()) button->setEnabled(false);
  run.escapeKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(run.escapeKey, &QShortcut::activated, this, [this] { StopRun(); });
  run.drawTimer = new QTimer(this);
  run.drawTimer->setInterval(kDrawMilliseconds);
  connect(run.drawTimer, &QTimer::timeout, this, [this] {
    if (!run_) return;
    const RunPoll poll = run_->session->Poll();
    DrawRunSamples(poll.fresh);
    if (run_) ShowJournalHealth(statusFields_[kFieldRunQuality], run_->session->journal());
    // A wait for the end that has taken the run over finishes it itself, the way it was asked to.
    if (run_ && poll.ended) FinishRun(RunEnding::Shown);
  });
  run.drawTimer->start();
  run.session->Start();
}

void MainWindow::StopRun() {
  if (run_) run_->session->Escape();
}

void MainWindow::BeginRunPreparation() {
  if (!closeAfterRun_) SetStatus(kFieldActivity, "Measuring");
  setWindowTitle(QStringLiteral("Quellaris"));
  interaction_->SetBusy(true);
  // The samples this run replaces were saved or let go in the unsaved-data question.
  ForgetKeptJournal();
}

void MainWindow::ShowPreparedRun() {
  WindowRun& run = *run_;
  RepaintGraph();  // the empty frame
  if (!run.session->journalProblem().empty()) {
    // Without a journal a crash loses the run; it measures on and says so where the run's figures are.
    ShowJournalNote("No run journal: " + run.session->journalProblem(), "no journal");
  }
  run.plotter = std::make_unique<CurvePlotter>(Scene(), scales_);

  // Progress of every variant in the empty field.
  run.progress = new QProgressBar(clientArea_);
  run.progress->setObjectName(QStringLiteral("run-progress"));
  run.progress->setGeometry(400, 3, 230, 18);
  run.progress->setRange(0, 1000);
  run.progress->setTextVisible(false);
  run.progress->show();
}

void MainWindow::DrawRunSamples(std::span<const DataPoint> fresh) {
  if (!run_ || !run_->plotter) return;
  WindowRun& run = *run_;
  if (run.progress) run.progress->setValue(run.session->progressPermille());
  if (fresh.empty()) return;

  QtCanvas canvas = clientArea_->OpenCanvas();
  canvas.IntersectClipRect(plotRect_);
  canvas.SelectPen(CurvePen(workspace_.display().graphStyle));
  run.plotter->Resume(canvas);
  for (const DataPoint& point : fresh) run.plotter->PlotPoint(canvas, point.time, point.current);
  canvas.Flush();
  if (run.session->variant() == RunVariant::Live) {
    const DataPoint& point = fresh.back();
    SetStatus(kFieldTime, ReadoutText(point.time.Value(), workspace_.timeAxis()));
    SetStatus(kFieldCurrent, ReadoutText(point.current.Value(), workspace_.currentAxis()));
    SetStatus(kFieldIndex, std::to_string(run.session->samplesTaken() - 1));
  }
  clientArea_->update();
}

void MainWindow::FinishRun(RunEnding ending) {
  if (!run_) return;
  // The run has ended: its last samples are drawn as any others.
  DrawRunSamples(run_->session->TakeNewSamples());
  std::unique_ptr<WindowRun> run = std::move(run_);
  RunSession& session = *run->session;
  run->drawTimer->stop();
  run->drawTimer->deleteLater();
  // Off at once: a run started before the deferred delete must not find two keys for Escape.
  run->escapeKey->setEnabled(false);
  run->escapeKey->deleteLater();
  if (run->progress) {
    run->progress->hide();
    run->progress->deleteLater();
  }
  menuBar()->setEnabled(true);
  for (QPushButton* button : clientArea_->findChildren<QPushButton*>()) button->setEnabled(true);

  const RunResult& result = session.Finish();
  std::string journalNote;
  if (!session.journalProblem().empty()) {
    journalNote = "No run journal: " + session.journalProblem();
  } else if (!session.journalFinishProblem().empty()) {
    journalNote = "The run journal is not whole: " + session.journalFinishProblem();
  }
  // A window that was never prepared (it went away first) has nothing of this run to take.
  if (result.opened && session.prepared()) {
    // The samples stay in the run's journal until they are saved or let go: a crash, a kill or a
    // logout before that still finds them at the next start.
    keptJournal_ = session.KeepJournal();
    for (int field : {kFieldActivity, kFieldTime, kFieldCurrent, kFieldIndex}) SetStatus(field, "");
    interaction_->SetBusy(false);
    if (result.variant == RunVariant::Fast) RepaintGraph();
    // Empty when every sample was on time, within the range and the run went to its end; the
    // figures of the run are in the tooltip either way.
    QLabel* field = statusFields_[kFieldRunQuality];
    if (field) ShowRunReport(*field, MakeRunReport(session.plan(), result));
    if (!journalNote.empty()) ShowJournalNote(journalNote, RunNoteText(result.quality));
    // What field 906 warns of goes to the standard error as well, where a session's log keeps it.
    if (field && !field->text().isEmpty()) {
      const QString tip = field->toolTip().replace(QLatin1Char('\n'), QStringLiteral("; "));
      std::cerr << "quellaris: after the run: " << field->text().toStdString() << " (" << tip.toStdString() << ")"
                << std::endl;
    }
  }
  // The window is going away: no message box and no second close from here.
  if (ending == RunEnding::Quiet) return;
  if (result.message != Message::None) interaction_->ShowMessageWithDetail(result.message, result.detail);
  if (closeAfterRun_) {
    closeAfterRun_ = false;
    close();
  }
}

void MainWindow::WaitForRun(RunEnding ending) {
  if (!run_) return;
  RunSession& session = *run_->session;
  if (ending == RunEnding::Quiet) session.Interrupt();
  // No event is handled here. The run may be waiting for the window to prepare; that question is
  // answered from here (a window going away refuses it: the run then takes nothing). From now on
  // the end is this wait's: the draw timer (were it to fire) leaves the run alone.
  session.Wait(ending == RunEnding::Shown ? RunSession::Answer::Prepare : RunSession::Answer::Refuse);
  FinishRun(ending);
}

void MainWindow::OnTerminationSignal() {
  WaitForRun(RunEnding::Quiet);
  KeepUnsavedSamples();
  // Not quit(): that closes the windows first, and the close would stop to ask about unsaved data
  // that nobody is there to answer for.
  QCoreApplication::exit(0);
}

void MainWindow::ForgetKeptJournal() {
  if (keptJournal_.empty()) return;
  (void)RemoveJournal(keptJournal_);
  keptJournal_.clear();
}

void MainWindow::KeepUnsavedSamples() {
  // Measured or recovered samples that were never saved; a file's own edits have their file.
  const std::span<const DataPoint> points = workspace_.points().points();
  if (!workspace_.modified() || !workspace_.untitled() || points.empty()) return;
  const MethodRecord& method = workspace_.activeMethod();
  JournalHeader header;
  std::vector<std::uint8_t> overloaded;
  std::optional<JournalContents> kept;
  if (!keptJournal_.empty()) {
    if (auto read = ReadJournal(keptJournal_)) kept = std::move(*read);
  }
  if (kept) {
    const bool same = kept->header.method == method && kept->points.size() == points.size() &&
                      std::equal(points.begin(), points.end(), kept->points.begin());
    if (same) return;
    header = kept->header;
    if (kept->overloaded.size() == points.size()) overloaded = kept->overloaded;
  } else {
    header = JournalHeaderForRun(method, method.period, static_cast<int>(points.size()) - 1);
  }
  // This process holds them until it ends; then the next start finds its journal orphaned.
  header = HeldByThisProcess(header);
  header.method = method;
  auto written = WriteJournalSnapshot(JournalDirectory(), header, points, overloaded);
  if (!written) {
    std::cerr << "quellaris: the unsaved samples could not be kept for the next start: " << written.error()
              << std::endl;
    return;
  }
  ForgetKeptJournal();
  keptJournal_ = *written;
}

void MainWindow::ShowJournalNote(const std::string& note, const std::string& fieldText) {
  QLabel* field = statusFields_[kFieldRunQuality];
  if (field == nullptr) return;
  SetStatus(kFieldRunQuality, fieldText.empty() ? "no journal" : fieldText);
  const QString figures = field->toolTip();
  field->setToolTip(QString::fromStdString(note) + (figures.isEmpty() ? QString() : QStringLiteral("\n") + figures));
}

namespace {

std::string RecoveryQuestion(const JournalEntry& entry) {
  return "Quellaris found the measurement of " + JournalStartText(entry.header) + ", " +
         std::to_string(entry.samples) + " of " + std::to_string(entry.header.plannedSamples) +
         " samples, which was not saved.\nRecover it as a new experiment?\n\nNo keeps it and asks again at "
         "the next start.";
}

}  // namespace

void MainWindow::OfferRecovery() {
  const std::string directory = JournalDirectory();
  if (directory.empty() || running()) return;
  for (const JournalEntry& entry : ListJournals(directory)) {
    if (!entry.orphaned()) continue;
    if (!interaction_->AskRecoverRun(RecoveryQuestion(entry))) continue;
    // A run recovered before this one may not be saved yet.
    if (!ConfirmDiscard()) continue;
    auto journal = ReadJournal(entry.path);
    if (!journal) continue;
    // The samples before were saved or let go just now.
    ForgetKeptJournal();
    const bool parsed = workspace_.TakeRecoveredRun(*journal);
    setWindowTitle(QStringLiteral("Quellaris"));
    for (int field : {kFieldActivity, kFieldTime, kFieldCurrent, kFieldIndex, kFieldRunQuality}) SetStatus(field, "");
    if (!parsed) interaction_->ShowMessage(Message::InvalidPotential);
    SetStatus(kFieldPotential, workspace_.activeMethod().potentialText.str());
    RepaintGraph();
    // The samples are the window's now, not saved: they stay in a journal until they are saved or
    // let go. It becomes this process's own, so no other window offers it meanwhile; where that
    // cannot be written, the old one stays.
    const JournalHeader header = HeldByThisProcess(journal->header);
    if (auto owned = WriteJournalSnapshot(directory, header, journal->points, journal->overloaded)) {
      (void)RemoveJournal(entry.path);
      keptJournal_ = *owned;
    } else {
      keptJournal_ = entry.path;
    }
  }
}

}  // namespace quellaris
