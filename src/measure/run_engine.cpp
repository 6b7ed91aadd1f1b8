#include "measure/run_engine.h"

#include "instrument/module_potentiostat.h"
#include "settings/format_fixed.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace quellaris {

namespace {

// Lets the instrument go when the run leaves its scope, whichever way it leaves.
class ReleaseGuard {
 public:
  explicit ReleaseGuard(Potentiostat& instrument) : instrument_(instrument) {}
  ~ReleaseGuard() { instrument_.Release(); }
  ReleaseGuard(const ReleaseGuard&) = delete;
  ReleaseGuard& operator=(const ReleaseGuard&) = delete;

 private:
  Potentiostat& instrument_;
};

// Before each sample: the interrupt in every variant, Escape where samples are handed over. True,
// with the result saying which, when the run stops here.
inline bool StopsHere(bool handOver, const std::atomic<bool>& escape, const std::atomic<bool>& interrupt,
                      RunResult& result) {
  if (interrupt.load(std::memory_order_relaxed)) {
    result.interrupted = true;
    return true;
  }
  if (handOver && escape.load(std::memory_order_relaxed)) {
    result.stoppedByEscape = true;
    return true;
  }
  return false;
}

// The storage the loop writes into, reserved for the whole run: the samples, their overload flags
// and their lateness.
using LoopStorage = std::array<MemorySpan, 3>;
LoopStorage StorageOf(const RunResult& result, const std::vector<double>& lateness) {
  return {MemorySpan{result.points.points().data(), static_cast<std::size_t>(result.points.limit()) * sizeof(DataPoint)},
          MemorySpan{result.overloaded.data(), result.overloaded.capacity()},
          MemorySpan{lateness.data(), lateness.capacity() * sizeof(double)}};
}

// Where the feed's readers find the run's samples: the room reserved for the whole run, which
// never moves while it lasts.
void PublishRoom(RunSampleFeed* feed, const RunResult& result) {
  if (feed == nullptr) return;
  feed->points.store(result.points.points().data(), std::memory_order_relaxed);
  feed->overloaded.store(result.overloaded.data(), std::memory_order_relaxed);
  feed->stored.store(0, std::memory_order_release);
}

// The paced loop. Between TimerBegin and the last sample it does nothing but convert, read the
// timer and, once per sample, store the point (into reserved room) and hand it over: no
// allocation, no lock and no I/O, so the pace depends on the drivers alone.
void Acquire(Instrument& instrument, std::uint8_t channel, const RunPlan& plan, int lastIndex, RunListener& listener,
             const std::atomic<bool>& escape, const std::atomic<bool>& interrupt, std::atomic<double>* elapsedOut,
             RunSampleFeed* feed, const Pacing* pacing, RunResult& result) {
  // Everything a run prepares comes before the cell is switched on (SetupRun connects it), so that
  // the sample at t = 0 follows the potential step as closely as the set-up's last steps allow.
  TimerDriver& timer = *instrument.timer;
  AdcDriver& adc = *instrument.adc;
  OmbrDriver& ombr = *instrument.ombr;
  const long double period = plan.period.Value();
  const bool handOver = result.variant != RunVariant::Fast;

  std::vector<double> lateness;
  lateness.reserve(static_cast<std::size_t>(lastIndex + 1));
  result.overloaded.reserve(static_cast<std::size_t>(lastIndex + 1));
  const std::uint16_t topCode = adc.AdcTopCode();
  int overloadedSamples = 0;
  std::uint64_t conversionsMin = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t conversionsTotal = 0;
  // Both hold room for every sample of the run now, so their storage stays where it is.
  PublishRoom(feed, result);

  // Sleeps are offered between samples, and inside a long sample once its busy time calls for
  // one; in the conversions that costs one comparison of order keys, like the pacing itself.
  constexpr std::int64_t kNoCheck = std::numeric_limits<std::int64_t>::max();
  std::optional<CpuPacer> pacer;
  if (pacing != nullptr && pacing->sleep != nullptr) pacer.emplace(*pacing, 0.0);
  const auto checkKeyOf = [&pacer]() {
    return pacer ? Real48::FromValueOrZero(static_cast<long double>(pacer->nextCheck())).OrderKey() : kNoCheck;
  };
  std::int64_t checkKey = checkKeyOf();
  int sleeps = 0;

  // The run's CPU first: taking it starts a thread, whose making faults in pages, and the loop
  // that follows must take none.
  if (pacing != nullptr && pacing->beforeLoop) pacing->beforeLoop();
  const LoopStorage storage = StorageOf(result, lateness);
  listener.OnPrepareLoop(storage);
  SetupRun(instrument, channel, plan);
  listener.OnLoopStart(storage);
  timer.TimerClear(channel);
  timer.TimerBegin(channel);
  for (int i = 0; i <= lastIndex; ++i) {
    if (StopsHere(handOver, escape, interrupt, result)) break;
    const Real48 time = Real48::FromValueOrZero(static_cast<long double>(i) * period);
    const long double nominal = time.Value();
    // Every conversion since the previous sample goes into this one; at least one, so the sample at
    // t = 0 is a single conversion.
    std::uint64_t sum = 0;
    std::uint64_t count = 0;
    bool clipped = false;
    // Readings are compared by their order key: the same order as their values, without turning
    // each into an 80-bit number between two conversions.
    const std::int64_t nominalKey = time.OrderKey();
    Real48 closing;
    bool complete = false;
    do {
      adc.AdcTrigger();
      ++count;
      const std::uint16_t code = adc.AdcReadCounts();
      sum += code;
      clipped |= (code == 0) | (code == topCode);
      closing = timer.TimerElapsed(channel);
      complete = closing.OrderKey() >= nominalKey;
      if (!complete && closing.OrderKey() >= checkKey) {
        const long double now = closing.Value();
        const bool slept = pacer->Offer(static_cast<double>(now), static_cast<double>(nominal - now)) > 0;
        sleeps += slept ? 1 : 0;
        // No room now: the next chance is after this sample.
        checkKey = slept ? checkKeyOf() : kNoCheck;
      }
    } while (!complete && !interrupt.load(std::memory_order_relaxed));
    if (!complete) {
      result.interrupted = true;
      break;
    }
    const long double reading = closing.Value();

    const Real48 volts = adc.AdcCountsToVolts(Real48::FromValueOrZero(static_cast<long double>(sum) / static_cast<long double>(count)));
    const unsigned range = ombr.OmbrRange();
    const long double amperes =
        CalibratedCurrent(plan.calibration, volts.Value(), range, ombr.OmbrRangeFactor().Value());
    const DataPoint point{time, Real48::FromValueOrZero(amperes)};
    result.points.Insert(point);
    result.overloaded.push_back(clipped ? 1 : 0);
    overloadedSamples += clipped ? 1 : 0;
    if (feed != nullptr) feed->stored.store(static_cast<int>(result.overloaded.size()), std::memory_order_release);

    lateness.push_back(static_cast<double>(reading - nominal));
    conversionsMin = std::min(conversionsMin, count);
    conversionsTotal += count;
    if (elapsedOut != nullptr) elapsedOut->store(static_cast<double>(reading), std::memory_order_relaxed);
    if (handOver) listener.OnSample(i, point);
    if (pacer && i < lastIndex) {
      const long double now = timer.TimerElapsed(channel).Value();
      const long double next = static_cast<long double>(i + 1) * period;
      sleeps += pacer->Offer(static_cast<double>(now), static_cast<double>(next - now)) > 0 ? 1 : 0;
      checkKey = checkKeyOf();
    }
  }
  listener.OnLoopEnd();
  result.runElapsed = timer.TimerElapsed(channel);
  if (elapsedOut != nullptr) elapsedOut->store(static_cast<double>(result.runElapsed.Value()), std::memory_order_relaxed);

  const std::size_t samples = lateness.size();
  result.quality = SummariseLateness(std::move(lateness), static_cast<double>(period));
  result.quality.overloadedSamples = overloadedSamples;
  if (samples > 0) {
    result.quality.conversionsMin = conversionsMin;
    result.quality.conversionsMean = static_cast<double>(conversionsTotal) / static_cast<double>(samples);
  }
  result.quality.plannedSeconds = PlannedRunSeconds(plan);
  result.quality.elapsedSeconds = result.runElapsed.Value();
  result.quality.sleeps = sleeps;
}

// How long a device-run instrument may stay silent beyond its period before the run counts it as lost.
constexpr int kDeviceSilenceMs = 750;
// How long one wait for the device lasts, so that Escape and the interrupt are seen in time.
constexpr int kDeviceWaitMs = 50;

// The device runs the step; this stores what it streams, in the same room, feed and listener
// calls as the paced loop. A sample's time is the device's own; lateness is measured on that
// clock too (the device paces, so a sample is late only when its time is not the one due).
void AcquireFromDevice(DeviceRun& device, const RunPlan& plan, int lastIndex, RunListener& listener,
                       const std::atomic<bool>& escape, const std::atomic<bool>& interrupt,
                       std::atomic<double>* elapsedOut, RunSampleFeed* feed, RunResult& result) {
  const DeviceLimits limits = device.Limits();
  const long double period = plan.period.Value();
  const auto periodMs = static_cast<std::uint64_t>(std::llround(period * 1000.0L));
  // n periods give n samples, at P .. n P: the device takes none at the step itself.
  const int planned = std::max(lastIndex, 0);
  const bool handOver = result.variant != RunVariant::Fast;

  std::vector<double> lateness;
  lateness.reserve(static_cast<std::size_t>(planned));
  result.overloaded.reserve(static_cast<std::size_t>(planned));
  PublishRoom(feed, result);
  if (planned == 0) return;

  DeviceRunPlan run;
  run.periodMs = static_cast<unsigned>(periodMs);
  run.durationMs = periodMs * static_cast<std::uint64_t>(planned);
  run.currentRange = SmallestRangeFor(limits.currentRanges, plan.currentAxis.magnitude.Value());
  run.voltageRange = SmallestRangeFor(limits.voltageRanges, std::fabs(plan.potentialSetpoint.Value()));
  run.volts = PotentialOutputValue(plan.calibration, plan.potentialSetpoint.Value(),
                                   static_cast<unsigned>(run.voltageRange));
  // Opening a device can take a second (it is listened to for a test of its own); a stop asked
  // meanwhile comes before the step, and the cell is not to see the potential at all.
  if (interrupt.load(std::memory_order_relaxed)) {
    result.interrupted = true;
    result.quality.plannedSeconds = PlannedRunSeconds(plan);
    return;
  }
  // Locked before the device makes its step, as the paced loop's is before the cell is switched on.
  const LoopStorage storage = StorageOf(result, lateness);
  listener.OnPrepareLoop(storage);
  if (auto started = device.Start(run); !started) {
    result.message = started.error().message;
    result.detail = started.error().detail;
    result.instrumentLost = true;
    (void)device.Stop();
    return;
  }

  const long double span = limits.currentRanges.empty() ? 1.0L : limits.currentRanges[run.currentRange];
  int overloadedSamples = 0;
  int lost = 0;
  std::uint64_t lastTimeMs = 0;
  int silentMs = 0;
  const int silenceLimitMs = static_cast<int>(periodMs) + kDeviceSilenceMs;
  listener.OnLoopStart(storage);
  auto heardAt = std::chrono::steady_clock::now();
  bool ended = false;
  while (static_cast<int>(result.overloaded.size()) < planned) {
    if (StopsHere(handOver, escape, interrupt, result)) break;
    const StreamItem item = device.Next(kDeviceWaitMs);
    if (item.kind == StreamItem::Kind::Quiet) {
      // On the host's clock: a wait that ends early (a signal) is no silence of the device's.
      silentMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - heardAt)
                                      .count());
      if (silentMs < silenceLimitMs) continue;
      result.message = Message::SystemNotReady;
      result.detail = "the instrument was lost: it sent nothing for " +
                      FormatTrimmed(static_cast<long double>(silentMs) / 1000.0L, 2) + " s during the run";
      result.instrumentLost = true;
      break;
    }
    heardAt = std::chrono::steady_clock::now();
    if (item.kind == StreamItem::Kind::Ended) {
      ended = true;
      break;
    }
    if (item.kind == StreamItem::Kind::Lost) {
      result.message = Message::SystemNotReady;
      result.detail = "the instrument was lost during the run: " + item.why;
      result.instrumentLost = true;
      break;
    }
    const DeviceSample& sample = item.sample;
    // A sample that does not come after the one before, or beyond the test, is not one of this run.
    if (sample.timeMs <= lastTimeMs || sample.timeMs > run.durationMs) continue;
    const std::uint64_t due = lastTimeMs + periodMs;
    // The samples between the one due and this one were dropped by the device: counted, not filled in.
    if (sample.timeMs > due) lost += static_cast<int>((sample.timeMs - due) / periodMs);
    lastTimeMs = sample.timeMs;
    const long double seconds = static_cast<long double>(sample.timeMs) / 1000.0L;
    // The calibration's zero is kept as a share of the range's full scale, as a module instrument
    // keeps it in volts at its converter (where full scale reads 1 V), so one procedure calibrates both.
    const long double amperes = CalibratedCurrent(plan.calibration, sample.amperes / span,
                                                  static_cast<unsigned>(run.currentRange), span);
    const DataPoint point{Real48::FromValueOrZero(seconds), Real48::FromValueOrZero(amperes)};
    result.points.Insert(point);
    result.overloaded.push_back(sample.limit ? 1 : 0);
    overloadedSamples += sample.limit ? 1 : 0;
    const int index = static_cast<int>(result.overloaded.size());
    if (feed != nullptr) feed->stored.store(index, std::memory_order_release);
    // In whole milliseconds on the device's clock, so a sample on time is exactly on time (the
    // period in seconds is not exact in binary, and a tiny negative lateness would show as -0.0).
    const auto nominalMs = static_cast<std::int64_t>(index + lost) * static_cast<std::int64_t>(periodMs);
    lateness.push_back(static_cast<double>(static_cast<std::int64_t>(sample.timeMs) - nominalMs) / 1000.0);
    if (elapsedOut != nullptr) elapsedOut->store(static_cast<double>(seconds), std::memory_order_relaxed);
    if (handOver) listener.OnSample(index - 1, point);
  }
  listener.OnLoopEnd();
  // A test that ended early, or a run that ended on its own before the last sample: the samples
  // not received are lost as well.
  const bool stopped = result.interrupted || result.stoppedByEscape;
  if (!stopped && !result.instrumentLost && (ended || static_cast<int>(result.overloaded.size()) < planned)) {
    lost = std::max(lost, planned - static_cast<int>(result.overloaded.size()));
  }
  if (auto halted = device.Stop(); !halted && !result.instrumentLost) {
    result.message = halted.error().message;
    result.detail = "the instrument did not stop cleanly: " + halted.error().detail;
    result.instrumentLost = true;
  }
  result.runElapsed = Real48::FromValueOrZero(static_cast<long double>(lastTimeMs) / 1000.0L);

  result.quality = SummariseLateness(std::move(lateness), static_cast<double>(period));
  result.quality.overloadedSamples = overloadedSamples;
  result.quality.lostSamples = lost;
  result.quality.deviceRun = true;
  result.quality.plannedSeconds = PlannedRunSeconds(plan);
  result.quality.elapsedSeconds = result.runElapsed.Value();
}

}  // namespace

