/*
 * Runs one analysis on the samples, flattens its outcome into a list of named values, and renders
 * that list as text or JSON. Analyze picks the fit by kind and passes a failure's reason on
 * unchanged; the charge over a window is worked out here from the cumulative curve. Both renderers
 * walk the same results in the order they were pushed, so that order is the output order. Whether
 * a value carries a uncertainty or a unit decides its form in each output.
 */
#include "analysis/analysis_report.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "files/csv_export.h"

namespace quellaris {

namespace {

// One row per kind, shared by the word lookup, the title lookup and the parser, so a new kind
// needs its row here as well as a case in Analyze.
struct KindName {
  AnalysisKind kind;
  std::string_view word;
  std::string_view title;
};
constexpr KindName kKinds[] = {
    {AnalysisKind::Cottrell, "cottrell", "Cottrell"},
    {AnalysisKind::Anson, "anson", "Anson"},
    {AnalysisKind::Charge, "charge", "Charge"},
    {AnalysisKind::Steady, "steady", "Steady state"},
};

const KindName& NameOf(AnalysisKind kind) {
  for (const KindName& k : kKinds) {
    if (k.kind == kind) return k;
  }
  // A kind without a row falls back to the first one, so the reference is valid for every input.
  return kKinds[0];
}

// For values with a standard error and half-width, both copied from the estimate.
ReportValue Measured(std::string name, const Estimate& e, std::string unit) {
  return ReportValue{std::move(name), e.value, e.se, e.u95, std::move(unit)};
}
// Leaves both uncertainties unset rather than zero: the text then shows no ± and the JSON no "se"
// or "u95".
ReportValue Plain(std::string name, double value, std::string unit) {
  return ReportValue{std::move(name), value, std::nullopt, std::nullopt, std::move(unit)};
}

double Time(const DataPoint& p) { return p.time.ToDouble(); }

// The charge over a window: from its start (default the first sample) to its end (default the
// last), with the window's samples counted as the fits count theirs.
Result<AnalysisReport, std::string> Charge(std::span<const DataPoint> points, const AnalysisRequest& request) {
  // Must come first: front() below needs at least one sample.
  if (points.empty()) return Failure(std::string("the experiment has no samples"));
  AnalysisReport report;
  report.kind = AnalysisKind::Charge;
  auto window = ChooseWindow(points, request.from.value_or(Time(points.front())), request.to, 0.0);
  if (!window) return Failure(window.error());
  report.window = *window;
  const std::vector<double> curve = ChargeCurve(points);
  const auto start = ChargeAt(points, curve, report.window.from);
  const auto end = ChargeAt(points, curve, report.window.to);
  if (!start) return Failure(start.error());
  if (!end) return Failure(end.error());
  // The curve accumulates from the first sample, so the window's charge is a difference: 2e-6 C at
  // the start and 5e-6 C at the end give Q = 3e-6 C.
  report.results.push_back(Plain("Q", *end - *start, "C"));
  // Covers the whole run, whatever window was asked for.
  report.results.push_back(Plain("Q_total", curve.back(), "C"));
  return report;
}

// The exponent of a finite, non-zero value's leading digit.
int LeadingExponent(double value) { return static_cast<int>(std::floor(std::log10(std::fabs(value)))); }

// As printf's %e writes it in the "C" locale, whatever locale the window's Qt has set.
std::string Scientific(double value, int significant) {
  char text[64];
  // The precision of to_chars counts digits after the point, hence one less than the significant
  // digits: 2 gives "3.0e-08".
  const auto [end, ec] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, std::max(significant - 1, 0));
  return ec == std::errc() ? std::string(text, end) : std::string("nan");
}

// The value to the digit its half-width leaves meaningful (the half-width is shown to two digits).
std::string ValueText(double value, std::optional<double> u95) {
  if (!std::isfinite(value)) return "nan";
  int significant = 6;
  // Zero has no leading digit (its logarithm is minus infinity), so a zero value or half-width
  // keeps the six digits.
  if (u95 && std::isfinite(*u95) && *u95 > 0 && value != 0) {
    // Aligns the last digits of value and half-width. For 1.2345e-5 ± 3e-8 the exponents are -5
    // and -8, giving -5 + 8 + 2 = 5 digits: "1.2345e-05" beside "3.0e-08", both ending at 1e-9.
    significant = LeadingExponent(value) - LeadingExponent(*u95) + 2;
  }
  // A half-width far above the value would ask for too few digits, even a negative count: 1e-9 ±
  // 1e-6 gives -1, raised to 4.
  return Scientific(value, std::clamp(significant, 4, 10));
}

// A time as the shortest text that reads back to it, plain or scientific, whichever is shorter.
std::string TimeText(double seconds) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, seconds);
  return ec == std::errc() ? std::string(text, end) : std::string("nan");
}

// JSON has no notation for NaN or infinity, so null stands for both.
std::string JsonNumber(double value) { return std::isfinite(value) ? ShortestScientific(value) : "null"; }

}  // namespace

