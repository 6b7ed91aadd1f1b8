#include "instrument/rodeostat/rodeostat_driver.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>

namespace quellaris {

namespace {

using Json = nlohmann::json;
// Messages keep their keys in the order written, "command" first, as people read them in a log.
using Outgoing = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// The firmware's sampling limits (its minimum and maximum sample period, 1000 us and 1000000 us),
// the same for every variant.
constexpr unsigned kShortestPeriodMs = 1;
constexpr unsigned kLongestPeriodMs = 1000;
// The firmware reads a test's duration as a 32-bit count of milliseconds.
constexpr std::uint64_t kLongestDurationMs = 0xFFFFFFFFull;
constexpr std::size_t kUsbPacketBytes = 64;
// The most of a line that is not the protocol that an error message quotes.
constexpr std::size_t kQuotedBytes = 60;

// The protocol's names, as the firmware's tables spell them.
namespace key {
constexpr const char* kCommand = "command";
constexpr const char* kSuccess = "success";
constexpr const char* kMessage = "message";
constexpr const char* kResponse = "response";
constexpr const char* kTest = "test";
constexpr const char* kParam = "param";
constexpr const char* kTime = "t";
constexpr const char* kVolt = "v";
constexpr const char* kCurrent = "i";
constexpr const char* kLimitError = "le";
constexpr const char* kVoltRange = "voltRange";
constexpr const char* kCurrRange = "currRange";
constexpr const char* kSamplePeriod = "samplePeriod";
constexpr const char* kVariant = "variant";
constexpr const char* kVersion = "version";
constexpr const char* kDeviceId = "deviceId";
constexpr const char* kValue = "value";
constexpr const char* kDuration = "duration";
constexpr const char* kQuietValue = "quietValue";
constexpr const char* kQuietTime = "quietTime";
constexpr const char* kConnected = "connected";
}  // namespace key

namespace command {
constexpr const char* kGetVariant = "getVariant";
constexpr const char* kGetVersion = "getVersion";
constexpr const char* kGetDeviceId = "getDeviceId";
constexpr const char* kGetSamplePeriod = "getSamplePeriod";
constexpr const char* kSetVoltRange = "setVoltRange";
constexpr const char* kSetCurrRange = "setCurrRange";
constexpr const char* kSetSamplePeriod = "setSamplePeriod";
constexpr const char* kSetParam = "setParam";
constexpr const char* kRunTest = "runTest";
constexpr const char* kStopTest = "stopTest";
constexpr const char* kSetVolt = "setVolt";
constexpr const char* kGetCurr = "getCurr";
constexpr const char* kSetAllElectConnected = "setAllElectConnected";
}  // namespace command

// The one test this program runs: the output steps to `value` at the device's time 0 and holds.
constexpr const char* kConstantTest = "constant";

const char* const kPeriodLimits = "the Rodeostat samples every 1 to 1000 ms, in whole milliseconds";

// The voltage ranges by the variant's first part. The oldest firmware names no voltage part; its
// boards had the 10 V amplifier.
const std::vector<RodeostatRange>* VoltageRanges(std::string_view part) {
  static const std::vector<RodeostatRange> kTenVolt = {{"1V", 1}, {"2V", 2}, {"5V", 5}, {"10V", 10}};
  static const std::vector<RodeostatRange> kEightVolt = {{"1V", 1}, {"2V", 2}, {"4V", 4}, {"8V", 8}};
  if (part.empty() || part == "10V" || part == "AD8250") return &kTenVolt;
  if (part == "AD8251") return &kEightVolt;
  return nullptr;
}

// The current ranges by the variant's current part, ascending. The full scales are the firmware's
// own: its two largest milliampere ranges reach a little beyond their names.
const std::vector<RodeostatRange>* CurrentRanges(std::string_view part) {
  static const std::vector<RodeostatRange> kNano = {
      {"60nA", 60e-9L}, {"100nA", 100e-9L}, {"1uA", 1e-6L}, {"10uA", 10e-6L}};
  static const std::vector<RodeostatRange> kMicro = {
      {"1uA", 1e-6L}, {"10uA", 10e-6L}, {"100uA", 100e-6L}, {"1000uA", 1000e-6L}};
  static const std::vector<RodeostatRange> kTenMilli = {
      {"10uA", 10e-6L}, {"100uA", 100e-6L}, {"1000uA", 1000e-6L}, {"10000uA", 10000e-6L}};
  static const std::vector<RodeostatRange> kTwentyFourMilli = {
      {"100uA", 100e-6L}, {"1000uA", 1000e-6L}, {"12000uA", 12024e-6L}, {"24000uA", 24048e-6L}};
  if (part == "nanoAmp") return &kNano;
  if (part == "microAmp") return &kMicro;
  if (part == "10MilliAmp") return &kTenMilli;
  if (part == "24MilliAmp" || part == "milliAmp") return &kTwentyFourMilli;
  return nullptr;
}

// A hardware version as the variant ends with it: "V0.2".
bool IsHardwareVersion(std::string_view text) {
  if (text.size() < 2 || text[0] != 'V' || !std::isdigit(static_cast<unsigned char>(text[1]))) return false;
  return std::all_of(text.begin() + 1, text.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
}

std::optional<std::string> StringAt(const Json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// A line quoted in an error: printable bytes only, and not too many of them.
std::string Quoted(const std::string& text) {
  std::string shown;
  for (char c : text.substr(0, kQuotedBytes)) {
    unsigned char u = static_cast<unsigned char>(c);
    shown += (u >= 0x20 && u < 0x7f) ? c : '?';
  }
  if (text.size() > kQuotedBytes) shown += "...";
  return "\"" + shown + "\"";
}

// What one line from the device is.
struct DeviceLine {
  enum class Kind { Reply, Sample, End, Foreign };
  Kind kind = Kind::Foreign;
  bool success = false;
  std::string command;  // of a reply; empty where the device could not tell which command it was
  std::string message;  // of a reply that failed
  Json response;        // of a reply
  DeviceSample sample;
  std::string why;  // of a foreign line
};

bool SampleTime(const Json& value, std::uint64_t& ms) {
  if (value.is_number_unsigned()) {
    ms = value.get<std::uint64_t>();
    return true;
  }
  if (value.is_number_integer()) return false;  // negative
  if (value.is_number_float()) {
    double t = value.get<double>();
    if (!std::isfinite(t) || t < 0 || t > 1.8e19) return false;
    ms = static_cast<std::uint64_t>(std::llround(t));
    return true;
  }
  return false;
}

DeviceLine Classify(const std::string& text) {
  DeviceLine line;
  Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) {
    line.why = "it sent " + Quoted(text) + ", which is not JSON";
    return line;
  }
  if (!json.is_object()) {
    line.why = "it sent " + Quoted(text) + ", which is not a JSON object";
    return line;
  }
  if (json.empty()) {
    line.kind = DeviceLine::Kind::End;
    return line;
  }
  if (auto success = json.find(key::kSuccess); success != json.end()) {
    if (!success->is_boolean()) {
      line.why = "it sent " + Quoted(text) + ", whose success is not true or false";
      return line;
    }
    line.kind = DeviceLine::Kind::Reply;
    line.success = success->get<bool>();
    line.message = StringAt(json, key::kMessage).value_or("");
    if (auto response = json.find(key::kResponse); response != json.end() && response->is_object())
      line.response = *response;
    else
      line.response = Json::object();
    line.command = StringAt(line.response, key::kCommand).value_or("");
    return line;
  }
  auto t = json.find(key::kTime);
  auto v = json.find(key::kVolt);
  auto i = json.find(key::kCurrent);
  if (t != json.end() && v != json.end() && i != json.end()) {
    std::uint64_t ms = 0;
    if (!SampleTime(*t, ms) || !v->is_number() || !i->is_number()) {
      line.why = "it sent " + Quoted(text) + ", a sample whose numbers are not numbers";
      return line;
    }
    line.kind = DeviceLine::Kind::Sample;
    line.sample.timeMs = ms;
    // The device reports microamperes.
    line.sample.amperes = static_cast<long double>(i->get<double>()) * 1e-6L;
    if (auto limit = json.find(key::kLimitError); limit != json.end())
      line.sample.limit = limit->is_boolean() ? limit->get<bool>() : !limit->is_null();
    return line;
  }
  line.why = "it sent " + Quoted(text) + ", which is neither a reply nor a sample";
  return line;
}

int MsUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<decltype(left)>(left, 0));
}

Outgoing Command(const char* name) {
  Outgoing message;
  message[key::kCommand] = name;
  return message;
}

std::string NumberText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return value.dump();
  return {};
}

}  // namespace

