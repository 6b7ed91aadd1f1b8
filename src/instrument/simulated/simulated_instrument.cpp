#include "instrument/simulated/simulated_instrument.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "instrument/driver_text.h"
#include "instrument/simulated/noise_source.h"

namespace quellaris {

namespace {

// Range bounds compare with a little slack: a Real48 of 1e-6 differs from the double 1e-6 in the
// 12th digit, and a value exactly at full scale belongs to that range, not the next.
constexpr double kBoundSlack = 1 + 1e-9;

std::int64_t MonotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::string DacName(std::uint8_t range) {
  static const char* const names[kDacRanges] = {"\xB1" "1 V", "\xB1" "2.5 V", "\xB1" "5 V", "\xB1" "15 V"};
  return range < kDacRanges ? names[range] : "";
}

std::string CurrentName(std::uint8_t range) {
  static const char* const names[kCurrentRanges] = {"10 nA", "100 nA", "1 uA",  "10 uA",
                                                    "100 uA", "1 mA",  "10 mA", "100 mA"};
  return range < kCurrentRanges ? names[range] : "";
}

// The full-scale values as exact decimal long doubles, so the Real48 handed out is the nearest to
// the printed value rather than to a double on its way there.
long double CurrentSpan(std::uint8_t range) {
  static constexpr long double spans[kCurrentRanges] = {1e-8L, 1e-7L, 1e-6L, 1e-5L, 1e-4L, 1e-3L, 1e-2L, 1e-1L};
  return range < kCurrentRanges ? spans[range] : 0.0L;
}

// The state a module answers with when there is no store: nothing present, nothing held.
SimulatorState AbsentState() {
  SimulatorState state;
  state.present = {false, false, false, false};
  state.supportedElectrodes.clear();
  state.errorsOn = false;
  state.noiseVolts = 0;
  return state;
}

std::size_t HolderIndex(SimModule module) { return static_cast<std::size_t>(module); }

// What the four modules share inside this process: the store, and everything a conversion needs,
// worked out ahead so that AdcTrigger reads the clock, evaluates the cell and rounds, nothing more.
class SimulatedCore {
 public:
  SimulatedCore(std::optional<StateStore> store, std::string absentReason, const DummyCell& cell)
      : store_(std::move(store)), absentReason_(std::move(absentReason)), cell_(cell) {
    const SimulatorState state = Read();
    dacRange_ = state.dacRange < kDacRanges ? state.dacRange : 0;
    LoadRunSettings(state);
    ApplyPotential(state, true);
    const std::int64_t now = MonotonicNanoseconds();
    timerStart_.fill(now);
  }

  // While the claim lock is held, every read and change works on the locked state; otherwise each
  // is a locked step of its own. A state that cannot be read (a damaged file) answers as an absent
  // instrument: nothing present, and no change is written.
  SimulatorState Read() const {
    if (locked_) return locked_->state();
    if (!store_) return AbsentState();
    auto state = store_->TryRead();
    return state ? std::move(*state) : AbsentState();
  }
  SimulatorState Update(const std::function<void(SimulatorState&)>& change) {
    if (locked_) {
      change(locked_->state());
      return locked_->state();
    }
    if (!store_) return AbsentState();
    auto state = store_->TryUpdate(change);
    return state ? std::move(*state) : Read();
  }

  Result<Done, std::string> Hold() {
    if (!store_) return Failure{absentReason_};
    if (locked_) return Done{};
    auto locked = store_->Lock();
    if (!locked) return Failure{locked.error()};
    locked_.emplace(std::move(*locked));
    return Done{};
  }
  Result<Done, std::string> Commit() {
    if (!locked_) return Done{};
    auto written = locked_->Commit();
    locked_.reset();
    return written;
  }
  void Abandon() { locked_.reset(); }

  // Asked between every two conversions of a calibration, so it looks at the store's own copy.
  bool Present(SimModule module) const {
    if (locked_ || !store_) return Read().present[HolderIndex(module)];
    const auto state = store_->TryShare();
    return state && (*state)->present[HolderIndex(module)];
  }

  std::string User(SimModule module) const { return DriverText(LiveHolderName(Read().holders[HolderIndex(module)])); }

  void SetUser(SimModule module, std::string_view user) {
    Update([&](SimulatorState& s) { TakeOrGive(s.holders[HolderIndex(module)], user); });
  }

