// The analyses of a current transient: Cottrell, the charge, Anson and the steady state.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/line_fit.h"
#include "files/data_point.h"
#include "platform/physical_constants.h"
#include "platform/result.h"

namespace quellaris {

// The samples a result was computed over: times `from` .. `to` (seconds, both included), the
// index of the first sample and how many.
struct AnalysisWindow {
  double from = 0;
  double to = 0;
  std::size_t first = 0;
  std::size_t samples = 0;
};

// The samples from `from` to `to`, both included: a bound given counts a sample whose stored time
// is that same time, rounded as times are stored. Without `from` the window starts after
// `defaultShare` of the run's last time, without `to` it ends at the last sample. Refused with
// fewer than three samples, or a window that ends before it begins.
Result<AnalysisWindow, std::string> ChooseWindow(std::span<const DataPoint> points, std::optional<double> from,
                                                 std::optional<double> to, double defaultShare);

// What the user knows of the cell; a derived quantity needs the ones its formula uses.
struct CellConstants {
  std::optional<double> electrons;       // n
  std::optional<double> areaCm2;         // A
  std::optional<double> molPerL;         // C
  std::optional<double> radiusCm;        // r of a microdisc
  std::optional<double> doubleLayerC;    // Qdl, for the adsorbed amount
};

// i = a t^-1/2 + b over the window (default: after the first 20 % of the run, which hold the
// instrument's rise and the double-layer charging). With n, A and C: D = pi (a / (n F A C))^2,
// C in mol/cm^3.
struct CottrellResult {
  AnalysisWindow window;
  Estimate a;  // A s^1/2
  Estimate b;  // A
  double r2 = 0;
  std::optional<Estimate> diffusion;  // cm^2/s
};
Result<CottrellResult, std::string> FitCottrell(std::span<const DataPoint> points, std::optional<double> from,
                                                std::optional<double> to, const CellConstants& cell);

// Q(t) by the trapezoid rule from the first sample (0 there), in coulombs, one per sample.
std::vector<double> ChargeCurve(std::span<const DataPoint> points);
// The charge at time `t`, between samples by a straight line; refused outside the run (a time
// typed at the first or last sample counts as inside).
Result<double, std::string> ChargeAt(std::span<const DataPoint> points, double t);
// The same on the curve ChargeCurve gave for these points, so that several times cost one curve.
Result<double, std::string> ChargeAt(std::span<const DataPoint> points, std::span<const double> charge, double t);

// Q = m t^1/2 + q over the window (default as Cottrell's). With n, A and C: D = pi (m / (2 n F A
// C))^2; q is the double-layer plus adsorbed charge, and with Qdl: Gamma = (q - Qdl) / (n F A).
// The uncertainties of m and q allow for the charge's errors adding up along the run: each sample's
// charge carries the errors of every current before it, so they are far from independent.
struct AnsonResult {
  AnalysisWindow window;
  Estimate m;  // C s^-1/2
  Estimate q;  // C
  double r2 = 0;
  std::optional<Estimate> diffusion;  // cm^2/s
  std::optional<Estimate> adsorbed;   // mol/cm^2
};
Result<AnsonResult, std::string> FitAnson(std::span<const DataPoint> points, std::optional<double> from,
                                          std::optional<double> to, const CellConstants& cell);

// The mean current over the window (default: the last 20 % of the run), its standard deviation,
// its drift (the slope of i against t) and, for a microdisc of radius r with n and C, D from
// i_ss = 4 n F D C r.
struct SteadyStateResult {
  AnalysisWindow window;
  Estimate mean;  // A; the standard error is of the mean
  double sd = 0;  // A
  Estimate drift;  // A/s
  std::optional<Estimate> diffusion;  // cm^2/s
};
Result<SteadyStateResult, std::string> SteadyState(std::span<const DataPoint> points, std::optional<double> from,
                                                   std::optional<double> to, const CellConstants& cell);

}  // namespace quellaris
