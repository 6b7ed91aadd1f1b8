// What the Instrument dialog shows and gives back, without Qt, so the window's flow is tested with a script.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "instrument/registry.h"

namespace quellaris {

struct InstrumentDialogValues {
  std::vector<InstrumentListing> listings;  // what the list offers, in its order
  std::string connection;                         // the connection text chosen or typed
};

// The Test button's question: the text the dialog shows for the instrument `connection` chooses (who
// it says it is, or why it does not answer).
using InstrumentTest = std::function<std::string(const std::string& connection)>;

}  // namespace quellaris
