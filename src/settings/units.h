// The unit tables of the quantity texts: a name and its factor to the base unit.
#pragma once

#include <span>
#include <string_view>

#include "settings/real48.h"

namespace quellaris {

struct Unit {
  std::string_view name;
  Real48 factor;  // the nearest Real48 to the decimal factor, so 1e-3 is not exact
};

// Index order matters: parsers search from the last index down, so "ms" is tried before "s".
std::span<const Unit> TimeUnits();        // s min h ms us ns ps
std::span<const Unit> CurrentUnits();     // A mA uA nA pA
std::span<const Unit> PotentialUnits();   // V mV
std::span<const Unit> ResistanceUnits();  // "" ohm k kohm M Mohm G Gohm (index 0 never matches)

}  // namespace quellaris
