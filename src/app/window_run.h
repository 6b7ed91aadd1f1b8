// WindowRun: the state of a measurement run in progress, shared by the window and the run thread.
#pragma once

#include <QMetaObject>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/main_window.h"
#include "graph/graph_painter.h"
#include "measure/run_engine.h"
#include "measure/run_journal.h"

class QProgressBar;
class QShortcut;
class QTimer;

namespace quellaris {

// Lives from the start of a run to its end. The run thread only appends to `pending` (under the
// mutex, once per sample of the live and plot variants) and stores the elapsed time; everything
// that touches the window happens on the window's thread.
struct WindowRun : RunListener {
  MainWindow* window = nullptr;
  RunPlan plan;
  std::atomic<bool> escape{false};
  std::atomic<bool> interrupt{false};  // a termination signal: ends the run in every variant
  std::atomic<double> elapsed{0};
  std::atomic<bool> done{false};
  std::mutex mutex;
  std::vector<std::pair<int, DataPoint>> pending;
  RunResult result;
  // Where the journal's writer finds the run's samples; the writer is made once the method is
  // stamped, and is null when the journal could not be made (`journalNote` says why).
  RunSampleFeed feed;
  std::unique_ptr<JournalWriter> journal;
  std::string journalNote;
  std::thread thread;
  RunVariant variant = RunVariant::Live;
  int sampleIndexLimit = 0;

  QTimer* drawTimer = nullptr;
  QShortcut* escapeKey = nullptr;
  QProgressBar* progress = nullptr;
  std::unique_ptr<CurvePlotter> plotter;

  void OnOpened(RunVariant v, int limit) override {
    variant = v;
    sampleIndexLimit = limit;
    // The window prepares itself (date and time, cleared points, the empty frame) before the
    // instrument is set up; the run waits for it.
    QMetaObject::invokeMethod(
        window, [w = window, v] { w->PrepareRun(static_cast<int>(v)); }, Qt::BlockingQueuedConnection);
  }
  void OnSample(int index, const DataPoint& point) override {
    std::lock_guard<std::mutex> lock(mutex);
    pending.emplace_back(index, point);
  }
};

}  // namespace quellaris
