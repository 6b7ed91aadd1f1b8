/*
 * Adapts four driver modules to the instrument-level interface, with all access going through one
 * pointer, whether the modules are owned or borrowed. Open keeps the claimed timer channel, which
 * Release needs to give the claim back.
 */
#include "instrument/module_potentiostat.h"

#include <utility>

namespace quellaris {

// The pointer targets this object's own member, so a memberwise copy would still point into the
// source object.
ModulePotentiostat::ModulePotentiostat(Instrument&& modules, InstrumentIdentity identity)
    : owned_(std::move(modules)), modules_(&owned_), identity_(std::move(identity)) {}

ModulePotentiostat::ModulePotentiostat(Instrument& borrowed, InstrumentIdentity identity)
    : modules_(&borrowed), identity_(std::move(identity)) {}

// Release still reaches through the module pointer here, so borrowed modules must be alive at this
// point.
ModulePotentiostat::~ModulePotentiostat() { Release(); }

Result<InstrumentIdentity, InstrumentError> ModulePotentiostat::Identify() {
  const std::pair<bool, const char*> presence[] = {
      {modules_->adc->AdcPresent(), "the ADC module does not answer"},
      {modules_->ombr->OmbrPresent(), "the OMBR module does not answer"},
      {modules_->dac->DacPresent(), "the DAC module does not answer"},
      {modules_->timer->TimerPresent(), "the timer module does not answer"},
  };
  // All four have been asked by now; with both ADC and DAC absent, only the ADC is reported.
  for (const auto& [present, missing] : presence) {
    if (!present) return Failure(InstrumentError{Message::SystemNotReady, missing});
  }
  InstrumentIdentity identity = identity_;
  identity.deviceId = modules_->adc->AdcIdent() + "; " + modules_->dac->DacIdent() + "; " +
                      modules_->ombr->OmbrIdent() + "; " + modules_->timer->TimerIdent();
  return identity;
}

Result<Done, InstrumentError> ModulePotentiostat::Open() {
  if (open_) return Done{};
  const OpenOutcome outcome = OpenInstrument(*modules_);
  // A failed open leaves `open_` false, so a later Release does nothing.
  if (!outcome.opened()) return Failure(InstrumentError{outcome.message, outcome.detail});
  timerChannel_ = outcome.timerChannel;
  open_ = true;
  return Done{};
}

void ModulePotentiostat::Release() {
  // Makes a second release harmless, such as the destructor's after an explicit one.
  if (!open_) return;
  ReleaseInstrument(*modules_, timerChannel_);
  open_ = false;
  timerChannel_ = 0;
}

std::optional<std::string> ModulePotentiostat::PeriodProblem(long double) const { return std::nullopt; }

}  // namespace quellaris
