// FakeBench: an instrument of four fake modules on a fake clock, for tests that drive a run.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "instrument/instrument.h"

namespace quellaris::testing {

// The full scales of the fake current ranges 0..7 in amperes at 1 V on the ADC, and of the fake
// DAC ranges 0..3 in volts.
inline constexpr std::array<long double, 8> kFakeCurrentSpans = {1e-8L, 1e-7L, 1e-6L, 1e-5L,
                                                                 1e-4L, 1e-3L, 1e-2L, 1e-1L};
inline constexpr std::array<long double, 4> kFakeDacSpans = {1.0L, 2.5L, 5.0L, 15.0L};

// The state the four fake modules share, read and arranged by the test. The clock moves only when
// the run reads it or converts, so a run of any length takes no time and every sample's
// conversions are known in advance. Not thread-safe: the run and the test take turns.
struct FakeBench {
  bool adcPresent = true, dacPresent = true, ombrPresent = true, timerPresent = true;
  std::string adcUser, dacUser, ombrUser, timerUser;
  std::uint8_t freeChannel = 1;  // what TimerAllocate hands out; 0: none free

  long double now = 0;  // seconds since TimerBegin
  bool running = false;
  long double stepPerRead = 0;        // seconds each TimerElapsed moves the clock on (before reading)
  long double stepPerConversion = 0;  // seconds each AdcTrigger moves it on
  // A conversion that hangs: the first one at or after `stallAt` moves the clock on by `stallBy`.
  long double stallAt = std::numeric_limits<long double>::infinity();
  long double stallBy = 0;
  bool stalled = false;

  std::vector<std::uint16_t> codes = {1000};  // conversion k reads codes[k], the last one from then on
  std::uint16_t topCode = 65535;              // a conversion at 0 or here was clipped
  std::size_t conversions = 0;
  std::uint16_t code = 0;
  // What AdcCountsToVolts was given. It turns a millivolt per count, which keeps expected
  // currents easy to work out by hand.
  std::vector<long double> meansSeen;
  // A stop flag raised by conversion `atConversion` (1-based; 0: never), as a key or a signal
  // would raise it while the loop runs.
  struct Raise {
    std::atomic<bool>* flag = nullptr;
    std::size_t atConversion = 0;
  };
  Raise escapeAt, interruptAt;
  // The progress value as conversion `progressAtConversion` (1-based) found it, in `progressSeen`.
  std::atomic<double>* progress = nullptr;
  std::size_t progressAtConversion = 0;
  double progressSeen = -1;

  // The ranges the modules offer, by number ("dac 0", "current 3"); a first above the last offers
  // none. Spans beyond the tables above read as 0.
  std::uint8_t dacFirstRange = 0, dacLastRange = 3;
  std::uint8_t currentFirstRange = 0, currentLastRange = 7;
  long double potentialLimit = 10;  // volts: the potential calibration offers the DAC ranges below it

  std::uint8_t dacRange = 0;
  long double dacOutput = -99;  // never set
  std::uint8_t currentRange = 7;
  bool connected = false;

  // The calls of opening, set-up and release in order, as "Name" or "Name(arg,arg)" with numbers
  // in %.10Lg. Left out: the per-sample calls (conversions, timer reads, the current's range and
  // conversion), the descriptive queries (idents, names, texts, spans) and the direct range choices.
  std::vector<std::string> log;
};

// An instrument whose modules all work on `bench`, which must outlive it. It has no claim lock:
// nobody else can reach it.
Instrument MakeFakeInstrument(FakeBench& bench);

}  // namespace quellaris::testing
