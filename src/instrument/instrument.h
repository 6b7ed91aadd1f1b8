// Instrument: the four driver modules together, and opening and releasing them for a run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "instrument/adc_driver.h"
#include "instrument/claim_lock.h"
#include "instrument/dac_driver.h"
#include "instrument/ombr_driver.h"
#include "instrument/timer_driver.h"
#include "platform/message_catalogue.h"

namespace quellaris {

struct Instrument {
  std::unique_ptr<TimerDriver> timer;
  std::unique_ptr<AdcDriver> adc;
  std::unique_ptr<DacDriver> dac;
  std::unique_ptr<OmbrDriver> ombr;
  // Shared with other programs: the lock that makes opening and releasing one step each. An
  // instrument nobody else can reach has none.
  std::unique_ptr<ClaimLock> claimLock;
};

// The four modules of the simulated instrument, for callers that drive the modules themselves;
// the registry (MakePotentiostat) chooses among every kind of instrument.
Instrument MakeInstrument();

inline constexpr std::string_view kInstrumentUser = "Quellaris";

struct OpenOutcome {
  std::uint8_t timerChannel = 0;  // the channel held until release; 0 when not opened
  // SystemNotReady: a module does not answer; SystemInUse: held by another program; None: opened.
  Message message = Message::None;
  std::string detail;             // why, in a user's words, where more can be said than the message
  bool opened() const { return message == Message::None; }
};

// Presence of ADC, OMBR, DAC and timer in this order (message 1 at the first missing), their
// holders ADC, DAC, OMBR (message 2 at the first held), a free timer channel (message 2 when
// none), then the claims: OMBR, ADC, DAC and the channel with the program's title. All of it under
// the claim lock, so the claims are taken all together or not at all. The detail names the
// missing module, or the held one and its holder. Message 1 with a detail also when the
// instrument's state cannot be used or the claims cannot be recorded.
OpenOutcome OpenInstrument(Instrument& instrument);

// The DAC output to 0 V, the cell disconnected, then every claim released, as one step under the
// claim lock. A driver clears only the claims of this program, never another's.
void ReleaseInstrument(Instrument& instrument, std::uint8_t timerChannel);

}  // namespace quellaris
