#include "instrument/rodeostat/rodeostat_driver.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quellaris {
namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

const char* const kPath = "/dev/ttyACM7";

// A Rodeostat as its firmware answers, behind the line link the driver is given. Replies have the
// firmware's shape: {"success":..,["message":..,]"response":{"command":..,...}}; a message the
// firmware cannot read or a command it does not know gets success false and an empty response.
struct FakeDevice {
  // How it is made.
  std::string variant = "10V_microAmpV0.2";
  std::string version = "FW0.0.9";
  Json deviceId = 0;
  bool silent = false;                       // takes every message, answers none
  std::optional<std::string> answerWith;     // answers every message with this line instead
  bool streaming = false;                    // a test of another program's runs: samples come unasked
  bool hungUp = false;                       // unplugged: nothing goes through any more
  std::vector<std::string> afterDiscard;     // lines still in flight when the host discards its input
  std::vector<std::string> runLines;         // what follows runTest's reply
  std::vector<std::string> stopLines;        // what comes between stopTest's reply and its end marker
  std::set<std::string> unknownCommands;     // an older firmware's gaps
  std::vector<std::pair<std::string, std::string>> refusals;  // command, the firmware's message

  // What it holds.
  unsigned samplePeriodMs = 10;
  std::string voltRange = "1V";
  std::string currRange = "10uA";
  double currentMicroamps = 0;  // what getCurr reads
  bool connected = false;       // the electrode switches
  bool open = false;
  int opens = 0;
  int discards = 0;
  std::string held;                  // bytes the USB side has not passed on yet
  std::vector<std::string> writes;   // each Write as it came
  std::vector<Json> commands;        // each message the firmware read
  std::deque<LineRead> out;          // what the host reads next
  int waitedInVainMs = 0;            // the reads that timed out took their whole wait

  std::vector<std::string> CurrentNames() const {
    if (variant.find("nanoAmp") != std::string::npos) return {"1uA", "10uA", "60nA", "100nA"};
    if (variant.find("10MilliAmp") != std::string::npos) return {"10uA", "100uA", "1000uA", "10000uA"};
    if (variant.find("illiAmp") != std::string::npos) return {"100uA", "1000uA", "12000uA", "24000uA"};
    return {"1uA", "10uA", "100uA", "1000uA"};
  }

  std::vector<std::string> CommandNames() const {
    std::vector<std::string> names;
    for (const auto& c : commands) names.push_back(c.value("command", std::string("?")));
    return names;
  }

  void Send(const std::string& line) { out.push_back({LineRead::Kind::Line, line}); }

  void Answer(bool success, const std::string& message, Ordered response) {
    Ordered reply;
    reply["success"] = success;
    if (!message.empty()) reply["message"] = message;
    reply["response"] = std::move(response);
    if (streaming) Send(R"({"t":1230,"v":0.2,"i":3.5})");
    Send(reply.dump());
  }

  // USB full-speed packets are 64 bytes; a transfer of whole packets is not passed on until a short
  // packet ends it.
  void Receive(std::string_view bytes) {
    writes.emplace_back(bytes);
    held += bytes;
    if (bytes.size() % 64 == 0) return;
    std::string data = std::move(held);
    held.clear();
    std::size_t start = 0;
    for (std::size_t end; (end = data.find('\n', start)) != std::string::npos; start = end + 1)
      Process(data.substr(start, end - start));
  }

