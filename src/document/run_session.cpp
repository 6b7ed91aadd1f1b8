#include "document/run_session.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "measure/realtime_run.h"

namespace quellaris {

namespace {

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return local;
}

}  // namespace

RunSession::RunSession(Workspace& workspace, Potentiostat& instrument, RunSessionSetup setup)
    : workspace_(workspace),
      instrument_(instrument),
      setup_(std::move(setup)),
      plannedSeconds_(PlannedRunSeconds(setup_.plan)),
      variant_(ChooseVariant(setup_.plan.period)),
      sampleIndexLimit_(SampleIndexLimit(setup_.plan.timeAxis.maximum, setup_.plan.period)),
      interrupt_(setup_.interrupt != nullptr ? setup_.interrupt : &ownInterrupt_) {}

RunSession::~RunSession() {
  if (!thread_.joinable()) return;
  Interrupt();
  Wait(Answer::Refuse);
  thread_.join();
}

void RunSession::Start() {
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this] {
    // Real time where allowed: the run thread then sleeps a little between samples (see
    // measure/pacing.h), and with fewer than three CPUs it is not asked for, so the owner's thread
    // always gets its turn.
    result_ = RunMeasurementRealtime(instrument_, setup_.plan, *this, escape_, *interrupt_, &elapsed_, &feed_,
                                     setup_.realtime);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
  });
}

void RunSession::Escape() {
  if (variant_ == RunVariant::Fast) {
    Interrupt();
  } else {
    escape_ = true;
  }
}

void RunSession::Interrupt() { interrupt_->store(true); }

int RunSession::progressPermille() const {
  const double elapsed = elapsedSeconds();
  const double planned = static_cast<double>(plannedSeconds_);
  if (!(planned > 0)) return elapsed > 0 ? 1000 : 0;
  return static_cast<int>(std::clamp(elapsed / planned, 0.0, 1.0) * 1000);
}

void RunSession::OnOpened(RunVariant, int) {
  std::unique_lock<std::mutex> lock(mutex_);
  preparation_ = Preparation::Asked;
  changed_.notify_all();
  // The owner prepares (date and time, emptied samples, the journal) before the instrument is set
  // up; the run waits for it. The owner looks for the request at its next poll or in its wait.
  changed_.wait(lock, [this] { return preparation_ == Preparation::Done || preparation_ == Preparation::Refused; });
}

void RunSession::AnswerPreparation(Answer answer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (preparation_ != Preparation::Asked) return;
    // A poll from inside the face's preparation finds it under way, and leaves it alone.
    preparation_ = Preparation::Preparing;
  }
  // The run thread waits meanwhile.
  if (answer == Answer::Prepare) {
    Prepare();
  } else {
    // Nobody takes the run: it stops before its first sample.
    Interrupt();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    preparation_ = answer == Answer::Prepare ? Preparation::Done : Preparation::Refused;
  }
  changed_.notify_all();
}

void RunSession::Prepare() {
  if (setup_.beforePreparation) setup_.beforePreparation(*this);
  workspace_.BeginRun(LocalNow());
  prepared_ = true;
  // The journal carries the method as stamped now, so a recovered run has its date and time.
  JournalHeader header =
      JournalHeaderForRun(workspace_.activeMethod(), workspace_.activeMethod().period, sampleIndexLimit_);
  // As many as the run is to take on this instrument: a device takes none at the step.
  header.plannedSamples = static_cast<std::uint32_t>(PlannedSampleCount(instrument_, sampleIndexLimit_));
  JournalWriterOptions options;
  options.onChange = setup_.onJournalChange;
  auto started = JournalWriter::Start(setup_.journalDirectory, header, feed_, std::move(options));
  if (started) {
    journal_ = std::move(*started);
  } else {
    // Without a journal a crash loses the run; the run itself is still worth making, so it goes
    // on, and the face says so.
    journalProblem_ = started.error();
  }
  if (setup_.afterPreparation) setup_.afterPreparation(*this);
}

RunPoll RunSession::Poll() {
  RunPoll poll;
  if (!started_ || finished_) return poll;
  AnswerPreparation(Answer::Prepare);
  // Read before the samples: once the run has said it is done, every sample it made is published.
  const bool ended = done_.load();
  poll.fresh = TakeNewSamples();
  poll.ended = ended && !waited_;
  return poll;
}

void RunSession::Wait(Answer answer) {
  if (!started_) return;
  waited_ = true;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return done_ || preparation_ == Preparation::Asked; });
      if (done_) return;
    }
    AnswerPreparation(answer);
  }
}

std::span<const DataPoint> RunSession::TakeNewSamples() {
  // A run that was not prepared has nothing for the workspace.
  if (!prepared_) return {};
  // Acquire: the samples below the count are complete, and so is where they live (see RunSampleFeed).
  const int stored = feed_.stored.load(std::memory_order_acquire);
  const DataPoint* points = feed_.points.load(std::memory_order_relaxed);
  if (points == nullptr || stored <= taken_) return {};
  const std::span<const DataPoint> fresh(points + taken_, static_cast<std::size_t>(stored - taken_));
  for (const DataPoint& point : fresh) workspace_.AddRunSample(point);
  taken_ = stored;
  return fresh;
}

const RunResult& RunSession::Finish() {
  if (finished_) return result_;
  if (started_) {
    Wait(Answer::Refuse);
    thread_.join();
  }
  (void)TakeNewSamples();
  finished_ = true;
  if (journal_) {
    if (auto finishedJournal = journal_->Finish(); !finishedJournal) journalFinishProblem_ = finishedJournal.error();
  }
  // The stored samples are the run's own, in order; those taken while it went on were a copy.
  // The result keeps its own: the faces report from it.
  if (result_.opened && prepared_) workspace_.TakeMeasuredData(result_.points);
  return result_;
}

std::string RunSession::KeepJournal() {
  Finish();
  if (!journal_) return {};
  if (result_.points.empty()) {
    (void)quellaris::RemoveJournal(journal_->path());
    return {};
  }
  return journal_->path();
}

Result<Done, std::string> RunSession::RemoveJournal() {
  Finish();
  if (!journal_) return Done{};
  return quellaris::RemoveJournal(journal_->path());
}

}  // namespace quellaris
