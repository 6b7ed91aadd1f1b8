/*
 * Computes the current through a simulated cell at a given potential and time. A dummy cell adds a
 * steady resistive part, a charging spike that dies away exponentially and a diffusion part that
 * falls with the square root of time; a resistor follows Ohm's law and an open cell carries
 * nothing. DummyCellParts works everything out for one instant, while CellTransient computes the
 * time-independent factors once so that At stays cheap over many instants. Both hold the same
 * formula, so a change to one must be made in the other.
 */
#include "instrument/simulated/cell_model.h"

#include <cmath>

namespace quellaris {

namespace {

// The time constant in seconds, from the two resistances in parallel: 1000 and 9000 ohms give 900
// ohms, and with 1e-6 farads that is 0.9 ms.
double Tau(const DummyCell& cell) {
  const double parallel = cell.seriesOhms * cell.transferOhms / (cell.seriesOhms + cell.transferOhms);
  return cell.doubleLayerFarads * parallel;
}

// exp(-57.6) is 1e-25: the capacitive term is gone for any range the instrument has.
constexpr double kSpikeLifetimes = 57.6;

}  // namespace

// An S-shaped share between 0 and 1, exactly one half when volts equals formalVolts.
double DiffusionShare(const DummyCell& cell, double volts) {
  const double perVolt = cell.electrons * kFaraday / (kGasConstant * cell.kelvin);
  return 1.0 / (1.0 + std::exp(-(volts - cell.formalVolts) * perVolt));
}

CellCurrentParts DummyCellParts(const DummyCell& cell, double seconds, double volts) {
  CellCurrentParts parts;
  if (seconds < 0) return parts;
  parts.transfer = volts / (cell.seriesOhms + cell.transferOhms);
  // At time 0 the exponential is 1, so transfer and charging add up to volts / seriesOhms, the
  // current with the series resistance alone.
  parts.charging = (volts / cell.seriesOhms - parts.transfer) * std::exp(-seconds / Tau(cell));
  parts.diffusion = DiffusionShare(cell, volts) *
                    (cell.cottrellAmpsRootSeconds / std::sqrt(seconds + cell.onsetSeconds) + cell.steadyAmps);
  return parts;
}

double DummyCellCurrent(const DummyCell& cell, double seconds, double volts) {
  return DummyCellParts(cell, seconds, volts).Total();
}

double CellCurrent(SimCell kind, const DummyCell& cell, double resistorOhms, double seconds, double volts) {
  switch (kind) {
    case SimCell::Dummy:
      return DummyCellCurrent(cell, seconds, volts);
    case SimCell::Resistor:
      return volts / resistorOhms;
    case SimCell::Open:
      break;
  }
  return 0.0;
}

CellTransient::CellTransient(SimCell kind, const DummyCell& cell, double resistorOhms, double volts) {
  switch (kind) {
    case SimCell::Dummy: {
      timed_ = true;
      const double transfer = volts / (cell.seriesOhms + cell.transferOhms);
      const double share = DiffusionShare(cell, volts);
      constant_ = transfer + share * cell.steadyAmps;
      spike_ = volts / cell.seriesOhms - transfer;
      const double tau = Tau(cell);
      inverseTau_ = 1.0 / tau;
      // With a tau of 0.9 ms the spike is dropped from 51.84 ms on.
      spikeEnd_ = kSpikeLifetimes * tau;
      cottrell_ = share * cell.cottrellAmpsRootSeconds;
      onset_ = cell.onsetSeconds;
      break;
    }
    case SimCell::Resistor:
      constant_ = volts / resistorOhms;
      break;
    case SimCell::Open:
      break;
  }
}

double CellTransient::At(double seconds) const {
  if (!timed_) return constant_;
  // Matches DummyCellParts, which gives no current before time 0. Cells without a time course have
  // already returned their constant, whatever the time.
  if (seconds < 0) return 0.0;
  double current = constant_ + cottrell_ / std::sqrt(seconds + onset_);
  // exp is the dearer half of evaluating the cell; past the spike it would only add zero.
  if (seconds < spikeEnd_) current += spike_ * std::exp(-seconds * inverseTau_);
  return current;
}

}  // namespace quellaris
