// FitLine: least squares of y = slope * x + intercept with the uncertainties an analysis reports.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "platform/result.h"

namespace quellaris {

// A fitted or derived quantity: its value, its standard error and the half-width of its 95 %
// confidence interval (Student's t with the fit's degrees of freedom).
struct Estimate {
  double value = 0;
  double se = 0;
  double u95 = 0;
};

struct LineFit {
  Estimate slope;
  Estimate intercept;
  double r2 = 0;
  std::size_t n = 0;
};

// The two-sided 95 % quantile of Student's t with `dof` degrees of freedom (12.706 for 1, 1.960 for
// very many); 0 for none.
double StudentT95(std::size_t dof);

// Ordinary least squares. Refused, saying why, for fewer than three points, a non-finite value or
// all x equal (the fit is singular).
Result<LineFit, std::string> FitLine(std::span<const double> x, std::span<const double> y);

}  // namespace quellaris
