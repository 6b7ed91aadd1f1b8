// The fake modules: each logs its calls into the shared FakeBench and keeps its state there.
#include "support/fake_instrument.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>

namespace quellaris::testing {
namespace {

// The value must be one that Real48 can hold, with a magnitude below 2^127, because the optional
// is dereferenced directly.
Real48 R(long double value) { return *Real48::FromValue(value); }

// Ten significant digits are fewer than the roughly twelve a Real48 carries, so its rounding does
// not show: the Real48 nearest to 0.01 is logged as 0.01, and tests can compare log entries as
// plain text.
std::string Num(long double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.10Lg", value);
  return text;
}

// Time here is the number b_.now. It moves when the clock is read or the ADC is triggered, so a
// long measurement takes no real time and gives the same times on each run.
class FakeTimer final : public TimerDriver {
 public:
  explicit FakeTimer(FakeBench& b) : b_(b) {}
  // The comma operator logs the call first and then returns the setting from the bench; the other
  // presence and user queries below do the same.
  bool TimerPresent() override { return Log("TimerPresent"), b_.timerPresent; }
  std::string TimerIdent() override { return "fake timer"; }
  std::uint8_t TimerAllocate() override { return Log("TimerAllocate"), b_.freeChannel; }
  void TimerAssignUser(std::uint8_t channel, std::string_view user) override {
    Log("TimerAssignUser(" + std::to_string(channel) + "," + std::string(user) + ")");
    b_.timerUser = user;
  }
  void TimerConfigure(const Real48& value) override { Log("TimerConfigure(" + Num(value.Value()) + ")"); }
  void TimerDuration(std::uint8_t channel, const Real48& seconds) override {
    Log("TimerDuration(" + std::to_string(channel) + "," + Num(seconds.Value()) + ")");
  }
  // Stops the clock but leaves b_.now as it is; TimerBegin is what sets it back to zero.
  void TimerClear(std::uint8_t channel) override {
    Log("TimerClear(" + std::to_string(channel) + ")");
    b_.running = false;
  }
  void TimerBegin(std::uint8_t channel) override {
    Log("TimerBegin(" + std::to_string(channel) + ")");
    b_.now = 0;
    b_.running = true;
  }
  // Each read moves the time on first, so a loop that polls for a deadline gets there when
  // stepPerRead is positive. With a step of 0.5 the first read after TimerBegin gives 0.5, not 0.
  // A stopped clock reads zero and does not move. Reads are not logged, as polling would flood the
  // log.
  Real48 TimerElapsed(std::uint8_t) override {
    if (!b_.running) return Real48{};
    b_.now += b_.stepPerRead;
    return R(b_.now);
  }

