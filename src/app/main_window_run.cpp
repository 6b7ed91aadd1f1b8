// The window's side of a measurement run: the run thread, the growing curve, progress and the end.
#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "app/journal_health_field.h"
#include "app/main_window.h"
#include "app/window_ids.h"
#include "app/window_run.h"
#include "measure/realtime_run.h"
#include "measure/run_engine.h"
#include "measure/run_journal.h"
#include "measure/run_report.h"
#include "measure/run_report_field.h"
#include "platform/client_area.h"
#include "platform/qt_canvas.h"
#include "settings/format_fixed.h"

namespace quellaris {

namespace {

// How often the window takes the new samples from the run thread and draws them.
constexpr int kDrawMilliseconds = 30;

std::string ReadoutText(long double value, const AxisRange& axis) {
  return FormatFixed(value / DisplayFactor(axis), 0, axis.decimals) + " " + axis.unitName;
}


int ProgressPermille(double elapsedSeconds, const RunPlan& plan) {
  // The run ends at its last sample, n * P, which the 16000-sample cap may put well before T.
  const int lastIndex = SampleIndexLimit(plan.timeAxis.maximum, plan.period);
  const double planned = lastIndex > 0 ? static_cast<double>(lastIndex * plan.period.Value()) : 0.0;
  if (!(planned > 0)) return elapsedSeconds > 0 ? 1000 : 0;
  return static_cast<int>(std::clamp(elapsedSeconds / planned, 0.0, 1.0) * 1000);
}

}  // namespace

void MainWindow::RunMeasurement() {
  if (running() || !ConfirmDiscard()) return;

  run_ = std::make_unique<WindowRun>();
  WindowRun& run = *run_;
  run.window = this;
  run.plan = workspace_.MakeRunPlan();

  // Nothing but Escape reaches the window now.
  menuBar()->setEnabled(false);
  for (QPushButton* button : clientArea_->findChildren<QPushButton*>()) button->setEnabled(false);
  run.escapeKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(run.escapeKey, &QShortcut::activated, this, [this] {
    if (run_) run_->escape = true;
  });
  run.drawTimer = new QTimer(this);
  run.drawTimer->setInterval(kDrawMilliseconds);
  connect(run.drawTimer, &QTimer::timeout, this, [this] {
    DrainRunSamples();
    if (run_) ShowJournalHealth(statusFields_[kFieldRunQuality], run_->journal.get());
    if (run_ && run_->done) FinishRun();
  });
  run.drawTimer->start();

  run.thread = std::thread([this, &run] {
    // Real time where allowed: the run thread then sleeps a little between samples (see
    // measure/pacing.h), and with fewer than three CPUs it is not asked for, so the window's
    // thread always gets its turn.
    run.result = RunMeasurementRealtime(*instrument_, run.plan, run, run.escape, run.interrupt, &run.elapsed, &run.feed,
                                        RealtimeByDefault());
    run.done = true;
  });
}

void MainWindow::PrepareRun(int variant) {
  WindowRun& run = *run_;
  if (!closeAfterRun_) SetStatus(kFieldActivity, "Measuring");
  setWindowTitle(QStringLiteral("Quellaris"));
  interaction_->SetBusy(true);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  workspace_.BeginRun(local);
  // The journal carries the method as stamped now, so a recovered run has its date and time.
  const JournalHeader header =
      JournalHeaderForRun(workspace_.activeMethod(), workspace_.activeMethod().period, run.sampleIndexLimit);
  auto journal = JournalWriter::Start(JournalDirectory(), header, run.feed);
  if (journal) {
    run.journal = std::move(*journal);
  } else {
    // Without a journal a crash loses the run; the run itself is still worth making, so it goes on
    // and says so where the run's figures are.
    run.journalNote = "No run journal: " + journal.error();
  }
  RepaintGraph();  // the empty frame
  if (!run.journalNote.empty()) ShowJournalNote(run.journalNote, "no journal");
  run.plotter = std::make_unique<CurvePlotter>(Scene(), scales_);

  // Progress of every variant (the fast one draws its curve only at the end) in the empty field.
  run.progress = new QProgressBar(clientArea_);
  run.progress->setObjectName(QStringLiteral("run-progress"));
  run.progress->setGeometry(400, 3, 230, 18);
  run.progress->setRange(0, 1000);
  run.progress->setTextVisible(false);
  run.progress->show();
  (void)variant;
}

void MainWindow::DrainRunSamples() {
  if (!run_ || !run_->plotter) return;
  WindowRun& run = *run_;
  std::vector<std::pair<int, DataPoint>> fresh;
  {
    std::lock_guard<std::mutex> lock(run.mutex);
    fresh.swap(run.pending);
  }
  if (run.progress) run.progress->setValue(ProgressPermille(run.elapsed.load(), run.plan));
  if (fresh.empty()) return;
  for (const auto& [index, point] : fresh) workspace_.AddRunSample(point);

  QtCanvas canvas(&clientArea_->buffer(), clientArea_->font());
  canvas.IntersectClipRect(plotRect_);
  canvas.SelectPen(CurvePen(workspace_.display().graphStyle));
  run.plotter->Resume(canvas);
  for (const auto& [index, point] : fresh) run.plotter->PlotPoint(canvas, point.time, point.current);
  canvas.Flush();
  if (run.variant == RunVariant::Live) {
    const auto& [index, point] = fresh.back();
    SetStatus(kFieldTime, ReadoutText(point.time.Value(), workspace_.timeAxis()));
    SetStatus(kFieldCurrent, ReadoutText(point.current.Value(), workspace_.currentAxis()));
    SetStatus(kFieldIndex, std::to_string(index));
  }
  clientArea_->update();
}

void MainWindow::FinishRun(RunEnding ending) {
  if (!run_) return;
  run_->thread.join();
  DrainRunSamples();
  std::unique_ptr<WindowRun> run = std::move(run_);
  run->drawTimer->stop();
  run->drawTimer->deleteLater();
  run->escapeKey->deleteLater();
  if (run->progress) {
    run->progress->hide();
    run->progress->deleteLater();
  }
  menuBar()->setEnabled(true);
  for (QPushButton* button : clientArea_->findChildren<QPushButton*>()) button->setEnabled(true);

  const RunResult& result = run->result;
  std::string journalNote = run->journalNote;
  if (run->journal) {
    auto finished = run->journal->Finish();
    if (!finished && journalNote.empty()) journalNote = "The run journal is not whole: " + finished.error();
  }
  if (result.opened) {
    // The stored samples are the run's own, in order; the drawn ones were a copy.
    workspace_.TakeMeasuredData(result.points);
    // The samples are in the window now. A window going away quietly (a termination signal) takes
    // them with it, so then the journal stays for the next start to offer.
    if (run->journal && ending == RunEnding::Shown) {
      if (auto removed = RemoveJournal(run->journal->path()); !removed && journalNote.empty()) journalNote = removed.error();
    }
    for (int field : {kFieldActivity, kFieldTime, kFieldCurrent, kFieldIndex}) SetStatus(field, "");
    interaction_->SetBusy(false);
    if (result.variant == RunVariant::Fast) RepaintGraph();
    // Empty when every sample was on time, within the range and the run went to its end; the
    // figures of the run are in the tooltip either way.
    if (QLabel* field = statusFields_[kFieldRunQuality]) ShowRunReport(*field, MakeRunReport(run->plan, result));
    if (!journalNote.empty()) ShowJournalNote(journalNote, RunNoteText(result.quality));
  }
  // The window is going away: no message box and no second close from here.
  if (ending == RunEnding::Quiet) return;
  if (result.message != Message::None) interaction_->ShowMessageWithDetail(result.message, result.detail);
  if (closeAfterRun_) {
    closeAfterRun_ = false;
    if (QLabel* label = statusFields_[kFieldActivity]) label->setToolTip(QString());
    close();
  }
}

void MainWindow::WaitForRun(RunEnding ending) {
  // The run thread may be waiting for the window to prepare; let that through while it ends. The
  // events handled meanwhile may finish the run themselves (the draw timer does), so the run is
  // looked up afresh every time round.
  while (run_ && !run_->done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  FinishRun(ending);
}

void MainWindow::OnTerminationSignal() {
  if (run_) run_->interrupt = true;
  WaitForRun(RunEnding::Quiet);
  // Not quit(): that closes the windows first, and the close would stop to ask about unsaved data
  // that nobody is there to answer for.
  QCoreApplication::exit(0);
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
         " samples, which did not end.\nRecover it as a new experiment?\n\nNo keeps it for "
         "quellaris recover OUT.qls.";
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
    const bool parsed = workspace_.TakeRecoveredRun(*journal);
    setWindowTitle(QStringLiteral("Quellaris"));
    for (int field : {kFieldActivity, kFieldTime, kFieldCurrent, kFieldIndex, kFieldRunQuality}) SetStatus(field, "");
    if (!parsed) interaction_->ShowMessage(Message::InvalidPotential);
    SetStatus(kFieldPotential, workspace_.activeMethod().potentialText.str());
    RepaintGraph();
    // The samples are the window's now, not saved: the unsaved-data question guards them.
    (void)RemoveJournal(entry.path);
  }
}

}  // namespace quellaris