  void Process(const std::string& text) {
    if (silent) return;
    if (answerWith) {
      Send(*answerWith);
      return;
    }
    Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
      Answer(false, "unable to parse json", Ordered::object());
      return;
    }
    commands.push_back(message);
    if (!message.contains("command") || !message["command"].is_string()) {
      Answer(false, "CommandTable: command not found", Ordered::object());
      return;
    }
    std::string name = message["command"];
    if (unknownCommands.count(name)) {
      Answer(false, "command, " + name + ", not found", Ordered::object());
      return;
    }
    Ordered response;
    response["command"] = name;
    for (const auto& [refused, why] : refusals) {
      if (refused == name) {
        Answer(false, why, response);
        return;
      }
    }
    if (name == "getVariant") {
      response["variant"] = variant;
    } else if (name == "getVersion") {
      response["version"] = version;
    } else if (name == "getDeviceId") {
      response["deviceId"] = deviceId;
    } else if (name == "getSamplePeriod") {
      response["samplePeriod"] = samplePeriodMs;
    } else if (name == "setVoltRange") {
      std::string wanted = message.value("voltRange", std::string());
      for (const char* known : {"1V", "2V", "5V", "10V"})
        if (wanted == known) voltRange = wanted;
      response["voltRange"] = voltRange;
      if (voltRange != wanted) return Answer(false, "voltRange, " + wanted + ", not found", response);
    } else if (name == "setCurrRange") {
      std::string wanted = message.value("currRange", std::string());
      for (const auto& known : CurrentNames())
        if (wanted == known) currRange = wanted;
      response["currRange"] = currRange;
      if (currRange != wanted) return Answer(false, "currRange, " + wanted + ", not found", response);
    } else if (name == "setSamplePeriod") {
      const Json& period = message["samplePeriod"];
      if (!period.is_number_unsigned()) return Answer(false, "json samplePeriod value is not uin32_t", response);
      if (period.get<unsigned>() > 1000) return Answer(false, "json samplePeriod value is too large", response);
      if (period.get<unsigned>() < 1) return Answer(false, "json samplePeriod value is too small", response);
      samplePeriodMs = period.get<unsigned>();
      response["samplePeriod"] = samplePeriodMs;
    } else if (name == "setParam" || name == "runTest") {
      if (message.value("test", std::string()) != "constant") return Answer(false, "test not found", response);
      response["test"] = "constant";
      if (name == "setParam") response["param"] = message["param"];
    } else if (name == "setVolt") {
      response["v"] = message["v"];
    } else if (name == "getCurr") {
      response["i"] = currentMicroamps;
    } else if (name == "setAllElectConnected") {
      connected = message.value("connected", false);
      response["connected"] = connected;
    } else if (name != "stopTest") {
      return Answer(false, "command, " + name + ", not found", Ordered::object());
    }
    Answer(true, "", response);
    if (name == "runTest")
      for (const auto& line : runLines) Send(line);
    if (name == "stopTest") {
      for (const auto& line : stopLines) Send(line);
      Send("{}");
      streaming = false;
    }
  }
};

class FakeLink final : public LineLink {
 public:
  explicit FakeLink(FakeDevice& device) : device_(device) {}
  ~FakeLink() override { device_.open = false; }

  Result<Done, std::string> Write(std::string_view bytes, int) override {
    if (device_.hungUp || (!device_.out.empty() && device_.out.front().kind == LineRead::Kind::HangUp))
      return Failure(std::string("the other end hung up"));
    device_.Receive(bytes);
    return Done{};
  }
  LineRead ReadLine(int waitMs) override {
    if (device_.hungUp) return {LineRead::Kind::HangUp, ""};
    if (!device_.out.empty()) {
      LineRead read = device_.out.front();
      if (read.kind != LineRead::Kind::HangUp) device_.out.pop_front();
      return read;
    }
    if (device_.streaming) return {LineRead::Kind::Line, R"({"t":1240,"v":0.2,"i":3.5})"};
    device_.waitedInVainMs += waitMs;
    return {};
  }
  void DiscardInput() override {
    ++device_.discards;
    device_.out.clear();
    for (const auto& line : device_.afterDiscard) device_.Send(line);
  }

 private:
  FakeDevice& device_;
};

LineLinkOpener OpenerOf(FakeDevice& device, std::optional<InstrumentError> refusal = std::nullopt) {
  return [&device, refusal]() -> Result<std::unique_ptr<LineLink>, InstrumentError> {
    if (refusal) return Failure(*refusal);
    ++device.opens;
    device.open = true;
    return std::unique_ptr<LineLink>(std::make_unique<FakeLink>(device));
  };
}

std::vector<std::string> From(const std::vector<std::string>& names, std::size_t first) {
  return {names.begin() + static_cast<std::ptrdiff_t>(std::min(first, names.size())), names.end()};
}

DeviceRunPlan Plan() {
  DeviceRunPlan plan;
  plan.periodMs = 10;
  plan.durationMs = 5000;
  plan.volts = 0.25L;
  plan.currentRange = 2;
  plan.voltageRange = 1;
  return plan;
}

// Identify asks the variant, the version and the id, and lets the device go again.
TEST(Rodeo, Identify) {
  FakeDevice device;
  device.deviceId = 17;
  RodeostatPotentiostat rodeostat(kPath, OpenerOf(device));
  auto identity = rodeostat.Identify();
  ASSERT_TRUE(identity) << identity.error().detail;
  EXPECT_EQ(identity->connection, "rodeostat:/dev/ttyACM7");
  EXPECT_EQ(identity->family, "rodeostat");
  EXPECT_EQ(identity->model, "Rodeostat");
  EXPECT_EQ(identity->variant, "10V_microAmpV0.2");
  EXPECT_EQ(identity->firmware, "FW0.0.9");
  EXPECT_EQ(identity->deviceId, "17");
  EXPECT_EQ(device.CommandNames(), (std::vector<std::string>{"getVariant", "getVersion", "getDeviceId"}));
  EXPECT_EQ(device.opens, 1);
  EXPECT_EQ(device.discards, 1);
  EXPECT_FALSE(device.open);
}

