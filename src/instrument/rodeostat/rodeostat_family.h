// The Rodeostat family's line in the instrument registry: how one is built and how they are found.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "instrument/potentiostat.h"
#include "instrument/registry.h"
#include "platform/result.h"

namespace quellaris {

// The Rodeostat on the tty `device` (an absolute path the registry has checked), not yet opened.
Result<std::unique_ptr<Potentiostat>, std::string> MakeRodeostatPotentiostat(std::string_view device);

// The Rodeostats plugged in now, each chosen by "rodeostat:" and a stable path to its tty (its
// /dev/serial/by-id name where it has one): the USB serial devices with a Rodeostat board's ids
// that answer as one when asked, and those another program holds, which cannot be asked.
std::vector<InstrumentListing> ListRodeostats();

}  // namespace quellaris
