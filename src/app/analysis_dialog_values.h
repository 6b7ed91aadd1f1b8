// What the Analysis dialog shows and gives back, without Qt, so the window's flow is tested with a script.
#pragma once

#include "analysis/analysis_report.h"

namespace quellaris {

struct AnalysisDialogValues {
  AnalysisRequest request;  // the kind, the window (a bound not given: the default) and the constants
  bool fitOnGraph = false;  // Cottrell: the fitted current drawn over the main graph
};

}  // namespace quellaris
