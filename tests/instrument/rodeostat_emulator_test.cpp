// Tests of the Rodeostat protocol model: replies, the timer, the sample buffer and the USB quirks.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "instrument/rodeostat/rodeostat_emulator.h"

namespace quellaris {
namespace {

using Json = nlohmann::json;

// Builds the setup these tests start from, with the noise share at 0 so that replies can be
// compared as exact text. The parse result is dereferenced unchecked, so the variant must be a
// name that ParseRodeostatVariant accepts; refused names are tested by calling the parser
// directly.
RodeostatSetup Quiet(SimCell cell = SimCell::Resistor, std::string_view variant = kRodeostatDefaultVariant) {
  RodeostatSetup setup;
  setup.variant = *ParseRodeostatVariant(variant);
  setup.cell = cell;
  setup.noiseShare = 0;
  return setup;
}

// The lines of what the board sent; every one must end in CR LF.
std::vector<std::string> Lines(const std::string& out) {
  // Empty output gives an empty vector, and "a\r\n{}\r\n" gives "a" and "{}". An unfinished tail
  // fails the test and is left out of the result, so the line counts checked by callers cover
  // complete lines.
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < out.size()) {
    const std::size_t end = out.find("\r\n", from);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a line without CR LF: " << out.substr(from);
      break;
    }
    lines.push_back(out.substr(from, end - from));
    // Steps over both CR and LF. After the last complete line this equals the size of the output,
    // which ends the loop without adding an empty line.
    from = end + 2;
  }
  return lines;
}

// Sends a command and takes the output at once, without advancing the board's clock. Output not
// taken earlier comes back in front of the reply, so a test that compares the reply alone has to
// drain the board first. A command whose length with its LF is a multiple of 64 would return an
// empty string here, for the reason MessageOfWholePacketsWaitsForMoreBytes shows.
std::string Ask(RodeostatEmulator& board, const std::string& line) {
  board.Receive(line + "\n");
  return board.TakeOutput();
}