// A command an older firmware lacks leaves that part of the identity empty.
TEST(Rodeo, IdentifyOldFirmware) {
  FakeDevice device;
  device.unknownCommands = {"getDeviceId"};
  RodeostatPotentiostat rodeostat(kPath, OpenerOf(device));
  auto identity = rodeostat.Identify();
  ASSERT_TRUE(identity) << identity.error().detail;
  EXPECT_EQ(identity->firmware, "FW0.0.9");
  EXPECT_EQ(identity->deviceId, "");
}

struct NotARodeostat {
  const char* name;
  void (*make)(FakeDevice&);
  const char* detail;
};
void PrintTo(const NotARodeostat& c, std::ostream* os) { *os << c.name; }

const NotARodeostat kNotRodeostats[] = {
    {"silent", [](FakeDevice& d) { d.silent = true; }, "no answer from /dev/ttyACM7: is it a Rodeostat?"},
    {"text", [](FakeDevice& d) { d.answerWith = "OK> ready"; },
     "no answer from /dev/ttyACM7: is it a Rodeostat? (it sent \"OK> ready\", which is not JSON)"},
    {"otherJson", [](FakeDevice& d) { d.answerWith = R"({"status":"ok"})"; },
     "no answer from /dev/ttyACM7: is it a Rodeostat? (it sent \"{\"status\":\"ok\"}\", which is neither a "
     "reply nor a sample)"},
    {"noVariant", [](FakeDevice& d) { d.answerWith = R"({"success":true,"response":{"command":"getVariant"}})"; },
     "no answer from /dev/ttyACM7: is it a Rodeostat? (its getVariant reply names no variant)"},
    {"hangUp", [](FakeDevice& d) { d.hungUp = true; },
     "lost the Rodeostat at /dev/ttyACM7: the other end hung up"},
};

class RodeoForeign : public ::testing::TestWithParam<NotARodeostat> {};

// Identify and Open say why a device is no Rodeostat, within the bound of one command.
TEST_P(RodeoForeign, SaysWhy) {
  for (bool open : {false, true}) {
    FakeDevice device;
    GetParam().make(device);
    RodeostatPotentiostat rodeostat(kPath, OpenerOf(device));
    std::optional<InstrumentError> error;
    if (open) {
      auto opened = rodeostat.Open();
      if (!opened) error = opened.error();
    } else {
      auto identity = rodeostat.Identify();
      if (!identity) error = identity.error();
    }
    ASSERT_TRUE(error) << (open ? "Open" : "Identify") << " succeeded";
    EXPECT_EQ(error->message, Message::SystemNotReady);
    EXPECT_EQ(error->detail, GetParam().detail);
    EXPECT_FALSE(device.open);
    // One command given up on: about a second waited in vain, and no wait after it.
    EXPECT_LE(device.waitedInVainMs, 1000);
  }
}

INSTANTIATE_TEST_SUITE_P(, RodeoForeign, ::testing::ValuesIn(kNotRodeostats),
                         [](const auto& info) { return std::string(info.param.name); });

// A device running a test of another program's is refused and left running.
TEST(Rodeo, OpenRefusesBusy) {
  FakeDevice device;
  device.streaming = true;
  RodeostatPotentiostat rodeostat(kPath, OpenerOf(device));
  auto opened = rodeostat.Open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, Message::SystemInUse);
  EXPECT_NE(opened.error().detail.find("running a test of its own"), std::string::npos) << opened.error().detail;
  EXPECT_NE(opened.error().detail.find("left running"), std::string::npos);
  for (const auto& name : device.CommandNames()) EXPECT_EQ(name.rfind("get", 0), 0u) << name;
  EXPECT_FALSE(device.open);
}

// A board left running a test by a program that ended is taken anyway by Halt, stopped, set to
// 0 V and switched out; after it the board opens as usual.
TEST(Rodeo, HaltStopsAnAbandonedTest) {
  FakeDevice device;
  device.streaming = true;
  device.connected = true;
  RodeostatPotentiostat rodeostat(kPath, OpenerOf(device));
  ASSERT_FALSE(rodeostat.Open());
  auto halted = rodeostat.Halt();
  ASSERT_TRUE(halted) << halted.error().detail;
  const auto names = device.CommandNames();
  const std::vector<std::string> last(names.end() - 3, names.end());
  EXPECT_EQ(last, (std::vector<std::string>{"stopTest", "setVolt", "setAllElectConnected"}));
  EXPECT_FALSE(device.connected);
  EXPECT_FALSE(device.open);
  EXPECT_TRUE(rodeostat.Open());
}

struct Leftover {
  const char* name;
  std::vector<std::string> lines;
};
void PrintTo(const Leftover& c, std::ostream* os) { *os << c.name; }