std::optional<RodeostatVariantRanges> RangesOfVariant(std::string_view variant) {
  std::string_view voltage;
  std::string_view rest = variant;
  if (auto underscore = variant.find('_'); underscore != std::string_view::npos) {
    voltage = variant.substr(0, underscore);
    rest = variant.substr(underscore + 1);
    if (voltage.empty()) return std::nullopt;
  }
  auto version = rest.rfind('V');
  if (version == std::string_view::npos || version == 0 || !IsHardwareVersion(rest.substr(version)))
    return std::nullopt;
  const auto* volts = VoltageRanges(voltage);
  const auto* amperes = CurrentRanges(rest.substr(0, version));
  if (volts == nullptr || amperes == nullptr) return std::nullopt;
  return RodeostatVariantRanges{*amperes, *volts};
}

std::string RodeostatFrame(std::string_view json) {
  std::string line(json);
  line += '\n';
  if (line.size() % kUsbPacketBytes == 0) line.insert(line.begin(), ' ');
  return line;
}

// The device taken over one link: sends commands, matches their replies, and knows when the link
// is gone for good.
class RodeostatPotentiostat::Session {
 public:
  // Why a command got no good reply; the driver decides by the kind what it still tries.
  struct Trouble {
    enum class Kind { Refused, NoAnswer, Foreign, Lost };
    Kind kind = Kind::NoAnswer;
    InstrumentError error;
  };

