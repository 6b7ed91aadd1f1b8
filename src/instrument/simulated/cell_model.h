// CellModel: the current through the simulated cell as a pure function of time and potential.
#pragma once

#include "instrument/simulated/simulator_state.h"
#include "platform/physical_constants.h"

namespace quellaris {

// The dummy cell: a series resistance Rs in front of a double-layer capacitance Cdl with a
// charge-transfer resistance Rct in parallel, plus a diffusion-limited faradaic current that
// switches on around a formal potential E0. With E the potential at the electrodes (volts), stepped
// from rest at t = 0 and held, and t in seconds:
//
//   I(t) = E/(Rs+Rct) + (E/Rs - E/(Rs+Rct)) * exp(-t/tau) + f(E) * (K/sqrt(t + t1) + Iss)
//   tau  = Cdl * Rs*Rct/(Rs+Rct)
//   f(E) = 1 / (1 + exp(-(E - E0) * n*F/(R*T)))
//
// The first two terms are the exact step response of the Rs + (Cdl || Rct) network: E/Rs flows at
// the instant of the step, the capacitor charges with the time constant tau, and E/(Rs+Rct) is left.
// The third is a Cottrell decay (K/sqrt(t)) toward a steady current Iss, as a stirred or
// microelectrode cell gives, scaled by the fraction f(E) of the redox couple that the potential
// drives (Nernst: 1/2 at E0, nearly 1 well above it, nearly 0 well below). t1 keeps it finite at
// t = 0: the diffusion layer starts with a finite thickness instead of none.
//
// Defaults: Rs = 1 kOhm, Cdl = 1 uF (so tau = 0.999 ms), Rct = 1 MOhm, E0 = 50 mV, n = 1,
// T = 298.15 K (nF/RT = 38.92 per volt), K = 0.45 uA*s^(1/2), Iss = 0.125 uA, t1 = 1 ms.
// At E = 100 mV: f = 0.875, a spike of 113 uA at t = 0 whose capacitive part has fallen below
// 1 % of it after 5 ms, 1.45 uA at 0.1 s, 0.60 uA at 1 s, 0.33 uA at 10 s, 0.25 uA at 100 s,
// tending to 0.209 uA (0.100 uA through Rct plus 0.109 uA of steady faradaic current).
// Below E0 the faradaic part fades: at -200 mV nearly only the -0.2 uA through Rct is left.
struct DummyCell {
  double seriesOhms = 1e3;             // Rs
  double doubleLayerFarads = 1e-6;     // Cdl
  double transferOhms = 1e6;           // Rct
  double formalVolts = 0.05;           // E0
  double electrons = 1;                // n
  double kelvin = 298.15;              // T
  double cottrellAmpsRootSeconds = 0.45e-6;  // K
  double steadyAmps = 0.125e-6;        // Iss
  double onsetSeconds = 1e-3;          // t1
};

// The terms of I(t) apart, in amperes, so each can be looked at on its own.
struct CellCurrentParts {
  double transfer = 0;   // E/(Rs+Rct)
  double charging = 0;   // the decaying capacitive term
  double diffusion = 0;  // f(E) * (K/sqrt(t + t1) + Iss)
  double Total() const { return transfer + charging + diffusion; }
};

// f(E): the share of the faradaic current the potential drives, 0..1.
double DiffusionShare(const DummyCell& cell, double volts);
// Before the step (t < 0) the cell is at rest and carries nothing.
CellCurrentParts DummyCellParts(const DummyCell& cell, double seconds, double volts);
double DummyCellCurrent(const DummyCell& cell, double seconds, double volts);

// The current of the chosen cell: the dummy cell, a plain resistor (I = E/R, at any time) or an
// open circuit (I = 0).
double CellCurrent(SimCell kind, const DummyCell& cell, double resistorOhms, double seconds, double volts);

// The cell held at one potential, with everything that does not depend on time worked out once, so
// that one conversion costs a few nanoseconds. At(t) equals CellCurrent(kind, cell, R, t, volts).
class CellTransient {
 public:
  CellTransient() = default;  // an open circuit
  CellTransient(SimCell kind, const DummyCell& cell, double resistorOhms, double volts);

  double At(double seconds) const;
  // False when the current does not change with time, so no clock needs reading.
  bool dependsOnTime() const { return timed_; }

 private:
  bool timed_ = false;
  double constant_ = 0;   // amperes that flow at every t >= 0
  double spike_ = 0;      // amplitude of the capacitive term
  double inverseTau_ = 0;
  double spikeEnd_ = 0;   // beyond this many seconds the capacitive term is below 1e-25 of itself
  double cottrell_ = 0;   // f(E) * K
  double onset_ = 0;
};

}  // namespace quellaris
