#include "instrument/device_modules.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "instrument/driver_text.h"

namespace quellaris {

namespace {

// What the four views share: the device, its ranges and what has been selected on it.
struct DeviceView {
  DeviceRun& device;
  InstrumentIdentity identity;
  DeviceFailure& failure;
  DeviceLimits limits;
  std::size_t voltageRange = 0;
  std::size_t currentRange = 0;
  long double lastReading = 0;  // amperes

  template <class T>
  bool Check(const Result<T, InstrumentError>& done) {
    if (!done.ok() && !failure.first) failure.first = done.error();
    return done.ok();
  }
  bool lost() const { return failure.first.has_value(); }
  long double CurrentSpan() const {
    return currentRange < limits.currentRanges.size() ? limits.currentRanges[currentRange] : 1.0L;
  }
  // The device's own words, cut as every driver text is.
  std::string Ident() const {
    std::string text = identity.model;
    if (!identity.variant.empty()) text += " " + identity.variant;
    if (!identity.firmware.empty()) text += " " + identity.firmware;
    return DriverText(text);
  }
};

std::string SpanName(long double span, const char* unit) {
  // Whole numbers in the unit that keeps them whole, as the drivers' range names (Windows-1252):
  // "\xB1" "1 V", "\xB1" "100 uA", "\xB1" "60 nA".
  long double value = span;
  const char* prefix = "";
  if (span < 1e-6L) {
    value = span * 1e9L;
    prefix = "n";
  } else if (span < 1e-3L) {
    value = span * 1e6L;
    prefix = "u";
  } else if (span < 1.0L) {
    value = span * 1e3L;
    prefix = "m";
  }
  return "\xB1" + std::to_string(static_cast<long long>(std::llround(value))) + " " + prefix + unit;
}

std::uint8_t LastIndex(const std::vector<long double>& spans) {
  return spans.empty() ? 0 : static_cast<std::uint8_t>(spans.size() - 1);
}

class ViewTimer final : public TimerDriver {
 public:
  explicit ViewTimer(std::shared_ptr<DeviceView> view) : view_(std::move(view)) {}
  bool TimerPresent() override { return !view_->lost(); }
  std::string TimerIdent() override { return "host clock"; }
  std::uint8_t TimerAllocate() override { return 1; }
  void TimerAssignUser(std::uint8_t, std::string_view) override {}
  void TimerConfigure(const Real48&) override {}
  void TimerDuration(std::uint8_t, const Real48&) override {}
  void TimerClear(std::uint8_t) override { begin_ = std::chrono::steady_clock::now(); }
  void TimerBegin(std::uint8_t) override { begin_ = std::chrono::steady_clock::now(); }
  Real48 TimerElapsed(std::uint8_t) override {
    const std::chrono::duration<long double> elapsed = std::chrono::steady_clock::now() - begin_;
    return Real48::FromValueOrZero(elapsed.count());
  }

 private:
  std::shared_ptr<DeviceView> view_;
  std::chrono::steady_clock::time_point begin_ = std::chrono::steady_clock::now();
};

// Full-scale current reads 1 V; the codes span twice that either way, as the device's converter
// holds its range and no more.
constexpr std::uint16_t kViewTopCode = 65535;

class ViewAdc final : public AdcDriver {
 public:
  explicit ViewAdc(std::shared_ptr<DeviceView> view) : view_(std::move(view)) {}
  bool AdcPresent() override { return !view_->lost(); }
  std::string AdcIdent() override { return view_->Ident(); }
  void AdcSetUser(std::string_view) override {}
  std::string AdcUser() override { return {}; }
  std::uint8_t AdcFirstInput() override { return 1; }
  std::uint8_t AdcLastInput() override { return 1; }
  std::string AdcInputName(std::uint8_t) override { return "cell current"; }
  void AdcSetInput(std::uint8_t, const Real48&) override {}
  std::string AdcRangeText(std::uint8_t, const Real48&) override { return "\xB1" "1 V"; }
  void AdcInit() override {}
  void AdcTrigger() override {
    if (view_->lost()) return;
    auto reading = view_->device.ReadCurrent();
    if (view_->Check(reading)) view_->lastReading = *reading;
  }
  std::uint16_t AdcReadCounts() override {
    const long double volts = std::clamp(Volts(), -1.0L, 1.0L);
    return static_cast<std::uint16_t>(std::lround((volts + 1.0L) / 2.0L * kViewTopCode));
  }
  std::uint16_t AdcTopCode() override { return kViewTopCode; }
  Real48 AdcReadVolts() override { return Real48::FromValueOrZero(Volts()); }
  Real48 AdcCountsToVolts(const Real48& counts) override {
    return Real48::FromValueOrZero(counts.Value() / kViewTopCode * 2.0L - 1.0L);
  }