const Leftover kLeftovers[] = {
    {"cutLine", {R"(.25,"i":1.5})"}},
    {"endedTest", {R"({"t":4990,"v":0.25,"i":1.5})", R"({"t":5000,"v":0.25,"i":1.5})", "{}"}},
    {"lateReply", {R"({"success":true,"response":{"command":"stopTest"}})"}},
};

class RodeoLeftover : public ::testing::TestWithParam<Leftover> {};

// What is left of an earlier test that ended does not make the device busy.
TEST_P(RodeoLeftover, Opens) {
  FakeDevice device;
  device.afterDiscard = GetParam().lines;
  RodeostatPotentiostat rodeostat(kPath, OpenerOf(device));
  auto opened = rodeostat.Open();
  ASSERT_TRUE(opened) << opened.error().detail;
  EXPECT_TRUE(device.open);
}

INSTANTIATE_TEST_SUITE_P(, RodeoLeftover, ::testing::ValuesIn(kLeftovers),
                         [](const auto& info) { return std::string(info.param.name); });

// The opener's refusal (another program holds the tty) is passed on untouched.
TEST(Rodeo, OpenerRefusal) {
  FakeDevice device;
  const InstrumentError held{Message::SystemInUse, "/dev/ttyACM7 is held by another program (pid 4242)"};
  RodeostatPotentiostat rodeostat(kPath, OpenerOf(device, held));
  auto opened = rodeostat.Open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, held.message);
  EXPECT_EQ(opened.error().detail, held.detail);
  auto identity = rodeostat.Identify();
  ASSERT_FALSE(identity);
  EXPECT_EQ(identity.error().message, held.message);
  EXPECT_EQ(identity.error().detail, held.detail);
  EXPECT_TRUE(device.writes.empty());
}

// Once identified, a device another program then holds is still named by what was found.
TEST(Rodeo, IdentifyWhileHeld) {
  FakeDevice device;
  std::optional<InstrumentError> refusal;
  LineLinkOpener opener = OpenerOf(device);
  RodeostatPotentiostat rodeostat(kPath, [&]() -> Result<std::unique_ptr<LineLink>, InstrumentError> {
    if (refusal) return Failure(*refusal);
    return opener();
  });
  ASSERT_TRUE(rodeostat.Identify());
  refusal = InstrumentError{Message::SystemInUse, "/dev/ttyACM7 is held by another program (pid 4242)"};
  auto identity = rodeostat.Identify();
  ASSERT_TRUE(identity) << identity.error().detail;
  EXPECT_EQ(identity->variant, "10V_microAmpV0.2");
  EXPECT_EQ(device.opens, 1);
}

struct PeriodCase {
  long double seconds;
  bool ok;
};
void PrintTo(const PeriodCase& c, std::ostream* os) { *os << static_cast<double>(c.seconds) << " s"; }

const PeriodCase kPeriods[] = {
    {0.0005L, false}, {0.001L, true},  {0.0015L, false}, {0.010L, true}, {0.25L, true},
    {1.0L, true},     {1.001L, false}, {2.0L, false},    {0.0L, false},  {-0.01L, false},
};

class RodeoPeriod : public ::testing::TestWithParam<PeriodCase> {};

// Whole milliseconds within the firmware's limits, decided without the device.
TEST_P(RodeoPeriod, Check) {
  bool opened = false;
  RodeostatPotentiostat rodeostat(kPath, [&]() -> Result<std::unique_ptr<LineLink>, InstrumentError> {
    opened = true;
    return Failure(InstrumentError{Message::SystemNotReady, "absent"});
  });
  auto problem = rodeostat.PeriodProblem(GetParam().seconds);
  if (GetParam().ok) {
    EXPECT_FALSE(problem) << *problem;
  } else {
    ASSERT_TRUE(problem);
    EXPECT_EQ(*problem, "the Rodeostat samples every 1 to 1000 ms, in whole milliseconds");
  }
  EXPECT_FALSE(opened);
}

INSTANTIATE_TEST_SUITE_P(, RodeoPeriod, ::testing::ValuesIn(kPeriods));

struct VariantCase {
  const char* variant;
  std::vector<long double> amperes;
  std::vector<long double> volts;
  const char* smallestRangeName;  // what setCurrRange sends for range 0
};
void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.variant; }

const VariantCase kVariants[] = {
    {"10V_microAmpV0.2", {1e-6L, 10e-6L, 100e-6L, 1000e-6L}, {1, 2, 5, 10}, "1uA"},
    {"AD8250_nanoAmpV0.1", {60e-9L, 100e-9L, 1e-6L, 10e-6L}, {1, 2, 5, 10}, "60nA"},
    {"AD8251_microAmpV0.1", {1e-6L, 10e-6L, 100e-6L, 1000e-6L}, {1, 2, 4, 8}, "1uA"},
    {"10V_10MilliAmpV0.2", {10e-6L, 100e-6L, 1000e-6L, 10000e-6L}, {1, 2, 5, 10}, "10uA"},
    {"10V_24MilliAmpV0.2", {100e-6L, 1000e-6L, 12024e-6L, 24048e-6L}, {1, 2, 5, 10}, "100uA"},
    {"AD8250_milliAmpV0.1", {100e-6L, 1000e-6L, 12024e-6L, 24048e-6L}, {1, 2, 5, 10}, "100uA"},
    {"microAmpV0.1", {1e-6L, 10e-6L, 100e-6L, 1000e-6L}, {1, 2, 5, 10}, "1uA"},
};

