// WindowRun: the state of a measurement run in progress, shared by the window and the run thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "graph/graph_painter.h"
#include "measure/run_engine.h"
#include "measure/run_journal.h"

class QProgressBar;
class QShortcut;
class QTimer;

namespace quellaris {

// Lives from the start of a run to its end. The run thread publishes every sample through `feed`
// (in every variant), and the window takes them from there at its own pace; everything that
// touches the window happens on the window's thread.
struct WindowRun : RunListener {
  // How the run thread's request to prepare the window was answered.
  enum class Preparation { None, Asked, Done, Refused };

  RunPlan plan;
  std::atomic<bool> escape{false};
  // A stop from outside the loop (a termination signal, the window going away, Escape in the
  // fast variant): read between every two conversions in every variant.
  std::atomic<bool> interrupt{false};
  std::atomic<double> elapsed{0};
  RunResult result;
  // Where the journal's writer and the window find the run's samples; the writer is made once the
  // method is stamped, and is null when the journal could not be made (`journalNote` says why).
  RunSampleFeed feed;
  std::unique_ptr<JournalWriter> journal;
  std::string journalNote;
  std::thread thread;
  // Set by the run thread before it asks for the preparation; read by the window after it.
  RunVariant variant = RunVariant::Live;
  int sampleIndexLimit = 0;

  // The window's own, on its thread: samples of the feed already taken and drawn; whether the
  // window was prepared (date and time stamped, points cleared); whether a wait for the end has
  // taken the run over, so the draw timer leaves its end alone.
  int drawn = 0;
  bool prepared = false;
  bool waited = false;
  QTimer* drawTimer = nullptr;
  QShortcut* escapeKey = nullptr;
  QProgressBar* progress = nullptr;
  std::unique_ptr<CurvePlotter> plotter;

  // The hand-over between the two threads: the run thread asks for the preparation and waits for
  // the answer; it says when it is done. The window answers either from its draw timer or, while
  // it waits for the end without an event loop, from the wait itself, so neither can block the other.
  std::mutex mutex;
  std::condition_variable changed;
  Preparation preparation = Preparation::None;
  std::atomic<bool> done{false};

  void OnOpened(RunVariant v, int limit) override {
    variant = v;
    sampleIndexLimit = limit;
    {
      std::lock_guard<std::mutex> lock(mutex);
      preparation = Preparation::Asked;
    }
    changed.notify_all();
    // The window prepares itself (date and time, cleared points, the empty frame) before the
    // instrument is set up; the run waits for it. The window looks for the request at its next
    // draw: nothing of Qt's crosses between the threads, only this hand-over.
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return preparation == Preparation::Done || preparation == Preparation::Refused; });
  }
  // The window reads the samples from the feed; nothing to do on the run thread.
  void OnSample(int, const DataPoint&) override {}
  // On the run thread, once the run's result is in `result`.
  void SayDone() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    changed.notify_all();
  }
};

}  // namespace quellaris