  // Timer channels: found and reserved in one locked change, so two programs never share one.
  std::uint8_t AllocateChannel() {
    std::uint8_t channel = 0;
    Update([&](SimulatorState& s) {
      channel = 0;
      for (std::size_t k = 0; k < kTimerChannels; ++k) {
        if (LiveHolderName(s.timerChannels[k]).empty()) {
          s.timerChannels[k] = ThisProcessHolder(std::string(kReservedChannel));
          channel = static_cast<std::uint8_t>(k + 1);
          return;
        }
      }
    });
    return channel;
  }

  void AssignChannel(std::uint8_t channel, std::string_view user) {
    if (!ValidChannel(channel)) return;
    Update([&](SimulatorState& s) { TakeOrGive(s.timerChannels[channel - 1], user); });
  }

  void ClearTimer(std::uint8_t channel) {
    if (!ValidChannel(channel)) return;
    timerRunning_[channel - 1] = false;
  }
  void BeginTimer(std::uint8_t channel) {
    if (!ValidChannel(channel)) return;
    timerStart_[channel - 1] = MonotonicNanoseconds();
    timerRunning_[channel - 1] = true;
  }
  double ElapsedNanoseconds(std::uint8_t channel) const {
    if (!ValidChannel(channel) || !timerRunning_[channel - 1]) return 0.0;
    return static_cast<double>(MonotonicNanoseconds() - timerStart_[channel - 1]);
  }

  long double ElapsedSeconds(std::uint8_t channel) const {
    if (!ValidChannel(channel) || !timerRunning_[channel - 1]) return 0.0L;
    // A multiplication, not a division: this is read between every two conversions of a run.
    return static_cast<long double>(MonotonicNanoseconds() - timerStart_[channel - 1]) * 1e-9L;
  }

  // DAC and switching: every change goes to the store, and the cell sees the resulting potential.
  void SetDacOutput(double volts) {
    ApplyPotential(Update([&](SimulatorState& s) { s.dacOutput = volts; }), false);
  }
  void SetDacRange(std::uint8_t range) {
    if (range >= kDacRanges) return;
    dacRange_ = range;
    ApplyPotential(Update([&](SimulatorState& s) { s.dacRange = range; }), false);
  }
  std::uint8_t dacRange() const { return dacRange_; }

  void Connect() {
    const SimulatorState state = Update([](SimulatorState& s) { s.connected = true; });
    LoadRunSettings(state);
    ApplyPotential(state, true);
  }
  void Disconnect() { ApplyPotential(Update([](SimulatorState& s) { s.connected = false; }), false); }
  void PrepareConversions() { LoadRunSettings(Read()); }

  void SetCurrentRange(std::uint8_t range) {
    if (range >= kCurrentRanges) return;
    currentRange_ = range;
    UpdateCurrentScale();
  }
  std::uint8_t currentRange() const { return currentRange_; }

  void SelectInput(std::uint8_t input) {
    if (input >= kSimFirstInput && input <= kSimLastInput) input_ = static_cast<SimAdcInput>(input);
  }

  void Convert() {
    double volts = 0;
    switch (input_) {
      case SimAdcInput::PotentialMonitor:
        volts = electrodeVolts_;
        break;
      case SimAdcInput::CurrentMonitor: {
        double amperes = 0;
        if (connected_) {
          const double seconds =
              transient_.dependsOnTime() ? static_cast<double>(MonotonicNanoseconds() - appliedAt_) * 1e-9 : 0.0;
          amperes = transient_.At(seconds);
        }
        volts = amperes * currentScale_ + currentZero_;
        break;
      }
      case SimAdcInput::Ground:
        break;
      case SimAdcInput::Reference:
        volts = kSimReferenceVolts;
        break;
    }
    if (noiseVolts_ > 0) volts += noiseVolts_ * noise_.NextGaussian();
    code_ = SimAdcCode(volts);
  }
  std::uint16_t code() const { return code_; }

 private:
  static constexpr std::string_view kReservedChannel = "(allocated)";
  static bool ValidChannel(std::uint8_t channel) { return channel >= 1 && channel <= kTimerChannels; }