class RodeoVariant : public ::testing::TestWithParam<VariantCase> {};

// Open knows each variant's ranges, and Start names them as the firmware does.
TEST_P(RodeoVariant, Ranges) {
  FakeDevice device;
  device.variant = GetParam().variant;
  RodeostatPotentiostat rodeostat(kPath, OpenerOf(device));
  ASSERT_TRUE(rodeostat.Open());
  DeviceLimits limits = rodeostat.Limits();
  EXPECT_EQ(limits.shortestPeriodMs, 1u);
  EXPECT_EQ(limits.longestPeriodMs, 1000u);
  ASSERT_EQ(limits.currentRanges.size(), GetParam().amperes.size());
  for (std::size_t i = 0; i < limits.currentRanges.size(); ++i)
    EXPECT_NEAR(static_cast<double>(limits.currentRanges[i] / GetParam().amperes[i]), 1.0, 1e-12) << i;
  EXPECT_EQ(limits.voltageRanges, GetParam().volts);

  DeviceRunPlan plan = Plan();
  plan.currentRange = 0;
  ASSERT_TRUE(rodeostat.Start(plan));
  EXPECT_EQ(device.currRange, GetParam().smallestRangeName);
}

INSTANTIATE_TEST_SUITE_P(, RodeoVariant, ::testing::ValuesIn(kVariants));

TEST(Rodeo, UnknownVariant) {
  for (const char* variant : {"10V_picoAmpV0.2", "12V_microAmpV0.2", "microAmp", "banana"}) {
    FakeDevice device;
    device.variant = variant;
    RodeostatPotentiostat rodeostat(kPath, OpenerOf(device));
    auto opened = rodeostat.Open();
    ASSERT_FALSE(opened) << variant;
    EXPECT_EQ(opened.error().message, Message::SystemNotReady);
    EXPECT_EQ(opened.error().detail,
              std::string("the Rodeostat at /dev/ttyACM7 is a hardware variant this program does not know: ") + variant);
    EXPECT_FALSE(device.open);
  }
}

class RodeoRun : public ::testing::Test {
 protected:
  void OpenIt() {
    ASSERT_TRUE(rodeostat_.Open());
    opened_ = device_.commands.size();
  }
  void StartIt(const DeviceRunPlan& plan = Plan()) {
    OpenIt();
    auto started = rodeostat_.Start(plan);
    ASSERT_TRUE(started) << started.error().detail;
  }
  std::vector<std::string> Sent() const { return From(device_.CommandNames(), opened_); }

  FakeDevice device_;
  RodeostatPotentiostat rodeostat_{kPath, OpenerOf(device_)};
  std::size_t opened_ = 0;
};

// Start sends the ranges, the period, the test's parameters and the run, in that order.
TEST_F(RodeoRun, Start) {
  StartIt();
  ASSERT_EQ(Sent(), (std::vector<std::string>{"setVoltRange", "setCurrRange", "setSamplePeriod", "setParam",
                                              "runTest"}));
  const auto& c = device_.commands;
  EXPECT_EQ(c[opened_ + 0], Json::parse(R"({"command":"setVoltRange","voltRange":"2V"})"));
  EXPECT_EQ(c[opened_ + 1], Json::parse(R"({"command":"setCurrRange","currRange":"100uA"})"));
  EXPECT_EQ(c[opened_ + 2], Json::parse(R"({"command":"setSamplePeriod","samplePeriod":10})"));
  EXPECT_EQ(c[opened_ + 3], Json::parse(R"({"command":"setParam","test":"constant",
      "param":{"quietValue":0,"quietTime":0,"value":0.25,"duration":5000}})"));
  EXPECT_EQ(c[opened_ + 4], Json::parse(R"({"command":"runTest","test":"constant"})"));
  for (const auto& bytes : device_.writes) EXPECT_EQ(bytes.back(), '\n');
}

// The device's refusal stops Start, with the device's reason.
TEST_F(RodeoRun, StartRefused) {
  device_.refusals = {{"setParam", "duration not uint32"}};
  OpenIt();
  auto started = rodeostat_.Start(Plan());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().detail, "the Rodeostat at /dev/ttyACM7 refused setParam: duration not uint32");
  EXPECT_EQ(Sent().back(), "setParam");
}

