#include "measure/parameter_rules.h"

#include "instrument/adc_driver.h"
#include "instrument/dac_driver.h"
#include "instrument/ombr_driver.h"
#include "settings/format_fixed.h"
#include "settings/method_table.h"

namespace quellaris {

namespace {

// Field texts reach the records cut to what a record text holds.
std::string_view Field(const std::string& text) { return std::string_view(text).substr(0, kParameterFieldLimit); }

// The value of a plain number field: no number reads as 0, which every caller then refuses.
long double PlainNumberOrZero(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return ParseNumber(text).value_or(0.0L);
}

}  // namespace

HardwareQuery HardwareQueryFor(std::uint8_t adcInput, const Real48& potentialSetpoint, const AxisRange& currentAxis) {
  HardwareQuery query;
  query.adcInput = adcInput;
  query.adcLevel = *Real48::FromValue(2.0L);
  // The setpoint is within +-15 V and the magnitude a Real48, so neither result can overflow.
  query.dacVolts = Real48::FromValueOrZero(potentialSetpoint.Value() * 1.1L);
  query.ombrAmperes = Real48::FromValueOrZero(currentAxis.magnitude.Value() / 2.0L);
  return query;
}

HardwareTexts ReadHardwareTexts(AdcDriver& adc, DacDriver& dac, OmbrDriver& ombr, const HardwareQuery& query) {
  return HardwareTexts{
      .adcInput = adc.AdcInputName(query.adcInput),
      .adcRange = adc.AdcRangeText(query.adcInput, query.adcLevel),
      .dacRange = dac.DacRangeText(query.dacVolts),
      .ombrRange = ombr.OmbrRangeText(query.ombrAmperes),
  };
}

ParameterValues ParameterValuesFor(const MethodRecord& method, std::uint8_t electrodeCount,
                                   const HardwareTexts& hardware) {
  return ParameterValues{
      .timeMinText = method.timeMinText.str(),
      .timeMaxText = method.timeMaxText.str(),
      .currentMinText = method.currentMinText.str(),
      .currentMaxText = method.currentMaxText.str(),
      .potentialText = method.potentialText.str(),
      .periodText = PeriodFieldText(method.period),
      .electrodesText = std::to_string(electrodeCount),
      .hardware = hardware,
  };
}

ParameterOutcome ApplyParameters(const ParameterValues& values, const ParameterState& current,
                                 const std::function<bool(std::uint8_t)>& supportsElectrodes) {
  ParameterOutcome outcome{current, {}};
  ParameterState& s = outcome.state;
  std::vector<Message>& messages = outcome.messages;

  const std::string_view timeMin = Field(values.timeMinText);
  const std::string_view timeMax = Field(values.timeMaxText);
  if (auto axis = ParseTimeAxis(timeMin, timeMax)) {
    s.timeAxis = *axis;
    s.method.timeMinText.Set(timeMin);
    s.method.timeMaxText.Set(timeMax);
  } else {
    messages.push_back(Message::InvalidTime);
  }

  const std::string_view currentMin = Field(values.currentMinText);
  const std::string_view currentMax = Field(values.currentMaxText);
  if (auto axis = ParseCurrentAxis(currentMin, currentMax)) {
    s.currentAxis = *axis;
    s.method.currentMinText.Set(currentMin);
    s.method.currentMaxText.Set(currentMax);
  } else {
    messages.push_back(Message::InvalidCurrent);
  }

  const std::string_view potential = Field(values.potentialText);
  if (const auto volts = ParsePotential(potential)) {
    s.potentialSetpoint = *volts;
    s.method.potentialText.Set(potential);
  } else {
    messages.push_back(Message::InvalidPotential);
  }

  if (const auto period = PeriodFromMillisecondsText(Field(values.periodText))) {
    s.method.period = *period;
  } else {
    messages.push_back(Message::InvalidPeriod);
  }

  if (TooManyPoints(s.timeAxis, s.method.period)) messages.push_back(Message::TooManyPoints);

  // The count is a byte: only the low 8 bits of the typed number are asked about (300 asks for 44).
  const long typed = ParseWholeNumber(Field(values.electrodesText)).value_or(0);
  const auto count = static_cast<std::uint8_t>(static_cast<unsigned long>(typed) & 0xFFu);
  if (supportsElectrodes && supportsElectrodes(count)) {
    s.electrodeCount = count;
  } else {
    messages.push_back(Message::ElectrodeError);
  }
  return outcome;
}

std::optional<Real48> PeriodFromMillisecondsText(std::string_view text) {
  const long double milliseconds = PlainNumberOrZero(text);
  if (!(milliseconds > 0)) return std::nullopt;
  // A number this small still reads as positive, but its thousandth would be stored as a zero
  // period, and every later division by the period relies on it never being zero.
  const auto seconds = Real48::FromValue(milliseconds / 1000.0L);
  if (!seconds || seconds->IsZero()) return std::nullopt;
  return seconds;
}

bool PeriodTooShortToPace(const Real48& period) {
  return period.Value() < Real48::FromValueOrZero(kShortestRunPeriod).Value();
}

bool TooManyPoints(const AxisRange& timeAxis, const Real48& period) {
  const long double time = timeAxis.maximum.Value();
  const long double seconds = period.Value();
  if (!(seconds > 0)) return time > 0;
  return time / seconds > kMaxRunPoints;
}

std::string PeriodFieldText(const Real48& period) { return FormatFixed(period.Value() * 1000.0L, 0, 2); }

std::string PeriodDialogText(const Real48& period) {
  const long double seconds = period.Value();
  return FormatFixed(seconds * 1000.0L, 0, seconds < 0.01L ? 1 : 0);
}

}  // namespace quellaris
