// WindowRun: what the window shows of a measurement run in progress, beside the run's session.
#pragma once

#include <memory>

#include "document/run_session.h"
#include "graph/graph_painter.h"

class QProgressBar;
class QShortcut;
class QTimer;

namespace quellaris {

// Lives from the start of a run to its end, on the window's thread. The session owns the run; the
// window only presents it: the draw timer polls the session, draws the samples it took and shows
// progress, and Escape asks the session to stop.
struct WindowRun {
  std::unique_ptr<RunSession> session;
  QTimer* drawTimer = nullptr;
  QShortcut* escapeKey = nullptr;
  QProgressBar* progress = nullptr;
  // Made once the window is prepared for the run; the samples are drawn with it from then on.
  std::unique_ptr<CurvePlotter> plotter;
};

}  // namespace quellaris
