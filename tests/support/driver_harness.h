// DriverHarness: one instrument under the driver suite, with what the test may look at around it.
#pragma once

#include <memory>

#include "instrument/potentiostat.h"

namespace quellaris::testing {

// Each instrument family gives one: its instrument, a second handle as another program would open
// it, and a look at the output that the instrument's own interface does not give.
class DriverHarness {
 public:
  virtual ~DriverHarness() = default;
  virtual Potentiostat& instrument() = 0;
  // Null when nobody else can reach the instrument.
  virtual std::unique_ptr<Potentiostat> SecondProgram() = 0;
  // What the instrument puts out now, in volts, and whether the cell is switched in.
  virtual long double OutputVolts() = 0;
  virtual bool Connected() = 0;
  // Takes the instrument away as pulling its cable does, where that can be done (a module
  // instrument's drivers cannot tell); true once it is gone.
  virtual bool CanUnplug() const { return false; }
  virtual bool Unplug() { return false; }
};

}  // namespace quellaris::testing
