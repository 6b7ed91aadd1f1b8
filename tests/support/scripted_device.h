// ScriptedDevice: a device-run instrument that plays back a script and writes down every call.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "instrument/potentiostat.h"

namespace quellaris::testing {

// Ranges of 1, 10, 100 and 1000 uA and of 1, 2, 5 and 10 V; periods of 1 ms and more.
class ScriptedDevice final : public Potentiostat, public DeviceRun {
 public:
  Result<InstrumentIdentity, InstrumentError> Identify() override { return InstrumentIdentity{}; }
  // The call is logged before the refusal is looked at, so a test also sees an attempt that
  // failed.
  Result<Done, InstrumentError> Open() override {
    log.push_back("Open");
    if (refuseOpen) return Failure(*refuseOpen);
    return Done{};
  }
  void Release() override { log.push_back("Release"); }
  std::optional<std::string> PeriodProblem(long double seconds) const override {
    if (seconds < 0.001L) return std::string("1 to 1000 ms");
    return std::nullopt;
  }
  DeviceRun* Device() override { return this; }

  DeviceLimits Limits() const override {
    DeviceLimits limits;
    limits.currentRanges = {1e-6L, 10e-6L, 100e-6L, 1000e-6L};
    limits.voltageRanges = {1, 2, 5, 10};
    return limits;
  }
  Result<Done, InstrumentError> Start(const DeviceRunPlan& plan) override {
    log.push_back("Start");
    // The plan is kept before the refusal check, so a test can inspect the plan of a refused start
    // as well.
    started = plan;
    if (refuseStart) return Failure(*refuseStart);
    return Done{};
  }
  StreamItem Next(int waitMs) override {
    ++nextCalls;
    // Compared for equality, so the flag goes up once: with stopAfterNext = 3 the third call
    // raises it and still hands out its own item afterwards.
    if (stopAfterNext > 0 && nextCalls == stopAfterNext && stopFlag != nullptr) stopFlag->store(true);
    if (script.empty()) {
      // An empty script answers Ended on every further call, not just the first.
      if (!quietWhenDone) return StreamItem{StreamItem::Kind::Ended, {}, {}};
      // Quiet takes its whole wait, as a device's silence does.
      std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
      return StreamItem{StreamItem::Kind::Quiet, {}, {}};
    }
    StreamItem item = script.front();
    script.pop_front();
    return item;
  }
  Result<Done, InstrumentError> Stop() override {
    log.push_back("Stop");
    return Done{};
  }
  Result<Done, InstrumentError> SetOutput(std::size_t range, long double volts) override {
    char text[64];
    // Six significant digits keep the logged text short and predictable: range 2 at -1.25 V
    // becomes "SetOutput(2,-1.25)".
    std::snprintf(text, sizeof text, "SetOutput(%zu,%.6Lg)", range, volts);
    return Control(text);
  }
  Result<Done, InstrumentError> SetCurrentRange(std::size_t range) override {
    return Control("SetCurrentRange(" + std::to_string(range) + ")");
  }
  Result<Done, InstrumentError> ConnectCell(bool connected) override {
    return Control(connected ? "Connect" : "Disconnect");
  }
  Result<long double, InstrumentError> ReadCurrent() override {
    // Counted before the failure check, so failed readings count too.
    ++reads;
    if (failControl) return Failure(*failControl);
    return current;
  }

  // Appends to the script, so several calls build one stream in call order. The current is given
  // in microamperes and stored in amperes: 2.5 becomes 2.5e-6.
  void Samples(std::initializer_list<std::uint64_t> times, long double microamps = 1.0L) {
    for (std::uint64_t t : times) script.push_back(StreamItem{StreamItem::Kind::Sample, {t, microamps * 1e-6L, false}, {}});
  }

  // The calls of opening, running, stopping and direct control, in order; readings are counted.
  std::vector<std::string> log;
  long double current = 0;  // what each reading gives, amperes
  int reads = 0;
  std::optional<InstrumentError> failControl;  // every direct control fails with it
  // Next takes items from the front; once it is empty, quietWhenDone decides what follows.
  std::deque<StreamItem> script;
  DeviceRunPlan started;
  std::optional<InstrumentError> refuseOpen;
  std::optional<InstrumentError> refuseStart;
  bool quietWhenDone = false;
  int nextCalls = 0;
  // The number of the Next call that raises stopFlag, counted from 1; 0 turns this off.
  int stopAfterNext = 0;
  // Not owned: the flag must outlive the calls to Next.
  std::atomic<bool>* stopFlag = nullptr;

 private:
  // Logs first and fails second, so the log shows which control call met failControl.
  Result<Done, InstrumentError> Control(std::string call) {
    log.push_back(std::move(call));
    if (failControl) return Failure(*failControl);
    return Done{};
  }
};

}  // namespace quellaris::testing