 private:
  void Log(std::string entry) { b_.log.push_back(std::move(entry)); }
  FakeBench& b_;
};

class FakeAdc final : public AdcDriver {
 public:
  explicit FakeAdc(FakeBench& b) : b_(b) {}
  bool AdcPresent() override { return Log("AdcPresent"), b_.adcPresent; }
  std::string AdcIdent() override { return "fake ADC"; }
  void AdcSetUser(std::string_view user) override {
    Log("AdcSetUser(" + std::string(user) + ")");
    b_.adcUser = user;
  }
  std::string AdcUser() override { return Log("AdcUser"), b_.adcUser; }
  std::uint8_t AdcFirstInput() override { return 1; }
  std::uint8_t AdcLastInput() override { return 4; }
  std::string AdcInputName(std::uint8_t) override { return ""; }
  void AdcSetInput(std::uint8_t input, const Real48& level) override {
    Log("AdcSetInput(" + std::to_string(input) + "," + Num(level.Value()) + ")");
  }
  std::string AdcRangeText(std::uint8_t, const Real48&) override { return ""; }
  void AdcInit() override { Log("AdcInit"); }
  // One conversion: count it, move the shared clock, choose the code, then raise flags and sample
  // the progress. The stall comes once, at the first conversion that reaches stallAt: with a time
  // of 4, a step of 1, stallAt 5 and stallBy 10, the clock goes to 5 and then 15, and later
  // conversions add just the step.
  void AdcTrigger() override {
    // k counts from 0 to index the codes, while b_.conversions counts from 1 and is what the
    // conversion numbers below are matched against.
    const std::size_t k = b_.conversions++;
    b_.now += b_.stepPerConversion;
    if (!b_.stalled && b_.now >= b_.stallAt) {
      b_.now += b_.stallBy;
      b_.stalled = true;
    }
    // After the last code, that code repeats: with two codes the third conversion has k = 2, and
    // min(2, 1) picks the second again. The list must hold at least one code, since size() - 1
    // wraps round at zero.
    b_.code = b_.codes[std::min(k, b_.codes.size() - 1)];
    // A null flag turns a raise off. The loop works on copies of the two entries, but the pointer
    // still leads to the flag the code under test watches. The flag goes up during the conversion,
    // so the caller sees it with that code already in place.
    for (const FakeBench::Raise& raise : {b_.escapeAt, b_.interruptAt}) {
      if (raise.flag != nullptr && b_.conversions == raise.atConversion) raise.flag->store(true);
    }
    // Keeps what the progress counter read in the middle of the run, which a test could not see
    // once the run has ended.
    if (b_.progress != nullptr && b_.conversions == b_.progressAtConversion) b_.progressSeen = b_.progress->load();
  }
  std::uint16_t AdcReadCounts() override { return b_.code; }
  std::uint16_t AdcTopCode() override { return b_.topCode; }
  Real48 AdcReadVolts() override { return R(b_.code / 1000.0L); }
  // A millivolt per count keeps the expected currents easy to work out by hand.
  Real48 AdcCountsToVolts(const Real48& counts) override {
    // Keeps the counts as the caller passed them, before scaling, so a test can check an average
    // apart from its conversion: 1500 counts are recorded as 1500 and returned as 1.5.
    b_.meansSeen.push_back(counts.Value());
    return R(counts.Value() / 1000.0L);
  }

 private:
  void Log(std::string entry) { b_.log.push_back(std::move(entry)); }
  FakeBench& b_;
};

class FakeDac final : public DacDriver {
 public:
  explicit FakeDac(FakeBench& b) : b_(b) {}
  bool DacPresent() override { return Log("DacPresent"), b_.dacPresent; }
  std::string DacIdent() override { return "fake DAC"; }
  void DacSetUser(std::string_view user) override {
    Log("DacSetUser(" + std::string(user) + ")");
    b_.dacUser = user;
  }
  std::string DacUser() override { return Log("DacUser"), b_.dacUser; }
  void DacSelectRangeFor(const Real48& volts) override {
    Log("DacSelectRangeFor(" + Num(volts.Value()) + ")");
    // Range 3 stays selected when no span is wide enough. Otherwise the first span that covers the
    // voltage wins, which is the narrowest as long as the table rises. The sign is dropped, so
    // -0.5 V and 0.5 V choose alike.
    b_.dacRange = 3;
    for (std::uint8_t r = 0; r < kFakeDacSpans.size(); ++r) {
      if (std::fabs(volts.Value()) <= kFakeDacSpans[r]) {
        b_.dacRange = r;
        break;
      }
    }
  }
  // Sets the range without a log entry, unlike DacSelectRangeFor, so a test has to look at
  // b_.dacRange to see it.
  void DacSelectRange(std::uint8_t range) override { b_.dacRange = range; }
  std::uint8_t DacRange() override { return Log("DacRange"), b_.dacRange; }
  void DacSetOutput(const Real48& volts) override {
    Log("DacSetOutput(" + Num(volts.Value()) + ")");
    b_.dacOutput = volts.Value();
  }
  std::string DacRangeText(const Real48&) override { return ""; }
  std::uint8_t DacFirstRange() override { return b_.dacFirstRange; }
  std::uint8_t DacLastRange() override { return b_.dacLastRange; }
  std::string DacRangeName(std::uint8_t range) override { return "dac " + std::to_string(range); }
  // The first and last range come from the bench and may go past the table, so an index beyond it
  // gives a zero span instead of reading outside the array.
  Real48 DacRangeSpan(std::uint8_t range) override {
    return range < kFakeDacSpans.size() ? R(kFakeDacSpans[range]) : Real48{};
  }

