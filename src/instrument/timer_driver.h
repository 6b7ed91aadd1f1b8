// TimerDriver: the instrument's timer module, which paces every sample.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "settings/real48.h"

namespace quellaris {

class TimerDriver {
 public:
  virtual ~TimerDriver() = default;

  virtual bool TimerPresent() = 0;
  virtual std::string TimerIdent() = 0;
  // A free channel for all later calls, or 0 when none is free.
  virtual std::uint8_t TimerAllocate() = 0;
  // The program's title claims the channel; an empty text releases it.
  virtual void TimerAssignUser(std::uint8_t channel, std::string_view user) = 0;
  virtual void TimerConfigure(const Real48& value) = 0;
  virtual void TimerDuration(std::uint8_t channel, const Real48& seconds) = 0;
  // Called in this order; from then on TimerElapsed counts from 0.
  virtual void TimerClear(std::uint8_t channel) = 0;
  virtual void TimerBegin(std::uint8_t channel) = 0;
  // Seconds since TimerBegin, monotonic; every sample is paced on it.
  virtual Real48 TimerElapsed(std::uint8_t channel) = 0;
};

}  // namespace quellaris
