// SimulatorState: what the simulated instrument shares between programs, and its text in the state file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "instrument/simulated/sim_holder.h"
#include "platform/result.h"

namespace quellaris {

enum class SimModule { Adc = 0, Dac = 1, Ombr = 2, Timer = 3 };
inline constexpr std::size_t kSimModules = 4;
inline constexpr std::size_t kTimerChannels = 4;
inline constexpr std::size_t kDacRanges = 4;
inline constexpr std::size_t kCurrentRanges = 8;
// Holder names longer than this are cut when the state is written.
inline constexpr std::size_t kSimHolderNameLimit = 255;

// A range's built-in error: the real value is (ideal * gain) + zero.
struct SimRangeError {
  double zero = 0;  // volts (DAC ranges: at the electrodes; current ranges: at the ADC input)
  double gain = 1;
  friend bool operator==(const SimRangeError&, const SimRangeError&) = default;
};

enum class SimCell { Dummy, Resistor, Open };

struct SimulatorState {
  std::array<bool, kSimModules> present = {true, true, true, true};
  std::array<SimHolder, 3> holders;                     // Adc, Dac, Ombr by SimModule value
  std::array<SimHolder, kTimerChannels> timerChannels;  // channel k at index k - 1

  double dacOutput = 0;  // volts as last set by a program (already corrected by its calibration)
  std::uint8_t dacRange = 0;
  bool connected = false;  // the cell is switched in (OmbrConnect) until OmbrDisconnect
  std::uint8_t electrodes = 2;
  std::vector<std::uint8_t> supportedElectrodes = {2, 3, 4};

  SimCell cell = SimCell::Dummy;
  double resistorOhms = 100e3;

  bool errorsOn = true;  // off: every range is ideal
  std::array<SimRangeError, kDacRanges> dacErrors;
  std::array<SimRangeError, kCurrentRanges> currentErrors;

  std::uint64_t noiseSeed = 1;
  double noiseVolts = 50e-6;  // rms noise at the ADC input

  // The built-in errors of a fresh instrument: a few millivolts and a few tenths of a percent.
  static SimulatorState Defaults();

  // The potential really at the electrodes, as a voltmeter there reads it: 0 V while the cell is
  // not connected, else the DAC output through the built-in error of the selected DAC range.
  double ElectrodeVolts() const;

  // One "key value" line per field. Holder names are kept to their first line and to
  // kSimHolderNameLimit bytes; every other value round-trips exactly.
  std::string Serialise() const;
  // Starts from Defaults(), so an empty text is a fresh instrument. Unknown keys are ignored, bad
  // values and lines that are not text (a key with control or non-ASCII bytes) refused with a
  // reason that names the line.
  static Result<SimulatorState, std::string> Parse(const std::string& text);

  friend bool operator==(const SimulatorState&, const SimulatorState&) = default;
};

// A number as the state file writes it, also for showing it: plain decimals for everyday
// magnitudes ("100000", "0.0021"), an exponent for the rest; reads back to the same double.
std::string FormatSimValue(double value);

// A list of electrode counts such as "2,3,4": each 2, 3 or 4, at least one, none twice; in the
// order given.
Result<std::vector<std::uint8_t>, std::string> ParseElectrodeList(std::string_view text);

}  // namespace quellaris
