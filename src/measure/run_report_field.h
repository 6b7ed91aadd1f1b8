// The window's run quality field after a run: a short note that fits the field, the figures in its tooltip.
#pragma once

#include "measure/run_report.h"

class QLabel;

namespace quellaris {

// The field's text: the fullest of `RunNoteForms` that fits the field's width in its font (the
// shortest cut with an ellipsis when none does), empty after a run with nothing to say. Its
// tooltip: `RunQualityText`, on lines of their own so that it stays narrow.
void ShowRunReport(QLabel& field, const RunReport& report);

}  // namespace quellaris