 private:
  long double Volts() const { return view_->lastReading / view_->CurrentSpan(); }
  std::shared_ptr<DeviceView> view_;
};

class ViewDac final : public DacDriver {
 public:
  explicit ViewDac(std::shared_ptr<DeviceView> view) : view_(std::move(view)) {}
  bool DacPresent() override { return !view_->lost(); }
  std::string DacIdent() override { return view_->Ident(); }
  void DacSetUser(std::string_view) override {}
  std::string DacUser() override { return {}; }
  void DacSelectRangeFor(const Real48& volts) override {
    const auto& spans = view_->limits.voltageRanges;
    view_->voltageRange = 0;
    while (view_->voltageRange + 1 < spans.size() && spans[view_->voltageRange] < std::fabs(volts.Value())) {
      ++view_->voltageRange;
    }
  }
  void DacSelectRange(std::uint8_t range) override {
    if (range < view_->limits.voltageRanges.size()) view_->voltageRange = range;
  }
  std::uint8_t DacRange() override { return static_cast<std::uint8_t>(view_->voltageRange); }
  void DacSetOutput(const Real48& volts) override {
    if (!view_->lost()) view_->Check(view_->device.SetOutput(view_->voltageRange, volts.Value()));
  }
  std::string DacRangeText(const Real48& volts) override {
    DacSelectRangeFor(volts);
    return DacRangeName(DacRange());
  }
  std::uint8_t DacFirstRange() override { return 0; }
  std::uint8_t DacLastRange() override { return LastIndex(view_->limits.voltageRanges); }
  std::string DacRangeName(std::uint8_t range) override {
    const auto& spans = view_->limits.voltageRanges;
    return range < spans.size() ? SpanName(spans[range], "V") : std::string();
  }
  Real48 DacRangeSpan(std::uint8_t range) override {
    const auto& spans = view_->limits.voltageRanges;
    return Real48::FromValueOrZero(range < spans.size() ? spans[range] : 0.0L);
  }

 private:
  std::shared_ptr<DeviceView> view_;
};

class ViewOmbr final : public OmbrDriver {
 public:
  explicit ViewOmbr(std::shared_ptr<DeviceView> view) : view_(std::move(view)) {}
  bool OmbrPresent() override { return !view_->lost(); }
  std::string OmbrIdent() override { return view_->Ident(); }
  void OmbrSetUser(std::string_view) override {}
  std::string OmbrUser() override { return {}; }
  // A three-electrode potentiostat; two electrodes are the counter and reference joined at the cell.
  bool OmbrSupportsElectrodes(std::uint8_t count) override { return count == 2 || count == 3; }
  void OmbrSetElectrodes(std::uint8_t) override {}
  void OmbrSelectRangeFor(const Real48& amperes) override {
    const auto& spans = view_->limits.currentRanges;
    std::uint8_t range = 0;
    while (range + 1u < spans.size() && spans[range] < std::fabs(amperes.Value())) ++range;
    OmbrSelectRange(range);
  }
  void OmbrSelectRange(std::uint8_t range) override {
    if (range >= view_->limits.currentRanges.size() || view_->lost()) return;
    if (view_->Check(view_->device.SetCurrentRange(range))) view_->currentRange = range;
  }
  std::uint8_t OmbrRange() override { return static_cast<std::uint8_t>(view_->currentRange); }
  Real48 OmbrRangeFactor() override { return Real48::FromValueOrZero(view_->CurrentSpan()); }
  void OmbrDisconnect() override {
    if (!view_->lost()) view_->Check(view_->device.ConnectCell(false));
  }
  void OmbrPrepare() override {}
  void OmbrConnect() override {
    if (!view_->lost()) view_->Check(view_->device.ConnectCell(true));
  }
  std::string OmbrRangeText(const Real48& amperes) override {
    OmbrSelectRangeFor(amperes);
    return OmbrRangeName(OmbrRange());
  }
  std::uint8_t OmbrFirstRange() override { return 0; }
  std::uint8_t OmbrLastRange() override { return LastIndex(view_->limits.currentRanges); }
  std::string OmbrRangeName(std::uint8_t range) override {
    const auto& spans = view_->limits.currentRanges;
    return range < spans.size() ? SpanName(spans[range], "A") : std::string();
  }
  Real48 OmbrRangeSpan(std::uint8_t range) override {
    const auto& spans = view_->limits.currentRanges;
    return Real48::FromValueOrZero(range < spans.size() ? spans[range] : 0.0L);
  }
  // Every voltage range may be calibrated.
  Real48 OmbrPotentialLimit() override {
    const auto& spans = view_->limits.voltageRanges;
    return Real48::FromValueOrZero(spans.empty() ? 0.0L : spans.back() * 2.0L);
  }

 private:
  std::shared_ptr<DeviceView> view_;
};

}  // namespace

Instrument MakeDeviceModules(DeviceRun& device, const InstrumentIdentity& identity, DeviceFailure& failure) {
  auto view = std::make_shared<DeviceView>(DeviceView{device, identity, failure, device.Limits()});
  Instrument modules;
  modules.timer = std::make_unique<ViewTimer>(view);
  modules.adc = std::make_unique<ViewAdc>(view);
  modules.dac = std::make_unique<ViewDac>(view);
  modules.ombr = std::make_unique<ViewOmbr>(view);
  return modules;
}

}  // namespace quellaris
