// AnalysisReport: one analysis of an experiment as named values with units, and its text and JSON.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/transient_analysis.h"
#include "files/data_point.h"
#include "platform/result.h"

namespace quellaris {

enum class AnalysisKind { Cottrell, Anson, Charge, Steady };

// "cottrell", "anson", "charge", "steady": the words the command line takes and JSON carries.
std::string_view AnalysisWord(AnalysisKind kind);
std::optional<AnalysisKind> ParseAnalysisWord(std::string_view word);
// "Cottrell", "Anson", "Charge", "Steady state": the menu's and the dialog's names.
std::string_view AnalysisTitle(AnalysisKind kind);

// What to analyse: the kind, the window (missing bounds are the analysis's defaults) and what the
// user knows of the cell.
struct AnalysisRequest {
  AnalysisKind kind = AnalysisKind::Cottrell;
  std::optional<double> from;
  std::optional<double> to;
  CellConstants cell;
};

// One result. A fitted or derived quantity has its standard error and 95 % half-width; a count or
// a plain statistic (r2, sd, a charge) has none.
struct ReportValue {
  std::string name;  // "a", "b", "D", "r2", "m", "q", "Gamma", "Q", "Q_total", "i_ss", "sd", "drift"
  double value = 0;
  std::optional<double> se;
  std::optional<double> u95;
  std::string unit;  // empty for a pure number (r2)
};

struct AnalysisReport {
  AnalysisKind kind = AnalysisKind::Cottrell;
  AnalysisWindow window;
  std::vector<ReportValue> results;  // in the order they are shown

  const ReportValue* Find(std::string_view name) const;
};

// Runs the analysis the request names. Cottrell: a, b, D (with n, A, C), r2. Anson: m, q, D (with
// n, A, C), Gamma (with n, A and Qdl), r2. Charge: Q over the window (default the whole run) and
// Q_total, the run's charge from its first sample to its last. Steady: i_ss, sd, drift, D (with n,
// C and r). Refused with the analysis's reason, a sentence without a full stop.
Result<AnalysisReport, std::string> Analyze(std::span<const DataPoint> points, const AnalysisRequest& request);

// One line for the window, then one per result: "name: value unit ± u95", the value rounded to the
// last digit its 95 % half-width leaves meaningful (the half-width to two digits), with at least
// four and at most ten significant digits. Locale-independent; UTF-8 (the ± sign).
std::string ReportText(const AnalysisReport& report);

// {"analysis": "cottrell", "window": {"from_s": .., "to_s": .., "samples": N}, "results": {"a":
// {"value": .., "se": .., "u95": .., "unit": "A s^1/2"}, .., "r2": ..}}: a value without a unit and
// without an uncertainty (r2) is a bare number. Numbers are the shortest text that reads back to
// the same double; one line, ending in a line break.
std::string ReportJson(const AnalysisReport& report);

}  // namespace quellaris
