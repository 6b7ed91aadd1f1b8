// FormatFixedReference: the plain, slow way to FormatFixed's text, its fallback and its yardstick.
#pragma once

#include <string>

namespace quellaris {

// Same text as FormatFixed for every input, built from snprintf's 18 correctly rounded digits
// with string arithmetic. Slow, but simple enough to trust; FormatFixed uses it for magnitudes its
// integer path does not cover, and the tests hold the two against each other.
std::string FormatFixedReference(long double value, int width, int decimals);

}  // namespace quellaris