// Samples come in amperes with the converter's limit flag, then the end, then quiet.
TEST_F(RodeoRun, Samples) {
  device_.runLines = {R"({"t":10,"v":0.25,"i":1.5})", R"({"t":20,"v":0.25,"i":-1000.0,"le":true})",
                      R"({"t":30,"v":0.25,"i":0})", "{}"};
  StartIt();
  struct Expected {
    std::uint64_t t;
    long double amperes;
    bool limit;
  };
  for (const Expected& e : {Expected{10, 1.5e-6L, false}, Expected{20, -1e-3L, true}, Expected{30, 0, false}}) {
    StreamItem item = rodeostat_.Next(100);
    ASSERT_EQ(item.kind, StreamItem::Kind::Sample) << item.why;
    EXPECT_EQ(item.sample.timeMs, e.t);
    EXPECT_NEAR(static_cast<double>(item.sample.amperes), static_cast<double>(e.amperes), 1e-15);
    EXPECT_EQ(item.sample.limit, e.limit);
  }
  EXPECT_EQ(rodeostat_.Next(100).kind, StreamItem::Kind::Ended);
  EXPECT_EQ(rodeostat_.Next(100).kind, StreamItem::Kind::Quiet);
}

struct LossCase {
  const char* name;
  LineRead read;
  const char* why;
  bool stopStillTries;  // the link itself still works
};
void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

const LossCase kLosses[] = {
    {"hangUp", {LineRead::Kind::HangUp, ""}, "the Rodeostat at /dev/ttyACM7 was unplugged or closed", false},
    {"failed", {LineRead::Kind::Failed, "read failed: Input/output error"},
     "lost the Rodeostat at /dev/ttyACM7: read failed: Input/output error", false},
    {"text", {LineRead::Kind::Line, "garbled #@!"},
     "the Rodeostat at /dev/ttyACM7 answered nonsense: it sent \"garbled #@!\", which is not JSON", true},
    {"array", {LineRead::Kind::Line, "[1,2]"},
     "the Rodeostat at /dev/ttyACM7 answered nonsense: it sent \"[1,2]\", which is not a JSON object", true},
    {"badSample", {LineRead::Kind::Line, R"({"t":"x","v":0,"i":1})"},
     "the Rodeostat at /dev/ttyACM7 answered nonsense: it sent \"{\"t\":\"x\",\"v\":0,\"i\":1}\", a sample whose "
     "numbers are not numbers",
     true},
};

class RodeoLoss : public RodeoRun, public ::testing::WithParamInterface<LossCase> {};

// Next says the device is lost, and why; Stop then sends nothing where the link is gone.
TEST_P(RodeoLoss, Next) {
  device_.runLines = {R"({"t":10,"v":0.25,"i":1.5})"};
  StartIt();
  ASSERT_EQ(rodeostat_.Next(100).kind, StreamItem::Kind::Sample);
  device_.out.push_back(GetParam().read);
  StreamItem item = rodeostat_.Next(100);
  EXPECT_EQ(item.kind, StreamItem::Kind::Lost);
  EXPECT_EQ(item.why, GetParam().why);

  std::size_t before = device_.writes.size();
  auto stopped = rodeostat_.Stop();
  if (GetParam().stopStillTries) {
    EXPECT_TRUE(stopped) << stopped.error().detail;
    EXPECT_EQ(From(Sent(), 5), (std::vector<std::string>{"stopTest", "setVolt"}));
  } else {
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().detail, GetParam().why);
    EXPECT_EQ(device_.writes.size(), before);
    EXPECT_EQ(rodeostat_.Next(0).kind, StreamItem::Kind::Lost);
  }
}

INSTANTIATE_TEST_SUITE_P(, RodeoLoss, ::testing::ValuesIn(kLosses),
                         [](const auto& info) { return std::string(info.param.name); });

// Stop ends the test, drops the samples that still come, and sets 0 V.
TEST_F(RodeoRun, Stop) {
  device_.runLines = {R"({"t":10,"v":0.25,"i":1.5})"};
  device_.stopLines = {R"({"t":20,"v":0.25,"i":1.5})", R"({"t":30,"v":0.25,"i":1.5})"};
  StartIt();
  ASSERT_EQ(rodeostat_.Next(100).kind, StreamItem::Kind::Sample);
  auto stopped = rodeostat_.Stop();
  ASSERT_TRUE(stopped) << stopped.error().detail;
  ASSERT_EQ(From(Sent(), 5), (std::vector<std::string>{"stopTest", "setVolt"}));
  EXPECT_EQ(device_.commands.back(), Json::parse(R"({"command":"setVolt","v":0})"));
  EXPECT_EQ(rodeostat_.Next(0).kind, StreamItem::Kind::Quiet);
}

