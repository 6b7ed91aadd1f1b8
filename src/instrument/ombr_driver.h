// OmbrDriver: the instrument's potentiostat module (electrodes, current ranges, cell switching).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "settings/real48.h"

namespace quellaris {

class OmbrDriver {
 public:
  virtual ~OmbrDriver() = default;

  virtual bool OmbrPresent() = 0;
  virtual std::string OmbrIdent() = 0;
  virtual void OmbrSetUser(std::string_view user) = 0;
  virtual std::string OmbrUser() = 0;
  // False: that electrode count (2, 3 or 4) is not available on this potentiostat.
  virtual bool OmbrSupportsElectrodes(std::uint8_t count) = 0;
  virtual void OmbrSetElectrodes(std::uint8_t count) = 0;
  // Selects the current range for that current.
  virtual void OmbrSelectRangeFor(const Real48& amperes) = 0;
  virtual void OmbrSelectRange(std::uint8_t range) = 0;
  virtual std::uint8_t OmbrRange() = 0;
  // Amperes per volt at the ADC on the selected range.
  virtual Real48 OmbrRangeFactor() = 0;
  // Switching steps, always issued in this order; measuring on the cell follows OmbrConnect, and
  // OmbrDisconnect also ends every use.
  virtual void OmbrDisconnect() = 0;
  virtual void OmbrPrepare() = 0;
  virtual void OmbrConnect() = 0;
  virtual std::string OmbrRangeText(const Real48& amperes) = 0;
  virtual std::uint8_t OmbrFirstRange() = 0;
  virtual std::uint8_t OmbrLastRange() = 0;
  virtual std::string OmbrRangeName(std::uint8_t range) = 0;
  // Full-scale current of a range in amperes.
  virtual Real48 OmbrRangeSpan(std::uint8_t range) = 0;
  // The potential calibration offers only DAC ranges whose span is below this.
  virtual Real48 OmbrPotentialLimit() = 0;
};

}  // namespace quellaris