std::size_t SmallestRangeFor(const std::vector<long double>& spans, long double magnitude) {
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (spans[i] >= magnitude) return i;
  }
  return spans.empty() ? 0 : spans.size() - 1;
}

RunQuality SummariseLateness(std::vector<double> lateness, double period) {
  RunQuality quality;
  quality.samples = static_cast<int>(lateness.size());
  if (lateness.empty()) return quality;
  quality.lateSamples = static_cast<int>(
      std::count_if(lateness.begin(), lateness.end(), [period](double late) { return late > period; }));
  std::sort(lateness.begin(), lateness.end());
  const std::size_t count = lateness.size();
  quality.latenessMedian =
      count % 2 == 1 ? lateness[count / 2] : (lateness[count / 2 - 1] + lateness[count / 2]) / 2;
  const auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(count)));
  quality.latenessP99 = lateness[std::max<std::size_t>(rank, 1) - 1];
  quality.latenessMax = lateness.back();
  return quality;
}

RunVariant ChooseVariant(const Real48& period) {
  static const long double liveFrom = Real48::FromValueOrZero(0.1L).Value();
  static const long double plotFrom = Real48::FromValueOrZero(0.01L).Value();
  const long double p = period.Value();
  if (p >= liveFrom) return RunVariant::Live;
  if (p >= plotFrom) return RunVariant::Plot;
  return RunVariant::Fast;
}