  Session(std::unique_ptr<LineLink> link, const std::string& path, const RodeostatWaits& waits)
      : link_(std::move(link)), path_(path), waits_(waits) {}

  bool lost() const { return lost_; }
  // A device that stopped answering mid-run: it is taken as gone, so nothing after waits on it.
  void GiveUp(const InstrumentError& why) {
    lost_ = true;
    lostError_ = why;
  }
  const InstrumentError& lostError() const { return lostError_; }
  bool testMightRun() const { return testMightRun_; }
  void SetTestMightRun(bool value) { testMightRun_ = value; }
  // A test's potential may still be at the output (the converter keeps it after a test).
  bool outputMayBeSet() const { return outputMayBeSet_; }
  void SetOutputMayBeSet(bool value) { outputMayBeSet_ = value; }

  // Forgets what the device sent before; the first line after may be the tail of a cut one.
  void Discard() {
    link_->DiscardInput();
    cutLineMayFollow_ = true;
  }

  // Samples seen while waiting for replies, and whether an end marker followed the last of them.
  bool sawSample() const { return sawSample_; }
  bool endAfterSample() const { return endAfterSample_; }

  Result<Json, Trouble> Ask(Outgoing message) {
    const std::string name = message[key::kCommand].get<std::string>();
    if (auto sent = Send(message); !sent) return Failure(sent.error());
    const auto deadline = Clock::now() + std::chrono::milliseconds(waits_.commandMs);
    std::string skipped;  // why a first line, passed over as the tail of a cut one, was no protocol
    for (;;) {
      int left = MsUntil(deadline);
      LineRead read = left > 0 ? link_->ReadLine(left) : LineRead{};
      if (read.kind == LineRead::Kind::Timeout) return Failure(NoAnswer(skipped));
      if (read.kind != LineRead::Kind::Line) return Failure(Lose(read));
      DeviceLine line = Classify(read.text);
      bool mayBeCut = std::exchange(cutLineMayFollow_, false);
      switch (line.kind) {
        case DeviceLine::Kind::Sample:
          // Not ours: a test we did not start (Open asks about these), or the tail of one that ended.
          sawSample_ = true;
          endAfterSample_ = false;
          continue;
        case DeviceLine::Kind::End:
          if (sawSample_) endAfterSample_ = true;
          continue;
        case DeviceLine::Kind::Foreign:
          if (mayBeCut) {
            skipped = line.why;
            continue;
          }
          return Failure(Trouble{Trouble::Kind::Foreign, Foreign(line.why)});
        case DeviceLine::Kind::Reply:
          break;
      }
      // The firmware names the command in every reply, except when it could not read the message
      // or does not know the command: that answer, too, is the one to what was just sent.
      bool ours = line.command == name || (line.command.empty() && !line.success);
      if (!ours) continue;  // a late reply to a command that was given up on
      if (!line.success) {
        std::string detail = "the Rodeostat at " + path_ + " refused " + name;
        if (!line.message.empty()) detail += ": " + line.message;
        return Failure(Trouble{Trouble::Kind::Refused, {Message::SystemNotReady, detail}});
      }
      return line.response;
    }
  }

