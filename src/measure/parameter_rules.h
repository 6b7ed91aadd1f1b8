// The rules of the measurement parameter dialogs: field texts, the period texts and applying OK.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message_catalogue.h"
#include "settings/method_record.h"
#include "settings/quantity.h"
#include "settings/real48.h"

namespace quellaris {

class AdcDriver;
class DacDriver;
class OmbrDriver;

// A run stops at sample index 16000; more planned points than this earn a warning.
inline constexpr long double kMaxRunPoints = 16000.0L;

// The shortest period a run is paced at: 0.1 ms. Below it the samples cannot be taken at their
// times: under real-time scheduling the loop must give the CPU back between samples, and a sleep
// with its wake-up needs some 60 us between two of them (measure/pacing.h); without it, one
// interruption of the spinning thread (a few tens of microseconds on a busy machine) makes
// samples late. It is also the finest period the PERIOD_MS dialog shows (one decimal of a
// millisecond). A period of 0.1 ms is accepted.
inline constexpr long double kShortestRunPeriod = 1e-4L;

// Every field of the parameter dialogs holds at most 20 characters, as the record texts do.
inline constexpr std::size_t kParameterFieldLimit = 20;

// The read-only hardware lines of PARAMETERS, as the drivers word them (Windows-1252 bytes).
struct HardwareTexts {
  std::string adcInput;
  std::string adcRange;
  std::string dacRange;
  std::string ombrRange;

  friend bool operator==(const HardwareTexts&, const HardwareTexts&) = default;
};

// The arguments the next run would pass to the range operations, so the dialog shows the ranges
// that run selects with the values in force now.
struct HardwareQuery {
  std::uint8_t adcInput = 0;
  Real48 adcLevel;     // always 2.0
  Real48 dacVolts;     // the setpoint with 10 % headroom
  Real48 ombrAmperes;  // half the largest current of the current axis

  friend bool operator==(const HardwareQuery&, const HardwareQuery&) = default;
};
HardwareQuery HardwareQueryFor(std::uint8_t adcInput, const Real48& potentialSetpoint, const AxisRange& currentAxis);

// Asks the drivers for the four texts. Only text operations: the instrument need not be open.
HardwareTexts ReadHardwareTexts(AdcDriver& adc, DacDriver& dac, OmbrDriver& ombr, const HardwareQuery& query);

// The texts of the PARAMETERS fields 101..111, all as record bytes (Windows-1252).
struct ParameterValues {
  std::string timeMinText;     // 101
  std::string timeMaxText;     // 102
  std::string currentMinText;  // 103
  std::string currentMaxText;  // 104
  std::string potentialText;   // 105
  std::string periodText;      // 106, milliseconds
  std::string electrodesText;  // 107
  HardwareTexts hardware;      // 108..111, shown only

  friend bool operator==(const ParameterValues&, const ParameterValues&) = default;
};

// The fields as the dialog opens on this method and electrode count.
ParameterValues ParameterValuesFor(const MethodRecord& method, std::uint8_t electrodeCount,
                                   const HardwareTexts& hardware);

// What OK in PARAMETERS may change: the working method, the parsed axes and potential, and the
// electrode count of the display settings.
struct ParameterState {
  MethodRecord method;
  AxisRange timeAxis;
  AxisRange currentAxis;
  Real48 potentialSetpoint;  // volts
  std::uint8_t electrodeCount = 2;

  friend bool operator==(const ParameterState&, const ParameterState&) = default;
};

struct ParameterOutcome {
  ParameterState state;
  std::vector<Message> messages;  // to be shown in this order
};

// OK in PARAMETERS: time, current, potential, period, the points warning and the electrodes, each
// group on its own, so a bad text in one neither stops nor undoes the others. A failed group keeps
// its old values and adds its message (5, 6, 7, 10, 11); 9 is a warning that changes nothing.
// `supportsElectrodes` is the potentiostat's answer for a count (OmbrSupportsElectrodes). When the
// count changes, the window moves the check mark of the Options menu.
ParameterOutcome ApplyParameters(const ParameterValues& values, const ParameterState& current,
                                 const std::function<bool(std::uint8_t)>& supportsElectrodes);

// What OK in PARAMETERS would show for these fields, in order, without applying anything: the
// dialog asks it before it closes.
using ParameterCheck = std::function<std::vector<Message>(const ParameterValues&)>;

// A period typed in milliseconds: any leading blanks, then the number syntax of ParseNumber and
// nothing after it. Empty unless that number is greater than 0 (text that is no number counts as
// 0) and the period in seconds is still above 0 as a Real48.
std::optional<Real48> PeriodFromMillisecondsText(std::string_view text);

// Whether the period is shorter than kShortestRunPeriod (both as Real48s, so "0.1" ms typed is
// exactly the shortest).
bool PeriodTooShortToPace(const Real48& period);

// timeAxis.maximum / period > 16000. A zero period, which the dialogs never store, counts as too
// many points for any positive time instead of dividing by zero.
bool TooManyPoints(const AxisRange& timeAxis, const Real48& period);

// Field 106: the period in milliseconds with 2 decimals (0.01 s gives "10.00").
std::string PeriodFieldText(const Real48& period);

// The PERIOD_MS edit: whole milliseconds, or one decimal below 10 ms (12.6 ms gives "13", 0.5 ms
// gives "0.5").
std::string PeriodDialogText(const Real48& period);

}  // namespace quellaris
