// The texts of the calibration procedures: their number boxes, resistor suggestions and messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quellaris {

// How many characters of a box the procedures read: the zero and gain boxes, the measured
// potential and the reference resistor.
inline constexpr std::size_t kCalibrationValueChars = 19;
inline constexpr std::size_t kMeasuredPotentialChars = 20;
inline constexpr std::size_t kResistorChars = 20;

// A zero or a gain as the boxes show it: six decimals, "0.000000", "1.000000".
std::string CalibrationValueText(long double value);

// The resistor that carries a range's full-scale current at 1 V, as the current calibration
// suggests it: "1.00 M", "100 k", "100 ohm", "4.70 k". Empty for a full scale of zero or less.
std::string SuggestedResistorText(long double fullScaleAmperes);

// What a procedure tells its user; each calibration dialog shows it in its own warning box.
enum class CalibrationProblem {
  None,
  InvalidPotential,   // the measured potential is not a number, or 0 in the range step
  ResistanceError,    // the resistor text does not read as a resistance
  ResistanceLow,      // below 0.67 times the resistor the range needs
  ResistanceHigh,     // above 1.5 times
  ReferenceResistor,  // the full-scale reading is outside 0.6..1.7 V: the gain is kept
};
const char* CalibrationProblemText(CalibrationProblem problem);

inline constexpr const char* kPotentialCalibrationTitle = "Potential calibration";
inline constexpr const char* kCurrentCalibrationTitle = "Current calibration";
inline constexpr const char* kSaveCalibrationQuestion = "Save the calibration file OMBR.CAL?";
// The dialogs' caption, and the headings while they work.
inline constexpr const char* kCalibrationCaption = "Potentiostat";
inline constexpr const char* kPotentialProcessing = "Processing...";
inline constexpr const char* kCurrentProcessing = "Processing ...";

}  // namespace quellaris