  // The hardware variant, as getVariant names it.
  Result<std::string, InstrumentError> Variant() {
    auto answered = Ask(Command(command::kGetVariant));
    if (!answered) return Failure(answered.error().error);
    if (auto text = StringAt(*answered, key::kVariant)) return *text;
    return Failure(Foreign(std::string("its ") + command::kGetVariant + " reply names no variant"));
  }

  // Reads for `waitMs` without asking anything; returns false when the link went away.
  bool Listen(int waitMs, bool& sampleSeen) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
      LineRead read = link_->ReadLine(MsUntil(deadline));
      if (read.kind == LineRead::Kind::Timeout) return true;
      if (read.kind != LineRead::Kind::Line) {
        Lose(read);
        return false;
      }
      cutLineMayFollow_ = false;
      if (Classify(read.text).kind == DeviceLine::Kind::Sample) {
        sampleSeen = true;
        return true;
      }
      if (MsUntil(deadline) <= 0) return true;
    }
  }

  StreamItem Next(int waitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    for (;;) {
      LineRead read = link_->ReadLine(MsUntil(deadline));
      if (read.kind == LineRead::Kind::Timeout) return {};
      if (read.kind != LineRead::Kind::Line) return LostItem(Lose(read).error.detail);
      DeviceLine line = Classify(read.text);
      bool mayBeCut = std::exchange(cutLineMayFollow_, false);
      switch (line.kind) {
        case DeviceLine::Kind::Sample: {
          StreamItem item;
          item.kind = StreamItem::Kind::Sample;
          item.sample = line.sample;
          return item;
        }
        case DeviceLine::Kind::End: {
          testMightRun_ = false;
          StreamItem item;
          item.kind = StreamItem::Kind::Ended;
          return item;
        }
        case DeviceLine::Kind::Foreign:
          if (mayBeCut) break;
          // The link still works, so Stop may yet set the output to 0 V.
          return LostItem("the Rodeostat at " + path_ + " answered nonsense: " + line.why);
        case DeviceLine::Kind::Reply:
          break;  // a late reply: nothing a run needs
      }
      if (MsUntil(deadline) <= 0) return {};
    }
  }

  // Waits for the end marker that follows stopTest's reply.
  Result<Done, Trouble> AwaitEnd() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(waits_.endMs);
    for (;;) {
      int left = MsUntil(deadline);
      LineRead read = link_->ReadLine(left);
      if (read.kind == LineRead::Kind::Line) {
        // Samples that still come were taken before the stop; the run above has already ended
        // (it asked for the stop), so they are dropped. A late reply is dropped as well.
        if (Classify(read.text).kind == DeviceLine::Kind::End) return Done{};
        if (MsUntil(deadline) > 0) continue;
      } else if (read.kind != LineRead::Kind::Timeout) {
        return Failure(Lose(read));
      }
      return Failure(Trouble{Trouble::Kind::NoAnswer,
                             {Message::SystemNotReady,
                              "the Rodeostat at " + path_ + " did not end its test"}});
    }
  }

 private:
  Result<Done, Trouble> Send(const Outgoing& message) {
    auto written = link_->Write(RodeostatFrame(message.dump()), waits_.writeMs);
    if (!written) {
      lost_ = true;
      lostError_ = {Message::SystemNotReady,
                    "lost the Rodeostat at " + path_ + ": " + written.error()};
      return Failure(Trouble{Trouble::Kind::Lost, lostError_});
    }
    return Done{};
  }

  Trouble Lose(const LineRead& read) {
    lost_ = true;
    std::string detail = read.kind == LineRead::Kind::HangUp
                             ? "the Rodeostat at " + path_ + " was unplugged or closed"
                             : "lost the Rodeostat at " + path_ + ": " + read.text;
    lostError_ = {Message::SystemNotReady, detail};
    return Trouble{Trouble::Kind::Lost, lostError_};
  }

  Trouble NoAnswer(const std::string& skipped = {}) const {
    if (!skipped.empty()) return {Trouble::Kind::Foreign, Foreign(skipped)};
    return {Trouble::Kind::NoAnswer,
            {Message::SystemNotReady, "no answer from " + path_ + ": is it a Rodeostat?"}};
  }

  InstrumentError Foreign(const std::string& why) const {
    return {Message::SystemNotReady,
            "no answer from " + path_ + ": is it a Rodeostat? (" + why + ")"};
  }

  static StreamItem LostItem(std::string why) {
    StreamItem item;
    item.kind = StreamItem::Kind::Lost;
    item.why = std::move(why);
    return item;
  }

  std::unique_ptr<LineLink> link_;
  std::string path_;
  RodeostatWaits waits_;
  bool lost_ = false;
  InstrumentError lostError_;
  bool cutLineMayFollow_ = false;
  bool testMightRun_ = false;
  bool outputMayBeSet_ = false;
  bool sawSample_ = false;
  bool endAfterSample_ = false;
};