 private:
  void Log(std::string entry) { b_.log.push_back(std::move(entry)); }
  FakeBench& b_;
};

class FakeOmbr final : public OmbrDriver {
 public:
  explicit FakeOmbr(FakeBench& b) : b_(b) {}
  bool OmbrPresent() override { return Log("OmbrPresent"), b_.ombrPresent; }
  std::string OmbrIdent() override { return "fake OMBR"; }
  void OmbrSetUser(std::string_view user) override {
    Log("OmbrSetUser(" + std::string(user) + ")");
    b_.ombrUser = user;
  }
  std::string OmbrUser() override { return Log("OmbrUser"), b_.ombrUser; }
  bool OmbrSupportsElectrodes(std::uint8_t count) override { return count >= 2 && count <= 4; }
  void OmbrSetElectrodes(std::uint8_t count) override { Log("OmbrSetElectrodes(" + std::to_string(count) + ")"); }
  void OmbrSelectRangeFor(const Real48& amperes) override {
    Log("OmbrSelectRangeFor(" + Num(amperes.Value()) + ")");
    b_.currentRange = 7;
    for (std::uint8_t r = 0; r < kFakeCurrentSpans.size(); ++r) {
      // The margin of one part in 1e9 lets a current equal to a full span stay in that range.
      // Rounding to Real48 can lift a value by up to about 9e-13 of itself, and an exact
      // comparison would then move it to the next range.
      if (amperes.Value() <= kFakeCurrentSpans[r] * (1 + 1e-9L)) {
        b_.currentRange = r;
        break;
      }
    }
  }
  void OmbrSelectRange(std::uint8_t range) override { b_.currentRange = range; }
  std::uint8_t OmbrRange() override { return b_.currentRange; }
  // Used with the volts from the ADC: 500 counts are 0.5 V, so half the span's current. The
  // selected range must be an index of the table, as no bound is checked here.
  Real48 OmbrRangeFactor() override { return R(kFakeCurrentSpans[b_.currentRange]); }  // full scale at 1 V
  // The connected flag holds the present state, while the log tells in which order disconnect,
  // prepare and connect came.
  void OmbrDisconnect() override {
    Log("OmbrDisconnect");
    b_.connected = false;
  }
  void OmbrPrepare() override { Log("OmbrPrepare"); }
  void OmbrConnect() override {
    Log("OmbrConnect");
    b_.connected = true;
  }
  std::string OmbrRangeText(const Real48&) override { return ""; }
  std::uint8_t OmbrFirstRange() override { return b_.currentFirstRange; }
  std::uint8_t OmbrLastRange() override { return b_.currentLastRange; }
  std::string OmbrRangeName(std::uint8_t range) override { return "current " + std::to_string(range); }
  Real48 OmbrRangeSpan(std::uint8_t range) override {
    return range < kFakeCurrentSpans.size() ? R(kFakeCurrentSpans[range]) : Real48{};
  }
  Real48 OmbrPotentialLimit() override { return R(b_.potentialLimit); }

 private:
  void Log(std::string entry) { b_.log.push_back(std::move(entry)); }
  FakeBench& b_;
};

}  // namespace

// The four fakes keep a reference to one bench, so it must outlive the instrument. Sharing it puts
// the calls of all modules into a single log in the order they were made, and lets a conversion
// move the time that the timer reports.
Instrument MakeFakeInstrument(FakeBench& bench) {
  Instrument in;
  in.timer = std::make_unique<FakeTimer>(bench);
  in.adc = std::make_unique<FakeAdc>(bench);
  in.dac = std::make_unique<FakeDac>(bench);
  in.ombr = std::make_unique<FakeOmbr>(bench);
  return in;
}

}  // namespace quellaris::testing