int SampleIndexLimit(const Real48& duration, const Real48& period) {
  const long double ratio = duration.Value() / period.Value();
  if (std::isnan(ratio)) return 0;  // T = 0 and P = 0: only the sample at t = 0
  if (ratio < 0) return -1;
  if (ratio > kMaxSampleIndex) return kMaxSampleIndex;
  return static_cast<int>(std::nearbyint(ratio));  // the default rounding: to nearest, ties to even
}

int PlannedSampleCount(Potentiostat& instrument, int lastIndex) {
  if (lastIndex < 0) return 0;
  return instrument.Device() != nullptr ? lastIndex : lastIndex + 1;
}

std::optional<std::string> NoSampleProblem(Potentiostat& instrument, int lastIndex, const Real48& period) {
  if (instrument.Device() == nullptr || lastIndex >= 1) return std::nullopt;
  return "this instrument's first sample is one period (" + FormatTrimmed(period.Value() * 1000.0L, 6) +
         " ms) after the step: a run needs a maximum of at least one period";
}

long double PlannedRunSeconds(const RunPlan& plan) {
  const int lastIndex = SampleIndexLimit(plan.timeAxis.maximum, plan.period);
  return lastIndex > 0 ? static_cast<long double>(lastIndex) * plan.period.Value() : 0.0L;
}