RodeostatPotentiostat::RodeostatPotentiostat(std::string path, LineLinkOpener opener, RodeostatWaits waits)
    : path_(std::move(path)), opener_(std::move(opener)), waits_(waits) {}

RodeostatPotentiostat::~RodeostatPotentiostat() { Release(); }

InstrumentError RodeostatPotentiostat::NotOpen() const {
  return {Message::SystemNotReady, "the Rodeostat at " + path_ + " is not open"};
}

Result<InstrumentIdentity, InstrumentError> RodeostatPotentiostat::Identify() {
  std::unique_ptr<Session> borrowed;
  Session* session = session_.get();
  if (session != nullptr && (session->lost() || session->testMightRun())) {
    // Asking now would take lines from the run; what was found before still holds.
    if (known_) return *known_;
    return Failure(InstrumentError{Message::SystemInUse, "the Rodeostat at " + path_ + " is busy with a run"});
  }
  if (session == nullptr) {
    auto opened = opener_();
    if (!opened) {
      if (known_ && opened.error().message == Message::SystemInUse) return *known_;
      return Failure(opened.error());
    }
    borrowed = std::make_unique<Session>(std::move(opened).value(), path_, waits_);
    session = borrowed.get();
    session->Discard();
  }

  auto variant = session->Variant();
  if (!variant) return Failure(variant.error());
  InstrumentIdentity identity;
  identity.connection = "rodeostat:" + path_;
  identity.family = "rodeostat";
  identity.model = "Rodeostat";
  identity.variant = *variant;

  // An older firmware may lack a command: a refusal leaves that part empty, silence does not.
  auto version = session->Ask(Command(command::kGetVersion));
  if (version) {
    identity.firmware = StringAt(*version, key::kVersion).value_or("");
  } else if (version.error().kind != Session::Trouble::Kind::Refused) {
    return Failure(version.error().error);
  }
  auto deviceId = session->Ask(Command(command::kGetDeviceId));
  if (deviceId) {
    if (auto id = deviceId->find(key::kDeviceId); id != deviceId->end()) identity.deviceId = NumberText(*id);
  } else if (deviceId.error().kind != Session::Trouble::Kind::Refused) {
    return Failure(deviceId.error().error);
  }
  known_ = identity;
  return identity;
}

