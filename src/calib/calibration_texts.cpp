#include "calib/calibration_texts.h"

#include "settings/format_fixed.h"

namespace quellaris {

std::string CalibrationValueText(long double value) { return FormatFixed(value, 0, 6); }

std::string SuggestedResistorText(long double fullScaleAmperes) {
  if (!(fullScaleAmperes > 0)) return {};
  const long double ohms = 1.0L / fullScaleAmperes;
  // A full scale comes as a Real48, a few units in the twelfth digit off its decimal value: 1 uA
  // must suggest "1.00 M", not "1000 k", so the unit and the decimals are chosen with that slack.
  constexpr long double kSlack = 1 + 1e-9L;
  struct Unit {
    long double factor;
    const char* text;
  };
  static constexpr Unit kUnits[] = {{1e9L, " G"}, {1e6L, " M"}, {1e3L, " k"}, {1.0L, " ohm"}};
  const Unit* unit = &kUnits[3];
  for (const Unit& candidate : kUnits) {
    if (candidate.factor <= ohms * kSlack) {
      unit = &candidate;
      break;
    }
  }
  const long double scaled = ohms / unit->factor;
  const int decimals = scaled * kSlack < 10 ? 2 : scaled * kSlack < 100 ? 1 : 0;
  return FormatFixed(scaled, 0, decimals) + unit->text;
}

const char* CalibrationProblemText(CalibrationProblem problem) {
  switch (problem) {
    case CalibrationProblem::None: return "";
    case CalibrationProblem::InvalidPotential: return "Invalid value of potential";
    case CalibrationProblem::ResistanceError: return "Resistance value error";
    case CalibrationProblem::ResistanceLow: return "Resistance value to low";
    case CalibrationProblem::ResistanceHigh: return "Resistance value to high";
    case CalibrationProblem::ReferenceResistor: return "Reference resistor error";
  }
  return "";
}

}  // namespace quellaris
