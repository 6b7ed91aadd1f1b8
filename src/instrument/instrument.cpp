#include "instrument/instrument.h"

namespace quellaris {

OpenOutcome OpenInstrument(Instrument& in) {
  OpenOutcome outcome;
  if (!in.adc->AdcPresent() || !in.ombr->OmbrPresent() || !in.dac->DacPresent() || !in.timer->TimerPresent()) {
    outcome.message = 1;
    return outcome;
  }
  if (!in.adc->AdcUser().empty() || !in.dac->DacUser().empty() || !in.ombr->OmbrUser().empty()) {
    outcome.message = 2;
    return outcome;
  }
  const std::uint8_t channel = in.timer->TimerAllocate();
  if (channel == 0) {
    outcome.message = 2;
    return outcome;
  }
  in.ombr->OmbrSetUser(kInstrumentUser);
  in.adc->AdcSetUser(kInstrumentUser);
  in.dac->DacSetUser(kInstrumentUser);
  in.timer->TimerAssignUser(channel, kInstrumentUser);
  outcome.timerChannel = channel;
  return outcome;
}

void ReleaseInstrument(Instrument& in, std::uint8_t timerChannel) {
  in.dac->DacSetOutput(Real48{});
  in.ombr->OmbrDisconnect();
  in.ombr->OmbrSetUser("");
  in.adc->AdcSetUser("");
  in.dac->DacSetUser("");
  in.timer->TimerAssignUser(timerChannel, "");
}

}  // namespace quellaris