Result<Done, InstrumentError> RodeostatPotentiostat::Open() {
  if (session_) return Done{};
  auto opened = opener_();
  if (!opened) return Failure(opened.error());
  auto session = std::make_unique<Session>(std::move(opened).value(), path_, waits_);
  session->Discard();

  auto variant = session->Variant();
  if (!variant) return Failure(variant.error());
  auto ranges = RangesOfVariant(*variant);
  if (!ranges)
    return Failure(InstrumentError{Message::SystemNotReady,
                                   "the Rodeostat at " + path_ +
                                       " is a hardware variant this program does not know: " + *variant});

  // A device that runs a test streams its samples unprompted; one that ran a test of another
  // program's is left as it is. Listening one of its sample periods (and a margin) tells.
  unsigned periodMs = kLongestPeriodMs;
  auto period = session->Ask(Command(command::kGetSamplePeriod));
  if (period) {
    if (auto p = period->find(key::kSamplePeriod); p != period->end() && p->is_number_unsigned())
      periodMs = std::clamp<unsigned>(p->get<unsigned>(), kShortestPeriodMs, kLongestPeriodMs);
  } else if (period.error().kind != Session::Trouble::Kind::Refused) {
    return Failure(period.error().error);
  }
  bool streaming = false;
  if (!session->Listen(static_cast<int>(periodMs) + waits_.busyMarginMs, streaming))
    return Failure(session->lostError());
  if (streaming || (session->sawSample() && !session->endAfterSample()))
    return Failure(InstrumentError{Message::SystemInUse,
                                   "the Rodeostat at " + path_ +
                                       " is running a test of its own (another program may be using it); "
                                       "it was left running"});

  ranges_ = std::move(*ranges);
  session_ = std::move(session);
  return Done{};
}

void RodeostatPotentiostat::Release() {
  if (!session_) return;
  if (!session_->lost() && (session_->testMightRun() || session_->outputMayBeSet())) (void)Stop();
  // A cell switched in by hand (a calibration) is switched out again, at 0 V.
  if (!session_->lost() && cellSwitchedIn_) (void)ConnectCell(false);
  cellSwitchedIn_ = false;
  session_.reset();
}

Result<Done, InstrumentError> RodeostatPotentiostat::Halt() {
  if (!session_) {
    auto opened = opener_();
    if (!opened) return Failure(opened.error());
    session_ = std::make_unique<Session>(std::move(opened).value(), path_, waits_);
    session_->Discard();
  }
  // Whatever runs there is stopped, the output set to 0 V and the cell switched out, as after a
  // run of ours; the samples of a test nobody holds are dropped.
  session_->SetTestMightRun(true);
  session_->SetOutputMayBeSet(true);
  auto stopped = Stop();
  if (stopped) cellSwitchedIn_ = true;
  Release();
  return stopped;
}

std::optional<std::string> RodeostatPotentiostat::PeriodProblem(long double seconds) const {
  long double ms = seconds * 1000.0L;
  if (!std::isfinite(ms)) return kPeriodLimits;
  long double whole = std::round(ms);
  // A period read from text ("1.5 ms") is not exact in binary: allow far less than a microsecond.
  if (std::fabs(ms - whole) > 1e-6L) return kPeriodLimits;
  if (whole < kShortestPeriodMs || whole > kLongestPeriodMs) return kPeriodLimits;
  return std::nullopt;
}

DeviceLimits RodeostatPotentiostat::Limits() const {
  DeviceLimits limits;
  limits.shortestPeriodMs = kShortestPeriodMs;
  limits.longestPeriodMs = kLongestPeriodMs;
  for (const auto& range : ranges_.current) limits.currentRanges.push_back(range.fullScale);
  for (const auto& range : ranges_.voltage) limits.voltageRanges.push_back(range.fullScale);
  return limits;
}

