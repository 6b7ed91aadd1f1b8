// ModulePotentiostat: a host-paced instrument of four driver modules behind the instrument-level interface.
#pragma once

#include <cstdint>
#include <string>

#include "instrument/instrument.h"
#include "instrument/potentiostat.h"

namespace quellaris {

// The run's own loop drives `modules()` conversion by conversion, on the timer channel that `Open`
// took; everything else (claims, release) goes through the interface. The simulated instrument
// is one of these.
class ModulePotentiostat final : public Potentiostat {
 public:
  // `identity` names the family and model; its firmware and variant fields stay as given.
  ModulePotentiostat(Instrument&& modules, InstrumentIdentity identity);
  // Drives modules that the caller keeps, and that outlive this object.
  ModulePotentiostat(Instrument& borrowed, InstrumentIdentity identity);
  ~ModulePotentiostat() override;
  ModulePotentiostat(const ModulePotentiostat&) = delete;
  ModulePotentiostat& operator=(const ModulePotentiostat&) = delete;

  // The identity given, its device id the four modules' idents; SystemNotReady at the first module
  // that does not answer.
  Result<InstrumentIdentity, InstrumentError> Identify() override;
  Result<Done, InstrumentError> Open() override;
  void Release() override;
  // The module instrument paces any period its timer can; the run's own rule for short periods
  // stands above it.
  std::optional<std::string> PeriodProblem(long double seconds) const override;
  // As its potentiostat module says; an absent module supports none.
  bool SupportsElectrodes(std::uint8_t count) override {
    return modules_->ombr->OmbrPresent() && modules_->ombr->OmbrSupportsElectrodes(count);
  }
  ModulePotentiostat* Modules() override { return this; }

  Instrument& modules() { return *modules_; }
  // The channel held while open; 0 when not open.
  std::uint8_t timerChannel() const { return timerChannel_; }
  bool isOpen() const { return open_; }

 private:
  Instrument owned_;
  Instrument* modules_;
  InstrumentIdentity identity_;
  std::uint8_t timerChannel_ = 0;
  bool open_ = false;
};

}  // namespace quellaris