void SetupRun(Instrument& instrument, std::uint8_t timerChannel, const RunPlan& plan) {
  TimerDriver& timer = *instrument.timer;
  AdcDriver& adc = *instrument.adc;
  DacDriver& dac = *instrument.dac;
  OmbrDriver& ombr = *instrument.ombr;
  const long double setpoint = plan.potentialSetpoint.Value();

  timer.TimerDuration(timerChannel, plan.timeAxis.maximum);
  adc.AdcSetInput(plan.adcInput, Real48::FromValueOrZero(2.0L));
  adc.AdcInit();
  // A tenth of headroom, so a setpoint at a range's very end still gets a range that holds its
  // calibrated value.
  dac.DacSelectRangeFor(Real48::FromValueOrZero(setpoint * 1.1L));
  const std::uint8_t dacRange = dac.DacRange();
  dac.DacSetOutput(Real48::FromValueOrZero(PotentialOutputValue(plan.calibration, setpoint, dacRange)));
  ombr.OmbrDisconnect();
  // Half the axis: the ADC reads up to twice a range's full scale, so a current at the axis's end
  // still fits on the smaller range.
  ombr.OmbrSelectRangeFor(Real48::FromValueOrZero(plan.currentAxis.magnitude.Value() / 2.0L));
  ombr.OmbrPrepare();
  timer.TimerConfigure(Real48::FromValueOrZero(1.0L));
  ombr.OmbrConnect();
  ombr.OmbrSetElectrodes(plan.electrodeCount);
}