Result<Done, InstrumentError> RodeostatPotentiostat::Start(const DeviceRunPlan& plan) {
  if (!session_) return Failure(NotOpen());
  if (session_->lost()) return Failure(session_->lostError());
  if (plan.periodMs < kShortestPeriodMs || plan.periodMs > kLongestPeriodMs)
    return Failure(InstrumentError{Message::SystemNotReady, kPeriodLimits});
  if (plan.currentRange >= ranges_.current.size() || plan.voltageRange >= ranges_.voltage.size())
    return Failure(InstrumentError{Message::SystemNotReady, "the Rodeostat at " + path_ + " has no such range"});
  if (plan.durationMs > kLongestDurationMs)
    return Failure(InstrumentError{Message::SystemNotReady,
                                   "the Rodeostat runs a test of at most 4294967295 ms"});
  // The firmware picks the output range that fits the test's values when it starts the test, so
  // only a potential beyond its largest range cannot be given.
  const RodeostatRange& volts = ranges_.voltage[plan.voltageRange];
  const RodeostatRange& widest = ranges_.voltage.back();
  if (!std::isfinite(plan.volts) || std::fabs(plan.volts) > widest.fullScale)
    return Failure(InstrumentError{Message::SystemNotReady,
                                   "the Rodeostat gives at most +-" + widest.name + " at its output"});

  auto ask = [&](Outgoing message) -> Result<Done, InstrumentError> {
    auto answered = session_->Ask(std::move(message));
    if (!answered) return Failure(answered.error().error);
    if (auto test = StringAt(*answered, key::kTest); test && *test != kConstantTest)
      return Failure(InstrumentError{Message::SystemNotReady,
                                     "the Rodeostat at " + path_ + " answered for the test " + *test});
    return Done{};
  };

  Outgoing voltRange = Command(command::kSetVoltRange);
  voltRange[key::kVoltRange] = volts.name;
  if (auto done = ask(std::move(voltRange)); !done) return done;

  Outgoing currRange = Command(command::kSetCurrRange);
  currRange[key::kCurrRange] = ranges_.current[plan.currentRange].name;
  if (auto done = ask(std::move(currRange)); !done) return done;
  runRange_ = plan.currentRange;

  Outgoing period = Command(command::kSetSamplePeriod);
  period[key::kSamplePeriod] = plan.periodMs;
  if (auto done = ask(std::move(period)); !done) return done;

  // No quiet time: the step comes at the device's time 0, as the plan says.
  Outgoing param = Command(command::kSetParam);
  param[key::kTest] = kConstantTest;
  param[key::kParam][key::kQuietValue] = 0.0;
  param[key::kParam][key::kQuietTime] = 0u;
  param[key::kParam][key::kValue] = static_cast<double>(plan.volts);
  param[key::kParam][key::kDuration] = plan.durationMs;
  if (auto done = ask(std::move(param)); !done) return done;

  Outgoing run = Command(command::kRunTest);
  run[key::kTest] = kConstantTest;
  // A runTest whose reply never came may still have started the test.
  session_->SetTestMightRun(true);
  session_->SetOutputMayBeSet(true);
  auto started = session_->Ask(std::move(run));
  if (!started) {
    if (started.error().kind == Session::Trouble::Kind::Refused) session_->SetTestMightRun(false);
    return Failure(started.error().error);
  }
  return Done{};
}

StreamItem RodeostatPotentiostat::Next(int waitMs) {
  if (!session_ || session_->lost()) {
    StreamItem item;
    item.kind = StreamItem::Kind::Lost;
    item.why = session_ ? session_->lostError().detail : NotOpen().detail;
    return item;
  }
  StreamItem item = session_->Next(waitMs);
  // The firmware sends no limit flag: a current at the range's full scale is the converter at
  // its end, and the sample is overloaded. Its last code lies a hair inside full scale.
  if (item.kind == StreamItem::Kind::Sample && runRange_ < ranges_.current.size() &&
      std::fabs(item.sample.amperes) >= ranges_.current[runRange_].fullScale * 0.9995L) {
    item.sample.limit = true;
  }
  return item;
}