  // A name claims a module that is free or already this process's; an empty name gives back only
  // this process's own claim. Another program's live claim is never replaced or cleared, so a
  // release after someone else took a module over (quellaris-sim release, then hold) leaves it be.
  static void TakeOrGive(SimHolder& holder, std::string_view user) {
    // Only the process number and start time of this holder count: they say whose a claim is.
    const SimHolder self = ThisProcessHolder(std::string(kReservedChannel));
    const bool ours = !holder.name.empty() && holder.pid == self.pid && holder.startTime == self.startTime;
    if (user.empty()) {
      if (ours) holder = SimHolder{};
    } else if (ours || LiveHolderName(holder).empty()) {
      holder = SimHolder{std::string(user), self.pid, self.startTime};
    }
  }

  // The set-up of a run: which cell, which errors and what noise hold until the next set-up.
  void LoadRunSettings(const SimulatorState& state) {
    cellKind_ = state.cell;
    resistorOhms_ = state.resistorOhms;
    errorsOn_ = state.errorsOn;
    currentErrors_ = state.currentErrors;
    noiseVolts_ = state.noiseVolts;
    noise_.Seed(state.noiseSeed);
    transient_ = CellTransient(cellKind_, cell_, resistorOhms_, electrodeVolts_);
    UpdateCurrentScale();
  }

  // A changed potential on the connected cell is a new step, and its transient starts now.
  void ApplyPotential(const SimulatorState& state, bool restart) {
    const double volts = state.ElectrodeVolts();  // what the voltmeter of quellaris-sim reads too
    const bool wasConnected = connected_;
    connected_ = state.connected;
    if (connected_ && (restart || !wasConnected || volts != electrodeVolts_)) {
      appliedAt_ = MonotonicNanoseconds();
      transient_ = CellTransient(cellKind_, cell_, resistorOhms_, volts);
    }
    electrodeVolts_ = volts;
  }

  void UpdateCurrentScale() {
    const SimRangeError error = errorsOn_ ? currentErrors_[currentRange_] : SimRangeError{};
    currentScale_ = kSimMonitorVoltsAtFullScale / kSimCurrentSpans[currentRange_] * error.gain;
    currentZero_ = error.zero;
  }

  std::optional<StateStore> store_;
  std::string absentReason_;  // why there is no store
  std::optional<LockedState> locked_;
  DummyCell cell_;

  std::array<std::int64_t, kTimerChannels> timerStart_{};
  std::array<bool, kTimerChannels> timerRunning_ = {true, true, true, true};

  std::uint8_t dacRange_ = 0;
  std::uint8_t currentRange_ = kCurrentRanges - 1;  // the largest, which nothing overloads
  SimAdcInput input_ = SimAdcInput::CurrentMonitor;

  SimCell cellKind_ = SimCell::Dummy;
  double resistorOhms_ = 0;
  bool errorsOn_ = false;
  std::array<SimRangeError, kCurrentRanges> currentErrors_{};
  double noiseVolts_ = 0;
  NoiseSource noise_;

  bool connected_ = false;
  double electrodeVolts_ = 0;
  std::int64_t appliedAt_ = 0;
  CellTransient transient_;
  double currentScale_ = 1;  // ADC volts per ampere on the selected range, gain error included
  double currentZero_ = 0;   // ADC volts of the selected range's zero error
  std::uint16_t code_ = 0;
};

class SimulatedTimer final : public TimerDriver {
 public:
  explicit SimulatedTimer(std::shared_ptr<SimulatedCore> core) : core_(std::move(core)) {}

  bool TimerPresent() override { return core_->Present(SimModule::Timer); }
  std::string TimerIdent() override { return "Simulated timer"; }
  std::uint8_t TimerAllocate() override { return core_->AllocateChannel(); }
  void TimerAssignUser(std::uint8_t channel, std::string_view user) override { core_->AssignChannel(channel, user); }
  // Nothing to configure: the simulated timer counts on the system's monotonic clock.
  void TimerConfigure(const Real48&) override {}
  void TimerDuration(std::uint8_t, const Real48&) override {}
  void TimerClear(std::uint8_t channel) override { core_->ClearTimer(channel); }
  void TimerBegin(std::uint8_t channel) override { core_->BeginTimer(channel); }
  Real48 TimerElapsed(std::uint8_t channel) override {
    // From the nanoseconds through a double (53 bits, ample for a Real48's 40): the run reads this
    // between every two conversions, and the 80-bit route costs it a fifth of its conversions.
    return Real48::FromDouble(core_->ElapsedNanoseconds(channel) * 1e-9).value_or(Real48{});
  }

