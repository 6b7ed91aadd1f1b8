// FakeDevice: a device-run potentiostat that streams the samples a test gives it, for tests that run on one.
#pragma once

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "instrument/potentiostat.h"

namespace quellaris::testing {

// Once started, it streams its samples in order, then its end marker. The test may hold back all
// but the first few and let the rest through later: the device is quiet meanwhile, as a real one
// is between two samples, so the test decides what a run has seen when. The run's thread and the
// test's may use it at once.
class FakeDevice final : public Potentiostat, public DeviceRun {
 public:
  FakeDevice() {
    limits_.shortestPeriodMs = 1;
    limits_.longestPeriodMs = 60000;
    limits_.currentRanges = {1e-6L, 1e-3L};
    limits_.voltageRanges = {1.0L, 10.0L};
  }

  // ---- Arranged by the test before the run

  // What the device sends after Start; `endMarker` false: it falls silent after the last one.
  void Stream(std::vector<DeviceSample> samples, bool endMarker = true) {
    std::lock_guard<std::mutex> lock(mutex_);
    samples_ = std::move(samples);
    endMarker_ = endMarker;
  }
  // Open refuses with `error`.
  void RefuseOpen(InstrumentError error) {
    std::lock_guard<std::mutex> lock(mutex_);
    refusal_ = std::move(error);
  }
  // Only the first `count` samples go out until LetThrough lets more.
  void Hold(std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    allowed_ = count;
  }
  void LetThrough(std::size_t count) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      allowed_ = count;
    }
    changed_.notify_all();
  }

  // ---- What the run did

  bool isOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }
  int starts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return starts_;
  }
  int stops() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stops_;
  }
  int releases() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return releases_;
  }
  DeviceRunPlan started() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }
  std::size_t sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return next_;
  }

  // ---- Potentiostat

  Result<InstrumentIdentity, InstrumentError> Identify() override {
    return InstrumentIdentity{"fake", "fake", "fake device", "", "", "1"};
  }
  Result<Done, InstrumentError> Open() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (refusal_) return Failure{*refusal_};
    open_ = true;
    return Done{};
  }
  void Release() override {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    running_ = false;
    ++releases_;
  }
  std::optional<std::string> PeriodProblem(long double seconds) const override {
    const long double ms = std::llround(seconds * 1000.0L);
    if (ms < limits_.shortestPeriodMs || ms > limits_.longestPeriodMs) return std::string("the fake device runs 1 ms .. 60 s");
    return std::nullopt;
  }
  DeviceRun* Device() override { return this; }

  // ---- DeviceRun

  DeviceLimits Limits() const override { return limits_; }
  Result<Done, InstrumentError> Start(const DeviceRunPlan& plan) override {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = plan;
    ++starts_;
    running_ = true;
    next_ = 0;
    endSent_ = false;
    return Done{};
  }
  StreamItem Next(int waitMs) override {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto ready = [this] {
      return running_ && (next_ < std::min(allowed_, samples_.size()) ||
                          (next_ == samples_.size() && endMarker_ && !endSent_ && allowed_ >= samples_.size()));
    };
    if (!changed_.wait_for(lock, std::chrono::milliseconds(waitMs), ready)) return StreamItem{};
    if (next_ < samples_.size()) {
      StreamItem item;
      item.kind = StreamItem::Kind::Sample;
      item.sample = samples_[next_++];
      return item;
    }
    endSent_ = true;
    StreamItem item;
    item.kind = StreamItem::Kind::Ended;
    return item;
  }
  Result<Done, InstrumentError> Stop() override {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    ++stops_;
    return Done{};
  }
  // A run never controls the device by hand; the calibrations' own tests use ScriptedDevice.
  Result<Done, InstrumentError> SetOutput(std::size_t, long double) override { return Done{}; }
  Result<Done, InstrumentError> SetCurrentRange(std::size_t) override { return Done{}; }
  Result<Done, InstrumentError> ConnectCell(bool) override { return Done{}; }
  Result<long double, InstrumentError> ReadCurrent() override { return 0.0L; }

 private:
  DeviceLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DeviceSample> samples_;
  bool endMarker_ = true;
  std::size_t allowed_ = static_cast<std::size_t>(-1);
  std::optional<InstrumentError> refusal_;
  bool open_ = false;
  bool running_ = false;
  bool endSent_ = false;
  std::size_t next_ = 0;
  int starts_ = 0;
  int stops_ = 0;
  int releases_ = 0;
  DeviceRunPlan started_;
};

}  // namespace quellaris::testing
