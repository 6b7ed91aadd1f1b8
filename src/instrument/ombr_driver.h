// OmbrDriver: the potentiostat module's driver, as far as the window asks it now.
#pragma once

#include <cstdint>

namespace quellaris {

class OmbrDriver {
 public:
  virtual ~OmbrDriver() = default;
  // False: that electrode count (2, 3 or 4) is not available on this potentiostat.
  virtual bool OmbrSupportsElectrodes(std::uint8_t count) = 0;
};

// Stands in for the instrument until the simulated one exists: offers 2, 3 and 4 electrodes.
class StandInOmbrDriver : public OmbrDriver {
 public:
  bool OmbrSupportsElectrodes(std::uint8_t count) override { return count >= 2 && count <= 4; }
};

}  // namespace quellaris
