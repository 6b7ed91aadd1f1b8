// SimulatorState: what the simulated instrument shares between programs, kept in one small file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace quellaris {

enum class SimModule { Adc = 0, Dac = 1, Ombr = 2, Timer = 3 };
inline constexpr std::size_t kSimModules = 4;
inline constexpr std::size_t kTimerChannels = 4;
inline constexpr std::size_t kDacRanges = 4;
inline constexpr std::size_t kCurrentRanges = 8;
// Holder names longer than this are cut when the state is written.
inline constexpr std::size_t kSimHolderNameLimit = 255;

// Who holds a module or a timer channel. A holder whose process has died counts as free, so a
// crash never leaves the instrument locked. A name with process 0 is "another program" placed
// by quellaris-sim: it holds until released.
struct SimHolder {
  std::string name;             // empty: free
  std::int64_t pid = 0;         // the holding process, 0 for an outside holder
  std::uint64_t startTime = 0;  // the process's start time, so a reused process number is not taken for it
  friend bool operator==(const SimHolder&, const SimHolder&) = default;
};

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

// The holder's name, or empty when the holder is free or its process has died.
std::string LiveHolderName(const SimHolder& holder);
// The holder for this process under that name (empty name: free).
SimHolder ThisProcessHolder(const std::string& name);

// The state as one program holds it under the store's exclusive lock, from StateStore::Lock until
// Commit or its end: what it checks and changes there is one step, with no other program's change in
// between. Letting it go uncommitted forgets the change.
class LockedState {
 public:
  LockedState(LockedState&& other) noexcept;
  LockedState& operator=(LockedState&&) = delete;
  ~LockedState();

  SimulatorState& state() { return state_; }
  const SimulatorState& state() const { return state_; }
  // Writes the state and lets go of the lock. When it cannot be written, the file keeps the state
  // it had before the lock was taken.
  Result<Done, std::string> Commit();

 private:
  friend class StateStore;
  LockedState(int lockFd, std::string path, SimulatorState state);
  int lockFd_;
  std::string path_;
  SimulatorState state_;
};

// The state file under a private directory: $QUELLARIS_INSTRUMENT_DIR, else
// $XDG_RUNTIME_DIR/quellaris, else a per-user 0700 directory under /tmp. Every read and change
// happens under a file lock, so programs running at once see each other's claims.
class StateStore {
 public:
  // Creates the directory (0700, owned by this user, no symbolic link followed) and the file.
  static Result<StateStore, std::string> Open();
  static Result<StateStore, std::string> OpenIn(const std::string& directory);
  static std::string DefaultDirectory();

  // The state, or why it cannot be had: the directory or its files cannot be used, or the file is
  // damaged (the reason names the file and the line). A damaged file is never taken for a fresh
  // instrument, since that would free every claim recorded in it.
  Result<SimulatorState, std::string> TryRead() const;
  // Applies `change` under the exclusive lock and writes the result; nothing is written, and the
  // change is not applied, when the file is damaged.
  Result<SimulatorState, std::string> TryUpdate(const std::function<void(SimulatorState&)>& change) const;
  // Takes the exclusive lock and reads the state, for a check and a change made as one step.
  Result<LockedState, std::string> Lock() const;

  // For a look only: what TryRead gives, or Defaults() when it gives a reason.
  SimulatorState Read() const;
  // What TryUpdate gives, or when it gives a reason, what Read() gives.
  SimulatorState Update(const std::function<void(SimulatorState&)>& change) const;

  const std::string& path() const { return path_; }
  const std::string& directory() const { return directory_; }

 private:
  StateStore(std::string directory, std::string path) : directory_(std::move(directory)), path_(std::move(path)) {}
  std::string directory_;
  std::string path_;
};

}  // namespace quellaris
