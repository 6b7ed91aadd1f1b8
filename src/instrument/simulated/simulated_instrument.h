// SimulatedInstrument: the four driver modules of the instrument that stands in for the hardware.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "instrument/instrument.h"
#include "instrument/simulated/cell_model.h"
#include "instrument/simulated/state_store.h"

namespace quellaris {

// DAC ranges 0..3 by their span: the output reaches -span..+span volts.
inline constexpr std::array<double, kDacRanges> kSimDacSpans = {1.0, 2.5, 5.0, 15.0};
// Current ranges 0..7 by their full-scale current in amperes, 10 nA to 100 mA by decades.
inline constexpr std::array<double, kCurrentRanges> kSimCurrentSpans = {1e-8, 1e-7, 1e-6, 1e-5,
                                                                       1e-4, 1e-3, 1e-2, 1e-1};
// The current monitor gives 1 V at the ADC for a range's full-scale current, so the ADC's +-2 V
// leave room for twice full scale, and the current calibration, which drives full-scale current
// through the suggested resistor and expects about 1 V, reads what it expects.
inline constexpr double kSimMonitorVoltsAtFullScale = 1.0;
// The potential calibration is offered the ranges below this: not the +-15 V range.
inline constexpr double kSimPotentialLimit = 10.0;

// ADC inputs 1..4. Every input has the same range: -2..+2 V in 16-bit codes.
enum class SimAdcInput : std::uint8_t { PotentialMonitor = 1, CurrentMonitor = 2, Ground = 3, Reference = 4 };
inline constexpr std::uint8_t kSimFirstInput = 1;
inline constexpr std::uint8_t kSimLastInput = 4;
inline constexpr double kSimAdcHalfSpan = 2.0;
inline constexpr std::uint16_t kSimAdcTopCode = 65535;
inline constexpr double kSimReferenceVolts = 1.0;

// The smallest range whose span holds |volts|; the largest when none does.
std::uint8_t SimDacRangeFor(double volts);
// The smallest range whose full scale holds |amperes|; the largest when none does.
std::uint8_t SimCurrentRangeFor(double amperes);
// code = clamp(round((v + 2) / 4 * 65535), 0, 65535); not-a-number reads as 0.
std::uint16_t SimAdcCode(double volts);
// volts = counts * 4 / 65535 - 2, for a mean code too.
long double SimAdcVolts(long double counts);

// The simulated instrument on that store. Presence, holders, timer channels, electrodes, the DAC
// output and range and the connected flag are read from and written to the store at every call,
// so other programs and quellaris-sim see them at once. The cell, the built-in errors and the noise
// are read when the instrument is set up (AdcInit and OmbrConnect) and held for the conversions.
// The instrument's claim lock holds the store's lock from Hold to Commit, and every call in between
// works on the state held there. A claim takes only a free module (or one of this process's own),
// and an empty name gives back only this process's own claim. A damaged state is never written
// over: the modules then answer as absent, and the claim lock says where the damage is.
// The four modules share one state inside this process; use them from one thread at a time.
Instrument MakeSimulatedInstrument(const StateStore& store, const DummyCell& cell = {});

// An instrument whose modules all answer false to Present, support no electrode count, hold
// nothing, keep nothing they are told and hand out no timer channel: what the program gets when the
// state cannot be kept anywhere, so that it still starts and a run reports the system not ready,
// with `reason` (why there is no place for the state) as the detail.
Instrument MakeAbsentInstrument(std::string reason);

}  // namespace quellaris