RunResult RunMeasurementCore(Potentiostat& instrument, const RunPlan& plan, RunListener& listener,
                             const std::atomic<bool>& escape, const std::atomic<bool>& interrupt,
                             std::atomic<double>* elapsedOut, RunSampleFeed* feed, const Pacing* pacing) {
  RunResult result;
  result.variant = ChooseVariant(plan.period);
  const int lastIndex = SampleIndexLimit(plan.timeAxis.maximum, plan.period);

  // Nothing is sent to an instrument that cannot run the period.
  if (auto problem = instrument.PeriodProblem(plan.period.Value())) {
    result.message = Message::InvalidPeriod;
    result.detail = *problem;
    return result;
  }
  // Nor is the cell switched on for a run that takes no sample.
  if (auto problem = NoSampleProblem(instrument, lastIndex, plan.period)) {
    result.message = Message::InvalidTime;
    result.detail = *problem;
    return result;
  }
  if (auto opened = instrument.Open(); !opened) {
    result.message = opened.error().message;
    result.detail = opened.error().detail;
    return result;
  }
  result.opened = true;
  {
    ReleaseGuard release(instrument);
    listener.OnOpened(result.variant, lastIndex);
    if (ModulePotentiostat* modules = instrument.Modules()) {
      result.plannedSamples = PlannedSampleCount(instrument, lastIndex);
      Acquire(modules->modules(), modules->timerChannel(), plan, lastIndex, listener, escape, interrupt, elapsedOut,
              feed, pacing, result);
    } else if (DeviceRun* device = instrument.Device()) {
      result.plannedSamples = PlannedSampleCount(instrument, lastIndex);
      AcquireFromDevice(*device, plan, lastIndex, listener, escape, interrupt, elapsedOut, feed, result);
    }
  }

  // A run capped at 16000 samples ends at 16000 * P, before T, and so never counts as too long.
  const long double duration = plan.timeAxis.maximum.Value();
  const bool stopped = result.stoppedByEscape || result.interrupted || result.instrumentLost;
  if (!stopped && duration > 0 && (result.runElapsed.Value() - duration) / duration > 0.05L) {
    result.message = Message::PeriodTooShort;
  }
  return result;
}

RunResult RunMeasurementCore(Instrument& instrument, const RunPlan& plan, RunListener& listener,
                             const std::atomic<bool>& escape, const std::atomic<bool>& interrupt,
                             std::atomic<double>* elapsedOut, RunSampleFeed* feed, const Pacing* pacing) {
  ModulePotentiostat modules(instrument, InstrumentIdentity{});
  return RunMeasurementCore(modules, plan, listener, escape, interrupt, elapsedOut, feed, pacing);
}

std::string DateText(const std::tm& when) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d.%02d.%02d", when.tm_year + 1900, when.tm_mon + 1, when.tm_mday);
  return text;
}

std::string TimeText(const std::tm& when) {
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d:%02d", when.tm_hour, when.tm_min, when.tm_sec);
  return text;
}

}  // namespace quellaris