Result<Done, InstrumentError> RodeostatPotentiostat::Stop() {
  if (!session_) return Failure(NotOpen());
  if (session_->lost()) return Failure(session_->lostError());

  std::optional<InstrumentError> trouble;
  // stopTest is answered even when no test runs, and an end marker always follows the answer.
  auto stopped = session_->Ask(Command(command::kStopTest));
  if (stopped) {
    session_->SetTestMightRun(false);
    if (auto ended = session_->AwaitEnd(); !ended) trouble = ended.error().error;
  } else if (stopped.error().kind == Session::Trouble::Kind::NoAnswer) {
    // Silent to the stop as well: no second wait for the 0 V it would not answer either.
    session_->GiveUp(stopped.error().error);
    return Failure(stopped.error().error);
  } else {
    trouble = stopped.error().error;
  }
  if (session_->lost()) return Failure(session_->lostError());

  // The converter keeps its last value after a test; the cell is left at 0 V.
  Outgoing zero = Command(command::kSetVolt);
  zero[key::kVolt] = 0.0;
  auto zeroed = session_->Ask(std::move(zero));
  if (zeroed) session_->SetOutputMayBeSet(false);
  if (!trouble && !zeroed) trouble = zeroed.error().error;
  if (trouble) return Failure(*trouble);
  return Done{};
}

Result<Done, InstrumentError> RodeostatPotentiostat::SetOutput(std::size_t voltageRange, long double volts) {
  if (!session_) return Failure(NotOpen());
  if (session_->lost()) return Failure(session_->lostError());
  if (voltageRange >= ranges_.voltage.size() || !std::isfinite(volts) ||
      std::fabs(volts) > ranges_.voltage[voltageRange].fullScale) {
    return Failure(InstrumentError{Message::SystemNotReady,
                                   "the Rodeostat at " + path_ + " has no such output on that range"});
  }
  // Outside a test the output range is the one set by hand.
  Outgoing range = Command(command::kSetVoltRange);
  range[key::kVoltRange] = ranges_.voltage[voltageRange].name;
  if (auto set = session_->Ask(std::move(range)); !set) return Failure(set.error().error);
  Outgoing output = Command(command::kSetVolt);
  output[key::kVolt] = static_cast<double>(volts);
  session_->SetOutputMayBeSet(true);
  if (auto set = session_->Ask(std::move(output)); !set) return Failure(set.error().error);
  return Done{};
}

Result<Done, InstrumentError> RodeostatPotentiostat::SetCurrentRange(std::size_t currentRange) {
  if (!session_) return Failure(NotOpen());
  if (session_->lost()) return Failure(session_->lostError());
  if (currentRange >= ranges_.current.size())
    return Failure(InstrumentError{Message::SystemNotReady, "the Rodeostat at " + path_ + " has no such range"});
  Outgoing range = Command(command::kSetCurrRange);
  range[key::kCurrRange] = ranges_.current[currentRange].name;
  if (auto set = session_->Ask(std::move(range)); !set) return Failure(set.error().error);
  return Done{};
}

Result<Done, InstrumentError> RodeostatPotentiostat::ConnectCell(bool connected) {
  if (!session_) return Failure(NotOpen());
  if (session_->lost()) return Failure(session_->lostError());
  Outgoing connect = Command(command::kSetAllElectConnected);
  connect[key::kConnected] = connected;
  if (connected) cellSwitchedIn_ = true;
  auto set = session_->Ask(std::move(connect));
  if (!connected && set) cellSwitchedIn_ = false;
  // Boards before hardware V0.2 have no electrode switches and refuse the command: their cell is
  // wired to the output all the time, which is what a connected cell is.
  if (!set && set.error().kind != Session::Trouble::Kind::Refused) return Failure(set.error().error);
  return Done{};
}

Result<long double, InstrumentError> RodeostatPotentiostat::ReadCurrent() {
  if (!session_) return Failure(NotOpen());
  if (session_->lost()) return Failure(session_->lostError());
  auto read = session_->Ask(Command(command::kGetCurr));
  if (!read) return Failure(read.error().error);
  auto current = read->find(key::kCurrent);
  if (current == read->end() || !current->is_number()) {
    return Failure(InstrumentError{Message::SystemNotReady,
                                   "the Rodeostat at " + path_ + " answered getCurr without a current"});
  }
  // Microamperes, as its samples.
  return static_cast<long double>(current->get<double>()) * 1e-6L;
}

}  // namespace quellaris
