/*
 * Builds each unit table on the first call for it and returns a view; the static arrays last until
 * the program ends, so callers may keep the spans.
 */
#include "settings/units.h"

#include <array>

namespace quellaris {

namespace {

// The factor must be one that Real48 can hold, since the result is dereferenced directly.
Unit MakeUnit(std::string_view name, long double factor) { return {name, *Real48::FromValue(factor)}; }

}  // namespace

std::span<const Unit> TimeUnits() {
  static const std::array<Unit, 7> units = {MakeUnit("s", 1),       MakeUnit("min", 60),
                                            MakeUnit("h", 3600),    MakeUnit("ms", 1e-3L),
                                            MakeUnit("us", 1e-6L),  MakeUnit("ns", 1e-9L),
                                            MakeUnit("ps", 1e-12L)};
  return units;
}

std::span<const Unit> CurrentUnits() {
  static const std::array<Unit, 5> units = {MakeUnit("A", 1), MakeUnit("mA", 1e-3L), MakeUnit("uA", 1e-6L),
                                            MakeUnit("nA", 1e-9L), MakeUnit("pA", 1e-12L)};
  return units;
}

std::span<const Unit> PotentialUnits() {
  static const std::array<Unit, 2> units = {MakeUnit("V", 1), MakeUnit("mV", 1e-3L)};
  return units;
}

std::span<const Unit> ResistanceUnits() {
  // Longer names stand after the names they end with: searching down, "5kohm" meets "kohm" at
  // index 3 before "ohm" at index 1.
  static const std::array<Unit, 8> units = {Unit{"", Real48{}}, MakeUnit("ohm", 1),  MakeUnit("k", 1e3L),
                                            MakeUnit("kohm", 1e3L), MakeUnit("M", 1e6L), MakeUnit("Mohm", 1e6L),
                                            MakeUnit("G", 1e9L),    MakeUnit("Gohm", 1e9L)};
  return units;
}

}  // namespace quellaris