 private:
  std::shared_ptr<SimulatedCore> core_;
};

class SimulatedAdc final : public AdcDriver {
 public:
  explicit SimulatedAdc(std::shared_ptr<SimulatedCore> core) : core_(std::move(core)) {}

  bool AdcPresent() override { return core_->Present(SimModule::Adc); }
  std::string AdcIdent() override { return "Simulated ADC 16 bit"; }
  void AdcSetUser(std::string_view user) override { core_->SetUser(SimModule::Adc, user); }
  std::string AdcUser() override { return core_->User(SimModule::Adc); }
  std::uint8_t AdcFirstInput() override { return kSimFirstInput; }
  std::uint8_t AdcLastInput() override { return kSimLastInput; }
  std::string AdcInputName(std::uint8_t input) override {
    switch (static_cast<SimAdcInput>(input)) {
      case SimAdcInput::PotentialMonitor:
        return "Potential monitor";
      case SimAdcInput::CurrentMonitor:
        return "Current monitor";
      case SimAdcInput::Ground:
        return "Ground";
      case SimAdcInput::Reference:
        return "Reference 1.000 V";
    }
    return "";
  }
  // Every input has the one +-2 V range, whatever level is asked for.
  void AdcSetInput(std::uint8_t input, const Real48&) override { core_->SelectInput(input); }
  std::string AdcRangeText(std::uint8_t input, const Real48&) override {
    return input >= kSimFirstInput && input <= kSimLastInput ? "\xB1" "2 V, 16 bit" : "";
  }
  void AdcInit() override { core_->PrepareConversions(); }
  void AdcTrigger() override { core_->Convert(); }
  std::uint16_t AdcReadCounts() override { return core_->code(); }
  std::uint16_t AdcTopCode() override { return kSimAdcTopCode; }
  Real48 AdcReadVolts() override { return Real48::FromValueOrZero(SimAdcVolts(core_->code())); }
  Real48 AdcCountsToVolts(const Real48& counts) override { return Real48::FromValueOrZero(SimAdcVolts(counts.Value())); }

 private:
  std::shared_ptr<SimulatedCore> core_;
};

class SimulatedDac final : public DacDriver {
 public:
  explicit SimulatedDac(std::shared_ptr<SimulatedCore> core) : core_(std::move(core)) {}

  bool DacPresent() override { return core_->Present(SimModule::Dac); }
  std::string DacIdent() override { return "Simulated DAC"; }
  void DacSetUser(std::string_view user) override { core_->SetUser(SimModule::Dac, user); }
  std::string DacUser() override { return core_->User(SimModule::Dac); }
  void DacSelectRangeFor(const Real48& volts) override {
    core_->SetDacRange(SimDacRangeFor(static_cast<double>(volts.Value())));
  }
  void DacSelectRange(std::uint8_t range) override { core_->SetDacRange(range); }
  std::uint8_t DacRange() override { return core_->dacRange(); }
  void DacSetOutput(const Real48& volts) override { core_->SetDacOutput(static_cast<double>(volts.Value())); }
  std::string DacRangeText(const Real48& volts) override {
    return DacName(SimDacRangeFor(static_cast<double>(volts.Value())));
  }
  std::uint8_t DacFirstRange() override { return 0; }
  std::uint8_t DacLastRange() override { return kDacRanges - 1; }
  std::string DacRangeName(std::uint8_t range) override { return DacName(range); }
  Real48 DacRangeSpan(std::uint8_t range) override {
    return range < kDacRanges ? Real48::FromValueOrZero(kSimDacSpans[range]) : Real48{};
  }

 private:
  std::shared_ptr<SimulatedCore> core_;
};

class SimulatedOmbr final : public OmbrDriver {
 public:
  explicit SimulatedOmbr(std::shared_ptr<SimulatedCore> core) : core_(std::move(core)) {}