// A plan the device cannot run is refused before anything is sent.
TEST_F(RodeoRun, StartChecksThePlan) {
  OpenIt();
  struct Bad {
    void (*change)(DeviceRunPlan&);
    const char* detail;
  };
  const Bad bad[] = {
      {[](DeviceRunPlan& p) { p.periodMs = 0; }, "the Rodeostat samples every 1 to 1000 ms, in whole milliseconds"},
      {[](DeviceRunPlan& p) { p.periodMs = 1001; }, "the Rodeostat samples every 1 to 1000 ms, in whole milliseconds"},
      {[](DeviceRunPlan& p) { p.currentRange = 4; }, "the Rodeostat at /dev/ttyACM7 has no such range"},
      {[](DeviceRunPlan& p) { p.voltageRange = 4; }, "the Rodeostat at /dev/ttyACM7 has no such range"},
      {[](DeviceRunPlan& p) { p.volts = -10.5L; }, "the Rodeostat gives at most +-10V at its output"},
      {[](DeviceRunPlan& p) { p.durationMs = 0x100000000ull; }, "the Rodeostat runs a test of at most 4294967295 ms"},
  };
  for (const Bad& b : bad) {
    DeviceRunPlan plan = Plan();
    b.change(plan);
    auto started = rodeostat_.Start(plan);
    ASSERT_FALSE(started) << b.detail;
    EXPECT_EQ(started.error().detail, b.detail);
  }
  EXPECT_TRUE(Sent().empty());
  // Within the widest range the firmware finds the fitting one itself.
  DeviceRunPlan plan = Plan();
  plan.volts = 4.5L;
  plan.voltageRange = 0;
  EXPECT_TRUE(rodeostat_.Start(plan));
}

TEST_F(RodeoRun, StopIdle) {
  OpenIt();
  ASSERT_TRUE(rodeostat_.Stop());
  EXPECT_EQ(Sent(), (std::vector<std::string>{"stopTest", "setVolt"}));
}

TEST_F(RodeoRun, NotOpen) {
  EXPECT_FALSE(rodeostat_.Stop());
  EXPECT_FALSE(rodeostat_.Start(Plan()));
  EXPECT_EQ(rodeostat_.Next(0).kind, StreamItem::Kind::Lost);
  EXPECT_EQ(device_.opens, 0);
}

// Release stops a test that may run, or sets 0 V after one that ended, then drops the link.
TEST(Rodeo, ReleaseStops) {
  for (bool ended : {false, true}) {
    FakeDevice device;
    device.runLines = {R"({"t":10,"v":0.25,"i":1.5})", "{}"};
    {
      RodeostatPotentiostat rodeostat(kPath, OpenerOf(device));
      ASSERT_TRUE(rodeostat.Open());
      ASSERT_TRUE(rodeostat.Start(Plan()));
      if (ended) {
        ASSERT_EQ(rodeostat.Next(100).kind, StreamItem::Kind::Sample);
        ASSERT_EQ(rodeostat.Next(100).kind, StreamItem::Kind::Ended);
      }
      // Released by its destructor, as a run that unwinds would leave it.
    }
    auto names = device.CommandNames();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(From(names, names.size() - 2), (std::vector<std::string>{"stopTest", "setVolt"})) << ended;
    EXPECT_FALSE(device.open);
  }
}

// After Stop, Release has nothing more to send.
TEST_F(RodeoRun, ReleaseAfterStop) {
  StartIt();
  ASSERT_TRUE(rodeostat_.Stop());
  std::size_t sent = device_.writes.size();
  rodeostat_.Release();
  EXPECT_EQ(device_.writes.size(), sent);
  EXPECT_FALSE(device_.open);
}

struct FrameCase {
  std::size_t jsonBytes;
  bool padded;
};
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.jsonBytes << " bytes"; }

class RodeoFrame : public ::testing::TestWithParam<FrameCase> {};

// A message of a whole number of USB packets gets a leading blank.
TEST_P(RodeoFrame, Pad) {
  std::string json = "{\"command\":\"x\",\"pad\":\"" + std::string(GetParam().jsonBytes - 24, 'a') + "\"}";
  ASSERT_EQ(json.size(), GetParam().jsonBytes);
  std::string frame = RodeostatFrame(json);
  EXPECT_EQ(frame, (GetParam().padded ? " " : "") + json + "\n");
  EXPECT_NE(frame.size() % 64, 0u);
}

INSTANTIATE_TEST_SUITE_P(, RodeoFrame,
                         ::testing::Values(FrameCase{62, false}, FrameCase{63, true}, FrameCase{64, false},
                                           FrameCase{126, false}, FrameCase{127, true}, FrameCase{191, true}));

