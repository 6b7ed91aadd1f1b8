#include "instrument/instrument.h"
#include "instrument/simulated/simulated_instrument.h"
#include "instrument/simulated/state_store.h"

namespace quellaris {

// The simulated instrument is the only one there is. Without a usable state directory the program
// still starts, and a run then reports that the system is not ready, and why.
Instrument MakeInstrument() {
  auto store = StateStore::Open();
  if (!store) return MakeAbsentInstrument(store.error());
  return MakeSimulatedInstrument(*store);
}

}  // namespace quellaris
