// RodeostatPotentiostat: the Rodeostat (USB serial, one JSON object a line) as a device-run instrument.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instrument/line_link.h"
#include "instrument/potentiostat.h"
#include "platform/result.h"

namespace quellaris {

// How long the driver waits on the device, in milliseconds. Every wait is bounded by one of these.
struct RodeostatWaits {
  int commandMs = 1000;     // for the reply to one command
  int endMs = 1000;         // for the end marker after stopTest (the device first sends what it holds)
  int busyMarginMs = 200;   // listened beyond one sample period when opening, for a test of another's
  int writeMs = 1000;       // for the link to take one message
};

// One range of the device: the name the firmware knows it by ("100uA", "2V") and its full scale
// in amperes or volts.
struct RodeostatRange {
  std::string name;
  long double fullScale = 0;
};

// The ranges of one hardware variant, each list ascending by full scale.
struct RodeostatVariantRanges {
  std::vector<RodeostatRange> current;
  std::vector<RodeostatRange> voltage;
};

// The ranges of the variant getVariant names ("10V_microAmpV0.2"; the oldest firmware sends only
// "microAmpV0.1"); nothing for a variant this program does not know.
std::optional<RodeostatVariantRanges> RangesOfVariant(std::string_view variant);

// One message as it goes on the wire: the JSON text and its line end, with a leading blank when the
// whole would be a multiple of 64 bytes long (the device's USB side holds such a message back
// until more bytes arrive).
std::string RodeostatFrame(std::string_view json);

// Opens the transport to one device; refuses with the reason (absent, held by another program).
using LineLinkOpener = std::function<Result<std::unique_ptr<LineLink>, InstrumentError>()>;

class RodeostatPotentiostat final : public Potentiostat, public DeviceRun {
 public:
  // `path` is the device's connection path (its identity says "rodeostat:PATH"); `opener` gives a
  // fresh link each time the driver takes the device.
  RodeostatPotentiostat(std::string path, LineLinkOpener opener, RodeostatWaits waits = {});
  ~RodeostatPotentiostat() override;
  RodeostatPotentiostat(const RodeostatPotentiostat&) = delete;
  RodeostatPotentiostat& operator=(const RodeostatPotentiostat&) = delete;

  Result<InstrumentIdentity, InstrumentError> Identify() override;
  Result<Done, InstrumentError> Open() override;
  void Release() override;
  std::optional<std::string> PeriodProblem(long double seconds) const override;
  // Takes the board even while it runs a test of its own (its end is not waited for), stops it,
  // and leaves it at 0 V with the electrodes switched out.
  Result<Done, InstrumentError> Halt() override;
  DeviceRun* Device() override { return this; }

  DeviceLimits Limits() const override;
  Result<Done, InstrumentError> Start(const DeviceRunPlan& plan) override;
  StreamItem Next(int waitMs) override;
  Result<Done, InstrumentError> Stop() override;
  Result<Done, InstrumentError> SetOutput(std::size_t voltageRange, long double volts) override;
  Result<Done, InstrumentError> SetCurrentRange(std::size_t currentRange) override;
  // setAllElectConnected; a board without electrode switches (before hardware V0.2) keeps its cell
  // connected and is not an error.
  Result<Done, InstrumentError> ConnectCell(bool connected) override;
  // getCurr, microamperes on the wire.
  Result<long double, InstrumentError> ReadCurrent() override;

 private:
  class Session;

  InstrumentError NotOpen() const;

  std::string path_;
  LineLinkOpener opener_;
  RodeostatWaits waits_;
  std::unique_ptr<Session> session_;  // the taken device, between Open and Release
  RodeostatVariantRanges ranges_;     // of the variant found by the last Open
  std::size_t runRange_ = 0;          // the current range of the test started last
  bool cellSwitchedIn_ = false;       // ConnectCell(true) was asked for and not undone
  std::optional<InstrumentIdentity> known_;  // what the last successful Identify found
};

}  // namespace quellaris
