// AdcDriver: the instrument's analogue-to-digital converter module.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "settings/real48.h"

namespace quellaris {

class AdcDriver {
 public:
  virtual ~AdcDriver() = default;

  virtual bool AdcPresent() = 0;
  virtual std::string AdcIdent() = 0;
  // The program's title claims the module; an empty text releases it.
  virtual void AdcSetUser(std::string_view user) = 0;
  // Empty when the module is free, else the name of the program that holds it.
  virtual std::string AdcUser() = 0;
  // Inputs are numbered consecutively from first to last.
  virtual std::uint8_t AdcFirstInput() = 0;
  virtual std::uint8_t AdcLastInput() = 0;
  virtual std::string AdcInputName(std::uint8_t input) = 0;
  // Selects the input that later conversions measure; the level is always 2.0.
  virtual void AdcSetInput(std::uint8_t input, const Real48& level) = 0;
  virtual std::string AdcRangeText(std::uint8_t input, const Real48& level) = 0;
  virtual void AdcInit() = 0;
  // One conversion on the selected input.
  virtual void AdcTrigger() = 0;
  virtual std::uint16_t AdcReadCounts() = 0;
  // The highest code a conversion gives; the lowest is 0. A conversion at either end was clipped:
  // the input lay at or beyond the converter's range.
  virtual std::uint16_t AdcTopCode() = 0;
  virtual Real48 AdcReadVolts() = 0;
  // A mean code (not necessarily whole) in volts.
  virtual Real48 AdcCountsToVolts(const Real48& counts) = 0;
};

}  // namespace quellaris
