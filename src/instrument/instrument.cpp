#include "instrument/instrument.h"

#include <string>
#include <utility>

namespace quellaris {

namespace {

// The claim lock for one open or release: let go on every path, recording only when told to.
class ClaimScope {
 public:
  explicit ClaimScope(ClaimLock* lock) : lock_(lock) {}
  ~ClaimScope() {
    if (held_) lock_->Abandon();
  }
  ClaimScope(const ClaimScope&) = delete;
  ClaimScope& operator=(const ClaimScope&) = delete;

  Result<Done, std::string> Hold() {
    if (lock_ == nullptr) return Done{};
    auto held = lock_->Hold();
    held_ = held.ok();
    return held;
  }
  Result<Done, std::string> Commit() {
    if (!held_) return Done{};
    held_ = false;
    return lock_->Commit();
  }

 private:
  ClaimLock* lock_;
  bool held_ = false;
};

OpenOutcome NotReady(std::string detail) {
  OpenOutcome outcome;
  outcome.message = Message::SystemNotReady;
  outcome.detail = std::move(detail);
  return outcome;
}

}  // namespace

OpenOutcome OpenInstrument(Instrument& in) {
  ClaimScope scope(in.claimLock.get());
  if (auto held = scope.Hold(); !held) return NotReady(held.error());

  OpenOutcome outcome;
  // The message says only that something is wrong; the detail names the module, and who holds it,
  // so the user knows what to plug in or which program to close.
  const std::pair<bool (*)(Instrument&), const char*> presence[] = {
      {[](Instrument& i) { return i.adc->AdcPresent(); }, "the ADC module does not answer"},
      {[](Instrument& i) { return i.ombr->OmbrPresent(); }, "the OMBR module does not answer"},
      {[](Instrument& i) { return i.dac->DacPresent(); }, "the DAC module does not answer"},
      {[](Instrument& i) { return i.timer->TimerPresent(); }, "the timer module does not answer"},
  };
  for (const auto& [present, missing] : presence) {
    if (!present(in)) return NotReady(missing);
  }
  const std::pair<std::string, const char*> holders[] = {
      {in.adc->AdcUser(), "ADC"}, {in.dac->DacUser(), "DAC"}, {in.ombr->OmbrUser(), "OMBR"}};
  for (const auto& [holder, module] : holders) {
    if (holder.empty()) continue;
    outcome.message = Message::SystemInUse;
    outcome.detail = std::string("the ") + module + " module is held by " + holder;
    return outcome;
  }
  const std::uint8_t channel = in.timer->TimerAllocate();
  if (channel == 0) {
    outcome.message = Message::SystemInUse;
    outcome.detail = "every timer channel is held by other programs";
    return outcome;
  }
  in.ombr->OmbrSetUser(kInstrumentUser);
  in.adc->AdcSetUser(kInstrumentUser);
  in.dac->DacSetUser(kInstrumentUser);
  in.timer->TimerAssignUser(channel, kInstrumentUser);
  // A claim that is not recorded would let another program take the modules during the run.
  if (auto recorded = scope.Commit(); !recorded) return NotReady("the claim cannot be recorded: " + recorded.error());
  outcome.timerChannel = channel;
  return outcome;
}

void ReleaseInstrument(Instrument& in, std::uint8_t timerChannel) {
  ClaimScope scope(in.claimLock.get());
  // Without the lock each step below still releases on its own, as far as the state allows.
  const bool held = scope.Hold().ok();
  in.dac->DacSetOutput(Real48{});
  in.ombr->OmbrDisconnect();
  in.ombr->OmbrSetUser("");
  in.adc->AdcSetUser("");
  in.dac->DacSetUser("");
  in.timer->TimerAssignUser(timerChannel, "");
  // A release that cannot be recorded leaves the claims to this process, which frees them when it ends.
  if (held) (void)scope.Commit();
}

}  // namespace quellaris