  bool OmbrPresent() override { return core_->Present(SimModule::Ombr); }
  std::string OmbrIdent() override { return "Simulated OMBR"; }
  void OmbrSetUser(std::string_view user) override { core_->SetUser(SimModule::Ombr, user); }
  std::string OmbrUser() override { return core_->User(SimModule::Ombr); }
  bool OmbrSupportsElectrodes(std::uint8_t count) override {
    const SimulatorState state = core_->Read();
    return std::find(state.supportedElectrodes.begin(), state.supportedElectrodes.end(), count) !=
           state.supportedElectrodes.end();
  }
  // Recorded for quellaris-sim to show; the dummy cell behaves the same with any connection.
  void OmbrSetElectrodes(std::uint8_t count) override {
    core_->Update([count](SimulatorState& s) { s.electrodes = count; });
  }
  void OmbrSelectRangeFor(const Real48& amperes) override {
    core_->SetCurrentRange(SimCurrentRangeFor(static_cast<double>(amperes.Value())));
  }
  void OmbrSelectRange(std::uint8_t range) override { core_->SetCurrentRange(range); }
  std::uint8_t OmbrRange() override { return core_->currentRange(); }
  Real48 OmbrRangeFactor() override {
    return Real48::FromValueOrZero(CurrentSpan(core_->currentRange()) / static_cast<long double>(kSimMonitorVoltsAtFullScale));
  }
  void OmbrDisconnect() override { core_->Disconnect(); }
  // The relays of the simulated potentiostat need no preparation.
  void OmbrPrepare() override {}
  void OmbrConnect() override { core_->Connect(); }
  std::string OmbrRangeText(const Real48& amperes) override {
    return CurrentName(SimCurrentRangeFor(static_cast<double>(amperes.Value())));
  }
  std::uint8_t OmbrFirstRange() override { return 0; }
  std::uint8_t OmbrLastRange() override { return kCurrentRanges - 1; }
  std::string OmbrRangeName(std::uint8_t range) override { return CurrentName(range); }
  Real48 OmbrRangeSpan(std::uint8_t range) override { return Real48::FromValueOrZero(CurrentSpan(range)); }
  Real48 OmbrPotentialLimit() override { return Real48::FromValueOrZero(kSimPotentialLimit); }

 private:
  std::shared_ptr<SimulatedCore> core_;
};

class SimulatedClaimLock final : public ClaimLock {
 public:
  explicit SimulatedClaimLock(std::shared_ptr<SimulatedCore> core) : core_(std::move(core)) {}
  Result<Done, std::string> Hold() override { return core_->Hold(); }
  Result<Done, std::string> Commit() override { return core_->Commit(); }
  void Abandon() override { core_->Abandon(); }

 private:
  std::shared_ptr<SimulatedCore> core_;
};

Instrument Assemble(std::optional<StateStore> store, std::string absentReason, const DummyCell& cell) {
  auto core = std::make_shared<SimulatedCore>(std::move(store), std::move(absentReason), cell);
  Instrument instrument;
  instrument.claimLock = std::make_unique<SimulatedClaimLock>(core);
  instrument.timer = std::make_unique<SimulatedTimer>(core);
  instrument.adc = std::make_unique<SimulatedAdc>(core);
  instrument.dac = std::make_unique<SimulatedDac>(core);
  instrument.ombr = std::make_unique<SimulatedOmbr>(core);
  return instrument;
}

}  // namespace

std::uint8_t SimDacRangeFor(double volts) {
  const double magnitude = std::fabs(volts);
  for (std::uint8_t r = 0; r < kDacRanges; ++r) {
    if (magnitude <= kSimDacSpans[r] * kBoundSlack) return r;
  }
  return kDacRanges - 1;
}

std::uint8_t SimCurrentRangeFor(double amperes) {
  const double magnitude = std::fabs(amperes);
  for (std::uint8_t r = 0; r < kCurrentRanges; ++r) {
    if (magnitude <= kSimCurrentSpans[r] * kBoundSlack) return r;
  }
  return kCurrentRanges - 1;
}

std::uint16_t SimAdcCode(double volts) {
  constexpr double codesPerVolt = kSimAdcTopCode / (2 * kSimAdcHalfSpan);
  const double x = (volts + kSimAdcHalfSpan) * codesPerVolt;
  if (!(x > 0)) return 0;
  if (x >= kSimAdcTopCode) return kSimAdcTopCode;
  return static_cast<std::uint16_t>(x + 0.5);  // x is positive here, so this rounds half away from zero
}

long double SimAdcVolts(long double counts) {
  return counts * (2 * static_cast<long double>(kSimAdcHalfSpan)) / kSimAdcTopCode - kSimAdcHalfSpan;
}

Instrument MakeSimulatedInstrument(const StateStore& store, const DummyCell& cell) {
  return Assemble(store, std::string(), cell);
}

Instrument MakeAbsentInstrument(std::string reason) { return Assemble(std::nullopt, std::move(reason), DummyCell{}); }

}  // namespace quellaris
