// FormatFixed: the fixed-point number texts the program writes (status fields, exports, prints).
#pragma once

#include <string>

namespace quellaris {

// The value is first taken to 18 significant decimal digits (round to nearest), then rounded at
// the last kept decimal by the next digit (5 or more rounds the magnitude up), and written without
// exponent with `decimals` decimals (clamped to 0..18) and a leading "-" for negative values.
// The text is right-aligned with blanks in `width` characters; a longer text is not cut, and
// width 0 means no padding. Never depends on the C locale.
std::string FormatFixed(long double value, int width, int decimals);

// FormatFixed without padding and without the zeros at the end of its decimals (nor a bare
// decimal point): "0.1" for 0.1 with 6 decimals, "2" for 2.000.
std::string FormatTrimmed(long double value, int decimals);

// The same text appended to `out`: the export writes thousands of numbers into one buffer.
void AppendFixed(std::string& out, long double value, int width, int decimals);

}  // namespace quellaris