// The set point and duration change the length of setParam; some of them make it a whole number
// of packets, which the device would otherwise hold back, and Start would wait in vain.
TEST(Rodeo, PaddedStart) {
  bool padded = false;
  for (long double volts : {0.5L, -1.0L / 3, 1.0L / 3, -2.0L / 3, 0.1L}) {
    for (std::uint64_t duration = 1; duration <= 1'000'000'000; duration *= 10) {
      FakeDevice device;
      RodeostatPotentiostat rodeostat(kPath, OpenerOf(device));
      ASSERT_TRUE(rodeostat.Open());
      DeviceRunPlan plan = Plan();
      plan.volts = volts;
      plan.durationMs = duration;
      auto started = rodeostat.Start(plan);
      ASSERT_TRUE(started) << started.error().detail;
      for (const auto& bytes : device.writes) padded = padded || bytes.front() == ' ';
    }
  }
  EXPECT_TRUE(padded) << "no message came to a whole number of packets";
}

// The firmware sends no limit flag: a current at the range's full scale is the converter at its end.
TEST_F(RodeoRun, FullScaleIsOverloaded) {
  device_.runLines = {R"({"t":10,"v":0.25,"i":99.9})", R"({"t":20,"v":0.25,"i":100})",
                      R"({"t":30,"v":0.25,"i":-99.99})", "{}"};
  StartIt();  // on the 100 uA range
  for (const bool limit : {false, true, true}) {
    StreamItem item = rodeostat_.Next(100);
    ASSERT_EQ(item.kind, StreamItem::Kind::Sample) << item.why;
    EXPECT_EQ(item.sample.limit, limit) << item.sample.timeMs;
  }
}

// Outside a test the calibrations set the output by hand, choose the range, switch the cell and read.
TEST_F(RodeoRun, DirectControl) {
  OpenIt();
  device_.currentMicroamps = -2.5;
  ASSERT_TRUE(rodeostat_.SetOutput(2, 4.0L));
  ASSERT_TRUE(rodeostat_.SetCurrentRange(3));
  ASSERT_TRUE(rodeostat_.ConnectCell(true));
  EXPECT_TRUE(device_.connected);
  auto read = rodeostat_.ReadCurrent();
  ASSERT_TRUE(read) << read.error().detail;
  EXPECT_NEAR(static_cast<double>(*read), -2.5e-6, 1e-18);
  const auto& c = device_.commands;
  EXPECT_EQ(c[opened_ + 0], Json::parse(R"({"command":"setVoltRange","voltRange":"5V"})"));
  EXPECT_EQ(c[opened_ + 1], Json::parse(R"({"command":"setVolt","v":4.0})"));
  EXPECT_EQ(c[opened_ + 2], Json::parse(R"({"command":"setCurrRange","currRange":"1000uA"})"));
  EXPECT_EQ(c[opened_ + 3], Json::parse(R"({"command":"setAllElectConnected","connected":true})"));
  // Beyond the range, or on a range it does not have: nothing is sent.
  const std::size_t sent = c.size();
  EXPECT_FALSE(rodeostat_.SetOutput(0, 1.5L));
  EXPECT_FALSE(rodeostat_.SetCurrentRange(4));
  EXPECT_EQ(c.size(), sent);
  // The output set by hand is put back to 0 V and the cell switched out when the device is let go.
  rodeostat_.Release();
  EXPECT_EQ(device_.commands[device_.commands.size() - 2], Json::parse(R"({"command":"setVolt","v":0.0})"));
  EXPECT_EQ(device_.commands.back(), Json::parse(R"({"command":"setAllElectConnected","connected":false})"));
  EXPECT_FALSE(device_.connected);
}

// A board that falls silent mid-run is waited on once, for the stop, and then taken as gone: the
// run ends about a second after it was found silent, not after a wait for every step of a stop.
TEST_F(RodeoRun, SilentStopWaitsOnce) {
  StartIt();
  device_.silent = true;
  const int before = device_.waitedInVainMs;
  auto stopped = rodeostat_.Stop();
  ASSERT_FALSE(stopped);
  EXPECT_NE(stopped.error().detail.find("no answer"), std::string::npos) << stopped.error().detail;
  EXPECT_LE(device_.waitedInVainMs - before, 1000);
  const std::size_t sent = device_.writes.size();
  rodeostat_.Release();
  EXPECT_EQ(device_.writes.size(), sent);
  EXPECT_LE(device_.waitedInVainMs - before, 1000);
}

// A board without electrode switches refuses the command; its cell is wired in, and that is no error.
TEST_F(RodeoRun, NoElectrodeSwitches) {
  OpenIt();
  device_.unknownCommands = {"setAllElectConnected"};
  EXPECT_TRUE(rodeostat_.ConnectCell(true));
  EXPECT_TRUE(rodeostat_.ConnectCell(false));
}

}  // namespace
}  // namespace quellaris
