/*
 * Fits a straight line by least squares and puts 95 % intervals on its slope and intercept.
 * FitLine checks the pairs and takes the means in a first pass, then sums products of deviations
 * in a second; every result comes from those sums. StudentT95 turns each standard error into a
 * half-width. Neither function keeps state between calls.
 */
#include "analysis/line_fit.h"

#include <cmath>

namespace quellaris {

double StudentT95(std::size_t dof) {
  // Without this, dof - 1 would wrap around and index far outside the table.
  if (dof == 0) return 0;
  // Exact to the digits shown up to 30 degrees of freedom; beyond, the Cornish-Fisher expansion
  // around the normal quantile is within 1e-5.
  static constexpr double kTable[] = {12.7062047, 4.3026527, 3.1824463, 2.7764451, 2.5705818, 2.4469119,
                                      2.3646243,  2.3060041, 2.2621572, 2.2281389, 2.2009852, 2.1788128,
                                      2.1603687,  2.1447867, 2.1314495, 2.1199053, 2.1098156, 2.1009220,
                                      2.0930241,  2.0859634, 2.0796138, 2.0738731, 2.0686576, 2.0638986,
                                      2.0595386,  2.0555294, 2.0518305, 2.0484071, 2.0452296, 2.0422725};
  // Entry dof - 1 belongs to dof, so 30 reads the last one and 31 is the first to use the
  // expansion.
  if (dof <= std::size(kTable)) return kTable[dof - 1];
  const double z = 1.959963984540054;
  const double v = static_cast<double>(dof);
  const double z3 = z * z * z, z5 = z3 * z * z, z7 = z5 * z * z;
  // For dof 31 the terms are 1.95996 + 0.07653 + 0.00294 + 0.00009 = 2.0395.
  return z + (z3 + z) / (4 * v) + (5 * z5 + 16 * z3 + 3 * z) / (96 * v * v) +
         (3 * z7 + 19 * z5 + 17 * z3 - 15 * z) / (384 * v * v * v);
}

Result<LineFit, std::string> FitLine(std::span<const double> x, std::span<const double> y) {
  // Samples pair up by index; the tail of a longer span is ignored.
  const std::size_t n = std::min(x.size(), y.size());
  // Three points leave n - 2 = 1 degree of freedom, so the variance below has a divisor above
  // zero.
  if (n < 3) return Failure(std::string("fewer than three samples in the window"));
  // Centred sums: the times of a long run are large beside their spread.
  double meanX = 0, meanY = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) return Failure(std::string("a value that is not a number"));
    meanX += x[i];
    meanY += y[i];
  }
  meanX /= static_cast<double>(n);
  meanY /= static_cast<double>(n);
  double sxx = 0, sxy = 0, syy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double dx = x[i] - meanX, dy = y[i] - meanY;
    sxx += dx * dx;
    sxy += dx * dy;
    syy += dy * dy;
  }
  // Written as a negation so that a NaN sum is refused too.
  if (!(sxx > 0)) return Failure(std::string("the fit is singular: every sample has the same abscissa"));
  LineFit fit;
  fit.n = n;
  fit.slope.value = sxy / sxx;
  fit.intercept.value = meanY - fit.slope.value * meanX;
  // Rounding can take a near-perfect fit slightly below zero, which would make the square roots
  // NaN. For x = 1, 2, 3 and y = 1, 2, 4: sxx = 2, sxy = 3, slope 1.5, residual 4.667 - 4.5 =
  // 0.167.
  const double residual = std::max(syy - fit.slope.value * sxy, 0.0);
  // Level data has syy = 0; it counts as a perfect fit instead of dividing by zero.
  fit.r2 = syy > 0 ? 1 - residual / syy : 1;
  const double variance = residual / static_cast<double>(n - 2);
  fit.slope.se = std::sqrt(variance / sxx);
  // The intercept is the line's value at x = 0, so its error grows with the distance of meanX from
  // there.
  fit.intercept.se = std::sqrt(variance * (1.0 / static_cast<double>(n) + meanX * meanX / sxx));
  const double t = StudentT95(n - 2);
  fit.slope.u95 = t * fit.slope.se;
  fit.intercept.u95 = t * fit.intercept.se;
  return fit;
}

}  // namespace quellaris
