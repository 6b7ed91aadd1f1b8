// RunSession: one measurement run's life, from the instrument opened to the samples taken, for every face alike.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "document/workspace.h"
#include "instrument/potentiostat.h"
#include "measure/run_engine.h"
#include "measure/run_journal.h"
#include "platform/result.h"

namespace quellaris {

class RunSession;

// What a session is given besides the workspace and the instrument.
struct RunSessionSetup {
  RunPlan plan;                  // Workspace::MakeRunPlan() of the workspace the session is given
  bool realtime = false;         // the run thread asks for real-time scheduling where allowed
  std::string journalDirectory;  // where the run's journal goes; empty: nowhere, and the run says so
  // Called on the journal writer's thread when the journal starts failing and when it has caught up.
  std::function<void(const JournalHealth&)> onJournalChange;
  // Where the run looks for a stop from outside when the caller has such a flag already (a
  // signal handler's); null: the session's own. `Interrupt` raises whichever it is.
  std::atomic<bool>* interrupt = nullptr;
  // The face's share of the preparation, called on the owner's thread from `Poll` or `Wait` while
  // the run waits with the instrument open: before the workspace is stamped (let go of what the run
  // replaces), and once the journal has started or `journalProblem()` says why it has not (show the
  // empty experiment). Neither may wait for the run. Either may be empty.
  std::function<void(const RunSession&)> beforePreparation;
  std::function<void(const RunSession&)> afterPreparation;
};

// What one `Poll` found.
struct RunPoll {
  // The samples taken into the workspace by this call, in the order measured; valid until the
  // session goes.
  std::span<const DataPoint> fresh;
  // The run has ended and no `Wait` has taken its end over: the owner finishes it now.
  bool ended = false;
};

// The run of one plan on one instrument, made on a thread of the session's own, so pacing never
// depends on the owner. The workspace is touched only on the owner's thread (the one that calls
// everything below but the stop and progress calls): stamped when the run has the instrument,
// given each sample as the owner takes it, and given the run's own samples at the end.
//
// The run thread asks once, after the instrument opened and before it is set up, for the
// preparation, and waits for the answer; the owner answers from `Poll` (a timer of its event loop)
// or from `Wait` (which handles no events), so neither thread can block the other. Nothing else
// passes between the two but atomics.
class RunSession final : private RunListener {
 public:
  enum class Answer { Prepare, Refuse };

  // `workspace` and `instrument` must outlive the session. Nothing starts yet.
  RunSession(Workspace& workspace, Potentiostat& instrument, RunSessionSetup setup);
  // A run still going is stopped at once, its preparation refused if it was not answered, and its
  // thread joined: nothing of it is taken. A journal it has keeps its samples.
  ~RunSession() override;
  RunSession(const RunSession&) = delete;
  RunSession& operator=(const RunSession&) = delete;

  // The run thread starts: it opens the instrument (refused: it ends at once), asks for the
  // preparation, sets the instrument up and measures. Once per session.
  void Start();

  // ---- From any thread

  // The user's stop key: the live and plot runs stop before their next sample; the fast run looks
  // at nothing but the interrupt, so there the key is the interrupt.
  void Escape();
  // A stop from outside the run (a termination signal, the window going away): seen between every
  // two conversions in every variant.
  void Interrupt();
  // The run's clock after its last sample, in seconds; 0 before the first.
  double elapsedSeconds() const { return elapsed_.load(std::memory_order_relaxed); }
  // How far the run is, 0..1000 of its planned time; a run planned to take no time is at the end
  // once it has a sample.
  int progressPermille() const;
  // The planned time, from PlannedRunSeconds.
  long double plannedSeconds() const { return plannedSeconds_; }
  const RunPlan& plan() const { return setup_.plan; }
  RunVariant variant() const { return variant_; }

  // ---- On the owner's thread

  // Prepares, when the run asks for it, then takes the samples measured since the last call.
  RunPoll Poll();
  // Blocks, handling no events, until the run thread has ended, answering its preparation as
  // `answer` says if it asks meanwhile. From now on `Poll` leaves the run's end to this wait's
  // caller. Returns at once when the run was never started.
  void Wait(Answer answer);
  // The samples published since the last take, into the workspace (none before the preparation).
  std::span<const DataPoint> TakeNewSamples();
  // Once the run has ended (it waits for that first, refusing a preparation not yet answered):
  // the thread joined, the last samples taken, the journal finished, and for a run that had the
  // instrument and was prepared, its own samples put into the workspace as its measured data.
  // Later calls change nothing and give the same result.
  const RunResult& Finish();

  // What becomes of the journal after the run, once finished (both finish first). The samples stay
  // in it until they are safe elsewhere: `KeepJournal` keeps it for a face that holds the samples
  // unsaved (a run without samples has nothing to keep: its journal goes) and says where it is,
  // empty when there is none; `RemoveJournal` removes it once the samples are written. A journal
  // neither is asked for stays where it is.
  std::string KeepJournal();
  Result<Done, std::string> RemoveJournal();

  // Whether the workspace was prepared for this run (stamped and emptied).
  bool prepared() const { return prepared_; }
  // Samples taken into the workspace so far.
  int samplesTaken() const { return taken_; }
  // The journal of the prepared run; null before, and when it could not be started.
  const JournalWriter* journal() const { return journal_.get(); }
  // Why the prepared run has no journal; empty when it has one.
  const std::string& journalProblem() const { return journalProblem_; }
  // After Finish: why the journal is not whole; empty when it is (or there is none).
  const std::string& journalFinishProblem() const { return journalFinishProblem_; }

 private:
  enum class Preparation { None, Asked, Preparing, Done, Refused };

  // On the run thread.
  void OnOpened(RunVariant variant, int sampleIndexLimit) override;
  void OnSample(int, const DataPoint&) override {}
  // On the owner's thread: the answer to a preparation the run asks for (nothing when it does not).
  void AnswerPreparation(Answer answer);
  void Prepare();

  Workspace& workspace_;
  Potentiostat& instrument_;
  RunSessionSetup setup_;
  const long double plannedSeconds_;
  const RunVariant variant_;
  const int sampleIndexLimit_;

  std::atomic<bool> escape_{false};
  std::atomic<bool> ownInterrupt_{false};
  std::atomic<bool>* interrupt_;
  std::atomic<double> elapsed_{0};
  // Where the journal's writer and the owner find the run's samples (see RunSampleFeed); the
  // writer needs it until it is finished, so it is declared first.
  RunSampleFeed feed_;
  // Written by the run thread before it says it is done; read by the owner after that.
  RunResult result_;

  // The owner's own.
  std::unique_ptr<JournalWriter> journal_;
  std::string journalProblem_;
  std::string journalFinishProblem_;
  int taken_ = 0;
  bool started_ = false;
  bool prepared_ = false;
  bool waited_ = false;
  bool finished_ = false;

  // The hand-over between the two threads.
  std::mutex mutex_;
  std::condition_variable changed_;
  Preparation preparation_ = Preparation::None;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace quellaris
