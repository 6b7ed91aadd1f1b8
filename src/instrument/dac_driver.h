// DacDriver: the instrument's digital-to-analogue converter, which sets the cell potential.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "settings/real48.h"

namespace quellaris {

class DacDriver {
 public:
  virtual ~DacDriver() = default;

  virtual bool DacPresent() = 0;
  virtual std::string DacIdent() = 0;
  virtual void DacSetUser(std::string_view user) = 0;
  virtual std::string DacUser() = 0;
  // Selects the output range suited to that value.
  virtual void DacSelectRangeFor(const Real48& volts) = 0;
  virtual void DacSelectRange(std::uint8_t range) = 0;
  virtual std::uint8_t DacRange() = 0;
  // The value is already corrected by the calibration.
  virtual void DacSetOutput(const Real48& volts) = 0;
  virtual std::string DacRangeText(const Real48& volts) = 0;
  virtual std::uint8_t DacFirstRange() = 0;
  virtual std::uint8_t DacLastRange() = 0;
  virtual std::string DacRangeName(std::uint8_t range) = 0;
  virtual Real48 DacRangeSpan(std::uint8_t range) = 0;
};

}  // namespace quellaris