std::string_view AnalysisWord(AnalysisKind kind) { return NameOf(kind).word; }
std::string_view AnalysisTitle(AnalysisKind kind) { return NameOf(kind).title; }

// The match is exact, so "Cottrell" with a capital is not accepted.
std::optional<AnalysisKind> ParseAnalysisWord(std::string_view word) {
  for (const KindName& k : kKinds) {
    if (k.word == word) return k.kind;
  }
  return std::nullopt;
}

// The pointer leads into results, so it lasts only as long as the report and until that vector
// changes. Null when the analysis did not produce the name, as with "D" when the fit has no
// diffusion value.
const ReportValue* AnalysisReport::Find(std::string_view name) const {
  for (const ReportValue& v : results) {
    if (v.name == name) return &v;
  }
  return nullptr;
}

Result<AnalysisReport, std::string> Analyze(std::span<const DataPoint> points, const AnalysisRequest& request) {
  AnalysisReport report;
  report.kind = request.kind;
  switch (request.kind) {
    case AnalysisKind::Cottrell: {
      auto fit = FitCottrell(points, request.from, request.to, request.cell);
      if (!fit) return Failure(fit.error());
      report.window = fit->window;
      // These names are a contract: FittedLine looks up "a" and "b", "m" and "q", and "i_ss" by
      // the same spelling.
      report.results.push_back(Measured("a", fit->a, "A s^1/2"));
      report.results.push_back(Measured("b", fit->b, "A"));
      if (fit->diffusion) report.results.push_back(Measured("D", *fit->diffusion, "cm2/s"));
      report.results.push_back(Plain("r2", fit->r2, ""));
      return report;
    }
    case AnalysisKind::Anson: {
      auto fit = FitAnson(points, request.from, request.to, request.cell);
      if (!fit) return Failure(fit.error());
      report.window = fit->window;
      report.results.push_back(Measured("m", fit->m, "C s^-1/2"));
      report.results.push_back(Measured("q", fit->q, "C"));
      if (fit->diffusion) report.results.push_back(Measured("D", *fit->diffusion, "cm2/s"));
      if (fit->adsorbed) report.results.push_back(Measured("Gamma", *fit->adsorbed, "mol/cm2"));
      report.results.push_back(Plain("r2", fit->r2, ""));
      return report;
    }
    case AnalysisKind::Charge:
      return Charge(points, request);
    case AnalysisKind::Steady: {
      auto steady = SteadyState(points, request.from, request.to, request.cell);
      if (!steady) return Failure(steady.error());
      report.window = steady->window;
      report.results.push_back(Measured("i_ss", steady->mean, "A"));
      report.results.push_back(Plain("sd", steady->sd, "A"));
      report.results.push_back(Measured("drift", steady->drift, "A/s"));
      if (steady->diffusion) report.results.push_back(Measured("D", *steady->diffusion, "cm2/s"));
      return report;
    }
  }
  // Reached only by a value outside the four enumerators, since each case returns.
  return Failure(std::string("unknown analysis"));
}

std::string ReportText(const AnalysisReport& report) {
  // The window's first index counts from 0 and the text from 1, so index 0 reads "from sample 1".
  std::string out = "window: " + TimeText(report.window.from) + " s to " + TimeText(report.window.to) +
                    " s, " + std::to_string(report.window.samples) + " samples from sample " +
                    std::to_string(report.window.first + 1) + "\n";
  for (const ReportValue& v : report.results) {
    out += v.name + ": " + ValueText(v.value, v.u95);
    if (!v.unit.empty()) out += " " + v.unit;
    // Depends on the half-width being present, not finite: a NaN one is shown as "± nan" instead
    // of vanishing.
    if (v.u95) out += " \u00b1 " + (std::isfinite(*v.u95) ? Scientific(*v.u95, 2) : std::string("nan"));
    out += '\n';
  }
  return out;
}

std::string ReportJson(const AnalysisReport& report) {
  std::string out = "{\"analysis\": \"" + std::string(AnalysisWord(report.kind)) + "\", \"window\": {\"from_s\": " +
                    JsonNumber(report.window.from) + ", \"to_s\": " + JsonNumber(report.window.to) +
                    ", \"samples\": " + std::to_string(report.window.samples) + "}, \"results\": {";
  bool first = true;
  for (const ReportValue& v : report.results) {
    // The separator goes before each result but the first, because JSON allows no trailing comma.
    if (!first) out += ", ";
    first = false;
    // Names and units are our own ASCII words: nothing in them needs escaping.
    out += "\"" + v.name + "\": ";
    // All three must be missing for a bare number. r2 qualifies, while sd has a unit and becomes
    // {"value": .., "unit": "A"}.
    if (v.unit.empty() && !v.se && !v.u95) {
      out += JsonNumber(v.value);
      continue;
    }
    out += "{\"value\": " + JsonNumber(v.value);
    if (v.se) out += ", \"se\": " + JsonNumber(*v.se);
    if (v.u95) out += ", \"u95\": " + JsonNumber(*v.u95);
    out += ", \"unit\": \"" + v.unit + "\"}";
  }
  out += "}}\n";
  return out;
}

}  // namespace quellaris
