#include "instrument/rodeostat/rodeostat_family.h"

namespace quellaris {

// This program does not carry the Rodeostat's driver yet: choosing one is accepted and saved, and
// every attempt to use it says plainly why it cannot be used.
Result<std::unique_ptr<Potentiostat>, std::string> MakeRodeostatPotentiostat(std::string_view) {
  return Failure(std::string("the Rodeostat driver is not built in this program"));
}

std::vector<InstrumentListing> ListRodeostats() { return {}; }

}  // namespace quellaris