// The name becomes part of the test's name, so it must be unique in the table and made of letters
// and digits. The command is written without its LF and the reply without its CR LF, since Ask and
// the test add them.
struct ReplyCase {
  const char* name;
  const char* command;
  const char* reply;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReplyCase. Without it a failing case would be shown as the raw bytes of three pointers.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

// Rows run on a fresh board, so setting device id 42 in one leaves the 0 in another alone. Replies
// are compared as text, so key order and number format count: SetConstantParam sends duration
// first and gets quietTime first. On the 1 V range the DAC has 4095 steps from -1 V to 1 V: code
// 2047 is -0.000244 V, and 0.5 V falls at 3071.25, so code 3071 gives 0.499878 V. The period
// limits are checked in microseconds after the conversion, which is why a wrapped 704 counts as
// too small against 1 ms.
const ReplyCase kReplies[] = {
    {"Variant", R"({"command":"getVariant"})",
     R"({"success":true,"response":{"command":"getVariant","variant":"10V_microAmpV0.2"}})"},
    {"Version", R"({"command":"getVersion"})",
     R"({"success":true,"response":{"command":"getVersion","version":"FW0.0.9"}})"},
    {"HardwareVersion", R"({"command":"getHardwareVersion"})",
     R"({"success":true,"response":{"command":"getHardwareVersion","version":"V0.2"}})"},
    // The output at rest is the DAC code nearest below 0 V, and a set value reads back through
    // the 12-bit DAC.
    {"VoltAtRest", R"({"command":"getVolt"})", R"({"success":true,"response":{"command":"getVolt","v":-0.000244}})"},
    {"SetVolt", R"({"command":"setVolt","v":0.5})",
     R"({"success":true,"response":{"command":"setVolt","v":0.499878}})"},
    {"SetVoltText", R"({"command":"setVolt","v":"0.5"})",
     R"({"success":false,"message":"unable to convert volt to float","response":{"command":"setVolt"}})"},
    {"SetVoltMissing", R"({"command":"setVolt"})",
     R"({"success":false,"message":"json does not contain key: v","response":{"command":"setVolt"}})"},
    {"VoltRange", R"({"command":"getVoltRange"})",
     R"({"success":true,"response":{"command":"getVoltRange","voltRange":"1V"}})"},
    {"SetVoltRange", R"({"command":"setVoltRange","voltRange":"5V"})",
     R"({"success":true,"response":{"command":"setVoltRange","voltRange":"5V"}})"},
    {"SetVoltRangeUnknown", R"({"command":"setVoltRange","voltRange":"3V"})",
     R"({"success":false,"message":"voltRange, 3V, not found","response":{"command":"setVoltRange","voltRange":"1V"}})"},
    {"CurrRange", R"({"command":"getCurrRange"})",
     R"({"success":true,"response":{"command":"getCurrRange","currRange":"10uA"}})"},
    {"SetCurrRange", R"({"command":"setCurrRange","currRange":"1000uA"})",
     R"({"success":true,"response":{"command":"setCurrRange","currRange":"1000uA"}})"},
    {"SetCurrRangeUnknown", R"({"command":"setCurrRange","currRange":"1mA"})",
     R"({"success":false,"message":"currRange, 1mA, not found","response":{"command":"setCurrRange","currRange":"10uA"}})"},
    {"DeviceId", R"({"command":"getDeviceId"})", R"({"success":true,"response":{"command":"getDeviceId","deviceId":0}})"},
    {"SetDeviceId", R"({"command":"setDeviceId","deviceId":42})",
     R"({"success":true,"response":{"command":"setDeviceId","deviceId":42}})"},
    {"SetDeviceIdFraction", R"({"command":"setDeviceId","deviceId":1.5})",
     R"({"success":false,"message":"deviceId is not integer","response":{"command":"setDeviceId"}})"},
    {"SamplePeriod", R"({"command":"getSamplePeriod"})",
     R"({"success":true,"response":{"command":"getSamplePeriod","samplePeriod":10}})"},
    {"SetSamplePeriodLowest", R"({"command":"setSamplePeriod","samplePeriod":1})",
     R"({"success":true,"response":{"command":"setSamplePeriod","samplePeriod":1}})"},
    {"SetSamplePeriodHighest", R"({"command":"setSamplePeriod","samplePeriod":1000})",
     R"({"success":true,"response":{"command":"setSamplePeriod","samplePeriod":1000}})"},
    {"SetSamplePeriodZero", R"({"command":"setSamplePeriod","samplePeriod":0})",
     R"({"success":false,"message":"json samplePeriod value is too small","response":{"command":"setSamplePeriod"}})"},
    {"SetSamplePeriodTooLarge", R"({"command":"setSamplePeriod","samplePeriod":1001})",
     R"({"success":false,"message":"json samplePeriod value is too large","response":{"command":"setSamplePeriod"}})"},
    // Milliseconds become microseconds in 32 bits: a negative period wraps to a huge one, and
    // 4294968 ms wraps to 704 us.
    {"SetSamplePeriodNegative", R"({"command":"setSamplePeriod","samplePeriod":-5})",
     R"({"success":false,"message":"json samplePeriod value is too large","response":{"command":"setSamplePeriod"}})"},
    {"SetSamplePeriodWraps", R"({"command":"setSamplePeriod","samplePeriod":4294968})",
     R"({"success":false,"message":"json samplePeriod value is too small","response":{"command":"setSamplePeriod"}})"},
    {"SetSamplePeriodFraction", R"({"command":"setSamplePeriod","samplePeriod":2.5})",
     R"({"success":false,"message":"json samplePeriod value is not uin32_t","response":{"command":"setSamplePeriod"}})"},
    {"SetSamplePeriodMissing", R"({"command":"setSamplePeriod"})",
     R"({"success":false,"message":"json does not contain key: samplePeriod","response":{"command":"setSamplePeriod"}})"},
    {"TestNames", R"({"command":"getTestNames"})",
     R"({"success":true,"response":{"command":"getTestNames","testNames":["cyclic","sinusoid","constant","squareWave","linearSweep","chronoamp","multiStep"]}})"},
    {"ConstantParam", R"({"command":"getParam","test":"constant"})",
     R"({"success":true,"response":{"command":"getParam","test":"constant","param":{"quietValue":0,"quietTime":0,"value":1,"duration":5000}}})"},
    {"ChronoampParam", R"({"command":"getParam","test":"chronoamp"})",
     R"({"success":true,"response":{"command":"getParam","test":"chronoamp","param":{"quietValue":0,"quietTime":0,"step":[[1000,0.5],[1000,-0.5]]}}})"},
    {"SetConstantParam",
     R"({"command":"setParam","test":"constant","param":{"duration":250,"value":-0.1,"quietTime":20}})",
     R"({"success":true,"response":{"command":"setParam","test":"constant","param":{"quietTime":20,"value":-0.1,"duration":250}}})"},
    {"SetConstantParamBad", R"({"command":"setParam","test":"constant","param":{"value":"high","duration":-1.5}})",
     R"({"success":false,"message":"value not a float, duration not uint32","response":{"command":"setParam","test":"constant","param":{}}})"},
    {"SetParamNoParam", R"({"command":"setParam","test":"constant"})",
     R"({"success":false,"message":"key param missing","response":{"command":"setParam","test":"constant"}})"},
    {"SetParamNoTest", R"({"command":"setParam","param":{}})",
     R"({"success":false,"message":"test key not found","response":{"command":"setParam"}})"},
    {"SetChronoampNoStep", R"({"command":"setParam","test":"chronoamp","param":{"quietTime":100}})",
     R"({"success":false,"message":"step key not found","response":{"command":"setParam","test":"chronoamp","param":{"quietTime":100}}})"},
    {"SetChronoampTooMany", R"({"command":"setParam","test":"chronoamp","param":{"step":[[1,0],[1,0],[1,0]]}})",
     R"({"success":false,"message":"step array too large","response":{"command":"setParam","test":"chronoamp","param":{}}})"},
    {"SetChronoamp", R"({"command":"setParam","test":"chronoamp","param":{"step":[[100,0.2],[300,-0.25]]}})",
     R"({"success":true,"response":{"command":"setParam","test":"chronoamp","param":{"step":[[100,0.2],[300,-0.25]]}}})"},
    {"DoneTime", R"({"command":"getTestDoneTime","test":"constant"})",
     R"({"success":true,"response":{"command":"getTestDoneTime","test":"constant","testDoneTime":5000}})"},
    {"DoneTimeUnknown", R"({"command":"getTestDoneTime","test":"nap"})",
     R"({"success":false,"message":"test not found","response":{"command":"getTestDoneTime","test":"nap"}})"},
    {"RunUnknown", R"({"command":"runTest","test":"nap"})",
     R"({"success":false,"message":"test not found","response":{"command":"runTest","test":"nap"}})"},
    {"RunNoTest", R"({"command":"runTest"})",
     R"({"success":false,"message":"json does not contain key: test","response":{"command":"runTest"}})"},
    {"MuxEnabled", R"({"command":"getMuxEnabled"})",
     R"({"success":true,"response":{"command":"getMuxEnabled","muxEnabled":false}})"},
    {"SetMuxEnabled", R"({"command":"setMuxEnabled","muxEnabled":true})",
     R"({"success":false,"message":"multiplexer hardware not supported","response":{"command":"setMuxEnabled"}})"},
    {"Connected", R"({"command":"getAllElectConnected"})",
     R"({"success":true,"response":{"command":"getAllElectConnected","connected":false}})"},
    {"SetConnectedText", R"({"command":"setAllElectConnected","connected":"yes"})",
     R"({"success":false,"message":"unable to convert 'connected' to bool","response":{"command":"setAllElectConnected"}})"},
    {"AutoConnect", R"({"command":"getElectAutoConnect"})",
     R"({"success":true,"response":{"command":"getElectAutoConnect","autoConnect":true}})"},
    {"UnknownCommand", R"({"command":"fly"})", R"({"success":false,"message":"command, fly, not found","response":{}})"},
    // The name is trimmed to find the command, and the reply repeats it as it came.
    {"PaddedCommand", R"({"command":" getVersion "})",
     R"({"success":true,"response":{"command":" getVersion ","version":"FW0.0.9"}})"},
    {"NoCommand", R"({"test":"constant"})",
     R"({"success":false,"message":"CommandTable: command not found","response":{}})"},
    {"BadJson", R"({"command":"getVersion")", R"({"success":false,"message":"unable to parse json","response":{}})"},
    {"NotAnObject", R"(["getVersion"])", R"({"success":false,"message":"unable to parse json","response":{}})"},
    {"EmptyLine", "", R"({"success":false,"message":"unable to parse json","response":{}})"},
    // The reader stops at the end of the object.
    {"TrailingText", R"({"command":"getVersion"} and more)",
     R"({"success":true,"response":{"command":"getVersion","version":"FW0.0.9"}})"},
};

// Holds no state of its own. It carries the parameter type and the suite name that TEST_P and the
// instantiation below must share.
class RodeostatReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(RodeostatReplies, Reply) {
  RodeostatEmulator board(Quiet());
  // Compares the whole output, so a case also fails when the board sends a second line after the
  // right reply.
  EXPECT_EQ(Ask(board, GetParam().command), std::string(GetParam().reply) + "\r\n");
}

// The lambda names cases after their rows, as in Commands/RodeostatReplies.Reply/SetVolt. Without
// it they would be numbered, and adding a row in the middle would rename those after it.
INSTANTIATE_TEST_SUITE_P(Commands, RodeostatReplies, ::testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RodeostatEmulator, StopTestWhileIdleRepliesThenEnds) {
  RodeostatEmulator board(Quiet());
  // The end marker follows the reply although no test was running, so a program that stops an idle
  // board has two lines to read.
  EXPECT_EQ(Lines(Ask(board, R"({"command":"stopTest"})")),
            (std::vector<std::string>{R"({"success":true,"response":{"command":"stopTest"}})", "{}"}));
}

// A constant test on a 100 kohm resistor: the reply, a sample at every period from t = P, each
// the set value and the current through the resistor at the DAC's real output, then the end.
TEST(RodeostatEmulator, ConstantTestSamplesEveryPeriodFromTheFirst) {
  RodeostatEmulator board(Quiet());
  Ask(board, R"({"command":"setParam","test":"constant","param":{"value":0.5,"duration":100}})");
  Ask(board, R"({"command":"setSamplePeriod","samplePeriod":10})");
  EXPECT_EQ(Ask(board, R"({"command":"runTest","test":"constant"})"),
            "{\"success\":true,\"response\":{\"command\":\"runTest\",\"test\":\"constant\"}}\r\n");

  // A sample at t = P is taken on the tick after P has passed.
  board.AdvanceTo(10'000 + 199);
  // AdvanceTo takes an absolute time in microseconds, and the board is still at 0 when the test
  // starts because Ask does not move the clock. At 10,199 us the first period is over, yet its
  // sample has not been sent.
  EXPECT_EQ(board.TakeOutput(), "");
  board.AdvanceTo(1'000'000);
  const std::vector<std::string> lines = Lines(board.TakeOutput());
  // 100 ms at a 10 ms period gives 10 samples, and the end marker makes 11 lines.
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines.back(), "{}");
  // 0.5 V lies 3071.25 DAC steps above -1 V, and code 3071 gives -1 + 3071 * 2 / 4095 = 0.4998779
  // V. Across 100 kohm that is 4.998779 uA.
  const double amps = 0.4998779 / 100e3;  // the 1 V range's DAC code below 0.5 V
  for (std::size_t k = 0; k < 10; ++k) {
    const Json sample = Json::parse(lines[k]);
    EXPECT_EQ(sample.size(), 3u) << lines[k];
    // Time is in milliseconds and the first sample is at 10, not 0.
    EXPECT_EQ(sample["t"], 10 * (k + 1)) << lines[k];
    // The sample repeats the voltage that was asked for, while getVolt further down reads the
    // DAC's 0.499878. The current follows the DAC, so the two fields of a sample do not divide to
    // exactly 100 kohm.
    EXPECT_EQ(sample["v"], 0.5) << lines[k];
    // The tolerance is one ADC step: the 10 uA range spans 20 uA in 65535 steps, about 0.000305
    // uA. The extra 1e-6 covers the rounding of the printed value to six decimals.
    EXPECT_NEAR(sample["i"].get<double>(), amps * 1e6, 20.0 / 65535 + 1e-6) << lines[k];
  }
  EXPECT_FALSE(board.testRunning());
  // The output keeps the test's last value, and the electrodes are off again: no current but
  // the half code of the ADC's middle.
  EXPECT_EQ(Ask(board, R"({"command":"getVolt"})"), "{\"success\":true,\"response\":{\"command\":\"getVolt\",\"v\":0.499878}}\r\n");
  // Zero current lies between two codes, at 32767.5. Code 32768 reads half a step above zero, 0.5
  // * 20 / 65535 = 0.000153 uA.
  EXPECT_EQ(Ask(board, R"({"command":"getCurr"})"), "{\"success\":true,\"response\":{\"command\":\"getCurr\",\"i\":0.000153}}\r\n");
}

// The dummy cell's current falls after the step as its charging and diffusion die away.
TEST(RodeostatEmulator, DummyCellCurrentDecays) {
  RodeostatEmulator board(Quiet(SimCell::Dummy));
  Ask(board, R"({"command":"setParam","test":"constant","param":{"value":0.1,"duration":1000}})");
  Ask(board, R"({"command":"setSamplePeriod","samplePeriod":100})");
  Ask(board, R"({"command":"runTest","test":"constant"})");
  board.AdvanceTo(2'000'000);
  const std::vector<std::string> lines = Lines(board.TakeOutput());
  ASSERT_EQ(lines.size(), 11u);
  // Compares neighbours among the 10 samples and stops before lines[10], the end marker, which has
  // no "i". The strict comparison relies on the noise being off.
  for (std::size_t k = 1; k < 10; ++k) {
    EXPECT_LT(Json::parse(lines[k])["i"].get<double>(), Json::parse(lines[k - 1])["i"].get<double>()) << k;
  }
  // lines[9] is the sample at t = 1000 ms, the last one of the test.
  EXPECT_NEAR(Json::parse(lines[9])["i"].get<double>(), 0.60, 0.05);  // the cell's 0.60 uA at 1 s
}

// The filter starts from zero at every test: with a 1 ms period the first samples still climb.
TEST(RodeostatEmulator, CurrentPassesTheLowPassFilter) {
  RodeostatEmulator board(Quiet());
  Ask(board, R"({"command":"setParam","test":"constant","param":{"value":0.5,"duration":20}})");
  // The period has to be this short for the filter to show. With 10 ms, as in
  // ConstantTestSamplesEveryPeriodFromTheFirst, the first sample is already within one ADC step of
  // the final current.
  Ask(board, R"({"command":"setSamplePeriod","samplePeriod":1})");
  Ask(board, R"({"command":"runTest","test":"constant"})");
  board.AdvanceTo(100'000);
  const std::vector<std::string> lines = Lines(board.TakeOutput());
  ASSERT_EQ(lines.size(), 21u);
  const double first = Json::parse(lines[0])["i"], second = Json::parse(lines[1])["i"];
  const double last = Json::parse(lines[19])["i"];
  // The final current is about 5 uA, so the first sample must stay below about 4 uA. A filter that
  // kept its state, or started at the input's value, would fail here.
  EXPECT_LT(first, 0.8 * last);
  EXPECT_LT(first, second);
  // By the 20th millisecond the filter has settled on the current at the DAC's real output, the
  // same 4.998779 uA as in the constant test above.
  EXPECT_NEAR(last, 4.998779, 0.001);
}

TEST(RodeostatEmulator, RunTestDuringATestRestartsIt) {
  RodeostatEmulator board(Quiet());
  Ask(board, R"({"command":"setParam","test":"constant","param":{"value":0.2,"duration":1000}})");
  Ask(board, R"({"command":"runTest","test":"constant"})");
  // The period is still the default 10 ms, so samples at 10, 20 and 30 ms have come by 30.5 ms.
  // Taking them here leaves the next output with the second run alone.
  board.AdvanceTo(30'500);
  std::vector<std::string> lines = Lines(board.TakeOutput());
  ASSERT_EQ(lines.size(), 3u);
  board.Receive("{\"command\":\"runTest\",\"test\":\"constant\"}\n");
  // The second run began at 30.5 ms, so this is 20.5 ms into it: the reply and two samples are
  // due. An end marker from the first run would make a fourth line.
  board.AdvanceTo(51'000);
  lines = Lines(board.TakeOutput());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"success":true,"response":{"command":"runTest","test":"constant"}})");
  EXPECT_EQ(Json::parse(lines[1])["t"], 10);  // time starts again, with no end marker between
  EXPECT_EQ(Json::parse(lines[2])["t"], 20);
  EXPECT_TRUE(board.testRunning());
}

// Naming a test the board does not have makes it forget the running one, which then ends.
TEST(RodeostatEmulator, RunTestOfAnUnknownTestEndsTheRunningOne) {
  RodeostatEmulator board(Quiet());
  Ask(board, R"({"command":"runTest","test":"constant"})");
  board.AdvanceTo(10'500);
  // Drops the sample from 10 ms, so that the refusal is the one line counted next.
  board.TakeOutput();
  // The refusal comes alone. The end of the running test is not part of handling the command; it
  // needs the clock to move, as the 300 us step below shows.
  EXPECT_EQ(Lines(Ask(board, R"({"command":"runTest","test":"nap"})")).size(), 1u);
  board.AdvanceTo(10'800);
  EXPECT_EQ(board.TakeOutput(), "{}\r\n");
  EXPECT_FALSE(board.testRunning());
}

TEST(RodeostatEmulator, StopTestDuringATestSendsTheRestThenTheEnd) {
  RodeostatEmulator board(Quiet());
  Ask(board, R"({"command":"runTest","test":"constant"})");
  // Samples from 10 and 20 ms are left untaken on purpose. They must come out ahead of the reply
  // to stopTest, so a program that waits for that reply has to expect samples first.
  board.AdvanceTo(25'000);
  board.Receive("{\"command\":\"stopTest\"}\n");
  const std::vector<std::string> lines = Lines(board.TakeOutput());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(Json::parse(lines[0])["t"], 10);
  EXPECT_EQ(Json::parse(lines[1])["t"], 20);
  EXPECT_EQ(lines[2], R"({"success":true,"response":{"command":"stopTest"}})");
  EXPECT_EQ(lines[3], "{}");
}

// A transfer that ends on a full 64-byte packet waits for the next one.
TEST(RodeostatEmulator, MessageOfWholePacketsWaitsForMoreBytes) {
  // 24 bytes long. The loop pads it with spaces, which JSON allows after the object, to reach the
  // length under test.
  const std::string base = R"({"command":"getVersion"})";
  for (std::size_t length : {63u, 64u, 65u, 128u}) {
    SCOPED_TRACE(length);
    RodeostatEmulator board(Quiet());
    // One byte is kept for the LF, so a length of 63 takes 38 spaces. Lengths below 25 would wrap
    // the unsigned subtraction.
    const std::string message = base + std::string(length - base.size() - 1, ' ') + "\n";
    ASSERT_EQ(message.size(), length);
    board.Receive(message);
    const std::string reply = board.TakeOutput();
    // 63 and 65 bytes end on a short packet, of 63 bytes and of 1 byte, and are answered at once.
    // 64 and 128 fill their last packet and stay unanswered.
    if (length % 64 != 0) {
      EXPECT_EQ(Lines(reply).size(), 1u);
      continue;
    }
    EXPECT_EQ(reply, "");
    // A whole second changes nothing: the board waits for bytes and has no timeout that would
    // release the message.
    board.AdvanceTo(1'000'000);
    EXPECT_EQ(board.TakeOutput(), "");
    // One more byte is enough. It becomes the first character of the next line, where a space in
    // front of the JSON object does no harm.
    board.Receive(" ");  // the space the host puts in front of its next message
    EXPECT_EQ(Lines(board.TakeOutput()),
              (std::vector<std::string>{R"({"success":true,"response":{"command":"getVersion","version":"FW0.0.9"}})"}));
  }
}

// While nobody reads, the board's writes block, the 1000-sample buffer fills, and the samples
// that come after are lost; those kept are the oldest, and the end still comes.
TEST(RodeostatEmulator, FullSampleBufferDropsNewSamples) {
  RodeostatEmulator board(Quiet());
  Ask(board, R"({"command":"setParam","test":"constant","param":{"value":0.1,"duration":5000}})");
  Ask(board, R"({"command":"setSamplePeriod","samplePeriod":1})");
  Ask(board, R"({"command":"runTest","test":"constant"})");
  // The output is left untaken for the whole test, 5000 samples at 1 ms, and for another second
  // after it.
  board.AdvanceTo(6'000'000);
  // The test ends on time although the writes are blocked; a slow reader costs samples, not test
  // time.
  EXPECT_FALSE(board.testRunning());
  const std::vector<std::string> lines = Lines(board.TakeOutput());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), "{}");
  const std::size_t kept = lines.size() - 1;
  // The board keeps what fills its buffer plus the few samples that were written before the writes
  // blocked, which is why the count may exceed the buffer by up to 19.
  EXPECT_GE(kept, RodeostatEmulator::kSampleBufferSize);
  EXPECT_LT(kept, RodeostatEmulator::kSampleBufferSize + 20);
  // A sample is either delivered or counted as dropped, so the two add up to the 5000 that were
  // due.
  EXPECT_EQ(kept + board.droppedSamples(), 5000u);
  // The times run 1, 2, 3 without a gap, which shows that new samples are refused and old ones are
  // not overwritten.
  for (std::size_t k = 0; k < kept; ++k) EXPECT_EQ(Json::parse(lines[k])["t"], k + 1);
}

TEST(RodeostatEmulator, ReaderKeepingUpLosesNothing) {
  RodeostatEmulator board(Quiet());
  Ask(board, R"({"command":"setParam","test":"constant","param":{"value":0.1,"duration":5000}})");
  Ask(board, R"({"command":"setSamplePeriod","samplePeriod":1})");
  Ask(board, R"({"command":"runTest","test":"constant"})");
  std::string out;
  // Two samples fall due in a 2 ms step, and a line such as {"t":4999,"v":0.1,"i":0.999756} takes
  // 33 bytes with its CR LF. The 200 bytes taken per step are thus about three times what is
  // produced. The extra 100 ms lets the end marker arrive.
  for (std::int64_t us = 0; us <= 5'100'000; us += 2000) {
    board.AdvanceTo(us);
    // The byte limit can cut a line in two, so the pieces are joined and split into lines after
    // the loop.
    out += board.TakeOutput(200);  // a slow link: 100 bytes per millisecond
  }
  out += board.TakeOutput();
  EXPECT_EQ(board.droppedSamples(), 0u);
  EXPECT_EQ(Lines(out).size(), 5001u);
}

// A line longer than the serial buffer fills it without a line end: the board hears nothing more.
TEST(RodeostatEmulator, OverlongLineLeavesTheBoardDeaf) {
  RodeostatEmulator board(Quiet());
  // The LF comes after the buffer is already full, so the board does not get to see it and the
  // line stays unfinished.
  board.Receive(std::string(RodeostatEmulator::kSerialBufferSize + 10, 'x') + "\n");
  EXPECT_EQ(board.TakeOutput(), "");
  // A valid command that follows is not heard either. Nothing in this test brings the board back,
  // so another test needs a new one.
  EXPECT_EQ(Ask(board, R"({"command":"getVersion"})"), "");
}

TEST(RodeostatEmulator, VariantsHaveTheirRanges) {
  // The variant decides which current ranges exist and which one is set at the start: 1000uA here,
  // against 10uA on the default variant.
  RodeostatEmulator milli(Quiet(SimCell::Resistor, "10V_24MilliAmpV0.1"));
  EXPECT_EQ(Ask(milli, R"({"command":"getCurrRange"})"),
            "{\"success\":true,\"response\":{\"command\":\"getCurrRange\",\"currRange\":\"1000uA\"}}\r\n");
  EXPECT_EQ(Ask(milli, R"({"command":"setCurrRange","currRange":"24000uA"})"),
            "{\"success\":true,\"response\":{\"command\":\"setCurrRange\",\"currRange\":\"24000uA\"}}\r\n");
  // A V0.1 board has no electrode switches and no hardware version command.
  EXPECT_EQ(Ask(milli, R"({"command":"getHardwareVersion"})"),
            "{\"success\":false,\"message\":\"command, getHardwareVersion, not found\",\"response\":{}}\r\n");

  RodeostatEmulator eight(Quiet(SimCell::Resistor, "AD8251_microAmpV0.1"));
  EXPECT_EQ(Ask(eight, R"({"command":"setVoltRange","voltRange":"8V"})"),
            "{\"success\":true,\"response\":{\"command\":\"setVoltRange\",\"voltRange\":\"8V\"}}\r\n");

  std::string why;
  // On failure the parser fills in the text that says which part of the name it refused. The calls
  // below leave that argument out.
  EXPECT_FALSE(ParseRodeostatVariant("12V_microAmpV0.2", &why));
  EXPECT_NE(why.find("voltage variant"), std::string::npos);
  EXPECT_FALSE(ParseRodeostatVariant("10V_picoAmpV0.2"));
  EXPECT_FALSE(ParseRodeostatVariant("10V_microAmp"));
  // AD8251 and V0.2 both occur in names that are accepted, but not together, so the parser has to
  // check the combination as well as the parts.
  EXPECT_FALSE(ParseRodeostatVariant("AD8251_microAmpV0.2"));
}

// A test chooses the tightest output range that holds its values; the range stays afterwards.
TEST(RodeostatEmulator, TestChoosesTheOutputRange) {
  RodeostatEmulator board(Quiet());
  // The largest magnitude decides, whatever its sign: -3 V does not fit the 1 V range the board
  // starts on, and the 5 V range holds it and the quiet value of 1.5 V.
  Ask(board, R"({"command":"setParam","test":"constant","param":{"value":-3,"duration":5,"quietValue":1.5}})");
  Ask(board, R"({"command":"runTest","test":"constant"})");
  board.AdvanceTo(100'000);
  // Clears the output of the finished test, so that the comparison below sees the reply to
  // getVoltRange alone.
  board.TakeOutput();
  EXPECT_EQ(Ask(board, R"({"command":"getVoltRange"})"),
            "{\"success\":true,\"response\":{\"command\":\"getVoltRange\",\"voltRange\":\"5V\"}}\r\n");
}

// A current beyond the range reads as the range's end, the ADC's code 0 or its top.
TEST(RodeostatEmulator, CurrentBeyondTheRangeReadsAsItsEnd) {
  RodeostatSetup setup = Quiet();
  // The resistor has to be set before the board is built from the setup.
  setup.resistorOhms = 10e3;  // 0.5 V: 50 uA on the 10 uA range
  RodeostatEmulator board(setup);
  Ask(board, R"({"command":"setVolt","v":0.5})");
  // The electrodes are disconnected on a new board, and without this getCurr would read the
  // zero-current code instead of the cell.
  Ask(board, R"({"command":"setAllElectConnected","connected":true})");
  // Exact equality holds because the top code, 65535, is the end of the range: 65535 * 20 / 65535
  // - 10 = 10. Code 0 gives -10 in the same way.
  EXPECT_EQ(Json::parse(Ask(board, R"({"command":"getCurr"})"))["response"]["i"].get<double>(), 10.0);
  Ask(board, R"({"command":"setVolt","v":-0.5})");
  EXPECT_EQ(Json::parse(Ask(board, R"({"command":"getCurr"})"))["response"]["i"].get<double>(), -10.0);
}

// The value is a float because the printed digits depend on 32-bit precision.
struct FloatCase {
  float value;
  const char* text;
};

TEST(RodeostatEmulator, FloatsPrintAsTheFirmwarePrintsThem) {
  // The cases mark where the format changes. Plain numbers have up to six decimals without
  // trailing zeros, so 0.0000244 becomes 0.000024 and 0.9999999 rounds up to 1. 100000 is printed
  // in full while 1e7 takes an exponent, and at the small end 0.0000244 is still plain while
  // 1.5e-6 is not. With an exponent, the leading part is rounded to six decimals too, as in
  // 1.234568e7.
  const FloatCase cases[] = {
      {0.0f, "0"},         {1.0f, "1"},           {-0.5f, "-0.5"},        {0.1f, "0.1"},
      {123.456f, "123.456"}, {100000.0f, "100000"}, {0.0000244f, "0.000024"}, {1e7f, "1e7"},
      {12345678.0f, "1.234568e7"}, {1.5e-6f, "1.5e-6"}, {-24048.0f, "-24048"}, {0.9999999f, "1"},
  };
  for (const FloatCase& c : cases) EXPECT_EQ(FormatRodeostatFloat(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace quellaris
