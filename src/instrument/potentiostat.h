// Potentiostat: the instrument as a run, a calibration, the hardware dialogs and `quellaris instrument` see it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/message_catalogue.h"
#include "platform/result.h"

namespace quellaris {

class ModulePotentiostat;
class DeviceRun;

// Who the instrument is, as `quellaris instrument list` and the Instrument dialog show it.
struct InstrumentIdentity {
  std::string connection;      // the connection text that chose it: "simulated", "rodeostat:/dev/ttyACM0"
  std::string family;    // "simulated", "rodeostat"
  std::string model;     // a name for people: "simulated instrument", "Rodeostat"
  std::string variant;   // the hardware variant ("10V_microAmpV0.2"); empty where there is none
  std::string firmware;  // ("FW0.1.0"); empty where there is none
  std::string deviceId;  // what tells two devices of one family apart; empty where there is none
};

// Why an instrument refused: SystemNotReady (absent, not answering, lost) or SystemInUse (another
// program holds it, or it is busy with a test of its own), and the detail in a user's words.
struct InstrumentError {
  Message message = Message::SystemNotReady;
  std::string detail;
};

// The instrument-level interface. Every operation that talks to hardware returns a result, so a
// device that vanishes is an error its caller reports, never a hang or a crash; nothing here
// blocks without a timeout.
//
// Two kinds stand behind it. A host-paced module instrument (the four driver modules; the
// simulated instrument is one) is driven conversion by conversion by the run's own loop: it
// answers `Modules()`. A device-run instrument runs the potential step itself and streams its
// samples: it answers `Device()`. The run above both stores, journals, draws and reports the
// samples on one path.
class Potentiostat {
 public:
  virtual ~Potentiostat() = default;

  // Asks the instrument who it is. Opens it for the question when it is not open, and lets go
  // again; an instrument another program holds may still answer from what it knew.
  virtual Result<InstrumentIdentity, InstrumentError> Identify() = 0;
  // Takes the instrument for this program alone until `Release`: a second program is refused with
  // SystemInUse and left unharmed.
  virtual Result<Done, InstrumentError> Open() = 0;
  // Output to 0 V, the cell disconnected, the instrument let go. Harmless when it is not open;
  // every path of a run and a calibration that opened it ends here.
  virtual void Release() = 0;
  // Why a sampling period (seconds) cannot be run here, naming the instrument's limits; empty when
  // it can. Asked before anything is sent to the instrument.
  virtual std::optional<std::string> PeriodProblem(long double seconds) const = 0;
  // Whether it measures with that many electrodes (2, 3 or 4). A three-electrode potentiostat
  // unless it says otherwise; two electrodes are its counter and reference joined at the cell.
  virtual bool SupportsElectrodes(std::uint8_t count) { return count == 2 || count == 3; }
  // Stops whatever the instrument is doing, also a test that no program here started (one left
  // running by a program that ended without stopping it), and leaves it at 0 V with the cell out.
  // Refused, and nothing done, while another program holds it. The module instrument's claims of
  // ended programs count as free already: for it this is an open and a release.
  virtual Result<Done, InstrumentError> Halt() {
    if (auto opened = Open(); !opened) return opened;
    Release();
    return Done{};
  }

  // The one kind it is: exactly one of these is not null.
  virtual ModulePotentiostat* Modules() { return nullptr; }
  virtual DeviceRun* Device() { return nullptr; }
};

// What a device-run instrument can do, in its own terms.
struct DeviceLimits {
  unsigned shortestPeriodMs = 1;
  unsigned longestPeriodMs = 1000;
  // Full scale of each range, ascending: amperes and volts. Indices into these name a range.
  std::vector<long double> currentRanges;
  std::vector<long double> voltageRanges;
};

// One constant-potential test on the device: the output steps to `volts` at the device's time 0,
// and a sample follows every `periodMs`, the first at t = periodMs, the last at `durationMs`.
struct DeviceRunPlan {
  unsigned periodMs = 10;
  std::uint64_t durationMs = 0;
  long double volts = 0;  // the value sent as the set point (any calibration already applied)
  std::size_t currentRange = 0;
  std::size_t voltageRange = 0;
};

struct DeviceSample {
  std::uint64_t timeMs = 0;  // the device's own clock since the step
  long double amperes = 0;   // as the device reports it, before any calibration of ours
  bool limit = false;        // the device's converter was at an end of its range: overloaded
};

// What the device said next.
struct StreamItem {
  enum class Kind {
    Sample,  // `sample` holds it
    Quiet,   // nothing within the wait; the device may still be there
    Ended,   // the test's end marker: no more samples come
    Lost,    // the link hung up, failed, or the device answered nonsense: `why` says which
  };
  Kind kind = Kind::Quiet;
  DeviceSample sample;
  std::string why;
};

// The device-run side of an instrument, used only between a successful `Open` and `Release`.
class DeviceRun {
 public:
  virtual ~DeviceRun() = default;
  // Known once the instrument is open (its hardware variant decides the ranges).
  virtual DeviceLimits Limits() const = 0;
  // Ranges, period and test sent and the test started; refused with the device's own reason.
  virtual Result<Done, InstrumentError> Start(const DeviceRunPlan& plan) = 0;
  // Waits at most `waitMs` for what the device says next.
  virtual StreamItem Next(int waitMs) = 0;
  // Stops a test that runs (waiting a bounded time for its end marker) and sets 0 V. Safe to call
  // when no test runs and after the device was lost (it then only says so).
  virtual Result<Done, InstrumentError> Stop() = 0;

  // Direct control outside a test, for the calibrations. The output set to `volts` (the value sent,
  // any calibration already applied) on voltage range `voltageRange`.
  virtual Result<Done, InstrumentError> SetOutput(std::size_t voltageRange, long double volts) = 0;
  virtual Result<Done, InstrumentError> SetCurrentRange(std::size_t currentRange) = 0;
  // The cell switched in or out.
  virtual Result<Done, InstrumentError> ConnectCell(bool connected) = 0;
  // One reading of the cell current in amperes, as the device gives it.
  virtual Result<long double, InstrumentError> ReadCurrent() = 0;
};

}  // namespace quellaris
