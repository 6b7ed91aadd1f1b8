/*
 * Simulates a Rodeostat board behind a byte link, on a clock the caller moves. Receive takes
 * command lines, AdvanceTo runs the timer ticks that fall due, and TakeOutput hands over the
 * replies, samples and end markers. The three meet in Pump, a loop that reads input, answers one
 * message, sends the waiting samples and then ends a finished test. Ticks and the loop share the
 * sample queue and the flags that say a test has ended. Potential and current pass through
 * simulated DAC and ADC codes, so replies carry the rounding and clipping of the selected ranges.
 */
#include "instrument/rodeostat/rodeostat_emulator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "instrument/simulated/noise_source.h"

namespace quellaris {

namespace {

using Json = nlohmann::json;

// ---- Numbers and text as the firmware's JSON writer prints them --------------------------------

int16_t NormaliseFloat(float& value) {
  // Entry i of up and down is ten to the power 2^i and its inverse, so trying them from the
  // largest down builds a decimal exponent bit by bit. The value is rescaled in place and the
  // power of ten taken out is returned; values between 1e-5 and 1e7, and zero, stay as they are
  // with a power of 0.
  static constexpr std::array<float, 6> up = {1e1f, 1e2f, 1e4f, 1e8f, 1e16f, 1e32f};
  static constexpr std::array<float, 6> down = {1e-1f, 1e-2f, 1e-4f, 1e-8f, 1e-16f, 1e-32f};
  static constexpr std::array<float, 6> downPlusOne = {1e0f, 1e-1f, 1e-3f, 1e-7f, 1e-15f, 1e-31f};
  int16_t powers = 0;
  int index = 5;
  int bit = 1 << index;
  // With 2.5e7 the factors 1e4, 1e2 and 1e1 apply in turn, leaving about 2.5 and a power of 4 + 2
  // + 1 = 7.
  if (static_cast<double>(value) >= 1e7) {
    for (; index >= 0; --index) {
      if (value >= up[static_cast<std::size_t>(index)]) {
        value *= down[static_cast<std::size_t>(index)];
        powers = static_cast<int16_t>(powers + bit);
      }
      bit >>= 1;
    }
  }
  // The thresholds lie one decade above the inverse factors so that the result ends at 1 or more
  // instead of just below it. With 2e-6 the factors 1e4 and 1e2 apply, leaving about 2 and a power
  // of -6. A value scaled down above no longer meets this condition, so index and bit are still at
  // their starting values when this loop runs.
  if (value > 0 && static_cast<double>(value) <= 1e-5) {
    for (; index >= 0; --index) {
      if (value < downPlusOne[static_cast<std::size_t>(index)]) {
        value *= up[static_cast<std::size_t>(index)];
        powers = static_cast<int16_t>(powers - bit);
      }
      bit >>= 1;
    }
  }
  return powers;
}

// Escapes the quote, the backslash and the five control characters that have a short form; other
// bytes pass through unchanged.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::string Number(float value) { return FormatRodeostatFloat(value); }
std::string Whole(std::uint64_t value) { return std::to_string(value); }
std::string Truth(bool value) { return value ? "true" : "false"; }

// An object the way the firmware fills one: keys in the order first set, a second set of a key
// replacing its value in place. Values are JSON text.
class Fields {
 public:
  // The search is linear and keeps the first position of a key. GetTestDoneTime relies on this: it
  // sets "test" a second time and the key stays where FindTest put it. The caller must pass
  // finished JSON text, because Text escapes keys but not values.
  void Set(const std::string& key, std::string raw) {
    for (auto& field : fields_) {
      if (field.first == key) {
        field.second = std::move(raw);
        return;
      }
    }
    fields_.emplace_back(key, std::move(raw));
  }
  std::string Text() const {
    std::string out = "{";
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i > 0) out += ',';
      out += Quoted(fields_[i].first) + ':' + fields_[i].second;
    }
    return out + "}";
  }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// ---- What a message holds, read the way the firmware's JSON reader reads it --------------------
// Numbers arrive there as their text: "is a float" means any number, "is an integer" a number
// without a point or an exponent (negative ones too), and an integer read as 32 bits unsigned
// wraps around.

bool IsFloat(const Json& v) { return v.is_number(); }
bool IsInteger(const Json& v) { return v.is_number_integer(); }
float AsFloat(const Json& v) { return static_cast<float>(v.get<double>()); }
// Conversion to 32 bits is modulo 2^32, so -1 becomes 4294967295. The signed and the unsigned case
// are read separately because the JSON library stores them as different 64-bit types.
std::uint32_t AsUInt32(const Json& v) {
  if (v.is_number_unsigned()) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  return static_cast<std::uint32_t>(v.get<std::int64_t>());
}
// A value as text: a string as it is, a number or a truth value as written; null and containers
// read as nothing (an empty text).
std::string AsText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number() || v.is_boolean()) return v.dump();
  return {};
}
// A value copied into a reply as it came.
std::string Raw(const Json& v) { return v.is_string() ? Quoted(v.get<std::string>()) : v.dump(); }

std::string Trimmed(std::string text) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.back())) text.pop_back();
  std::size_t first = 0;
  while (first < text.size() && space(text[first])) ++first;
  return text.substr(first);
}

// Widened before the multiplication, so the largest 32-bit count of milliseconds still fits. The
// way back drops the fraction: 1704 microseconds read as 1 millisecond.
std::uint64_t MsToUs(std::uint32_t ms) { return std::uint64_t{ms} * 1000; }
std::uint32_t UsToMs(std::uint64_t us) { return static_cast<std::uint32_t>(us / 1000); }

// A command's outcome, with the firmware's way of joining several complaints.
struct Status {
  // Fail replaces the text gathered so far, while Append joins complaints with a comma. Neither
  // can be undone: once success is false it stays false for this command.
  bool success = true;
  std::string message;
  void Fail(std::string text) {
    success = false;
    message = std::move(text);
  }
  void Append(const std::string& text) {
    success = false;
    if (!message.empty()) message += ", ";
    message += text;
  }
};

// ---- Converters ---------------------------------------------------------------------------------

constexpr std::uint16_t kDacTop = 4095;   // 12-bit DAC
constexpr std::uint16_t kAdcTop = 65535;  // 16-bit ADC

// The firmware's range arithmetic, in floats: code 0 is the top of the range.
std::uint16_t ValueToCode(float top, std::uint16_t maxCode, float value) {
  // The fraction is cut off, not rounded. On the 1 V range 0 V gives 4095 / 2 * 1 = 2047.5, hence
  // code 2047, which CodeToValue turns back into about 0.000244 V.
  const float code = static_cast<float>(maxCode) / (top - -top) * (top - value);
  // Both ends are limited before the cast, since converting a float that does not fit the integer
  // type is undefined. Written as a negation, the test also sends NaN to code 0.
  if (!(code > 0)) return 0;
  if (code >= static_cast<float>(maxCode)) return maxCode;
  return static_cast<std::uint16_t>(code);
}
float CodeToValue(float top, std::uint16_t maxCode, std::uint16_t code) {
  return top - (static_cast<float>(code) / static_cast<float>(maxCode)) * (top - -top);
}

// The board's ranges choose the tightest one that holds a test's lowest and highest value.
std::optional<std::size_t> TightestRange(const std::vector<BoardRange>& ranges, float low, float high) {
  // Of the ranges that hold both ends, the one whose larger unused margin is smallest wins, and a
  // tie goes to the earlier entry. For -0.5 V to 0.5 V the 1 V range leaves 0.5 and the 2 V range
  // 1.5, so the 1 V range is taken. Nothing is returned when no range is wide enough, and
  // StartTest then keeps the present one.
  std::optional<std::size_t> best;
  float bestDelta = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const float top = ranges[i].maxValue;
    if (low >= -top && high <= top) {
      const float delta = std::max(low - -top, top - high);
      if (!best || delta < bestDelta) {
        best = i;
        bestDelta = delta;
      }
    }
  }
  return best;
}

// Two first-order stages in a row whose cut-off makes the pair's -3 dB point 200 Hz, started
// from 0 at each test.
class LowPass {
 public:
  LowPass() {
    // Two equal stages together attenuate more than one, so the cut-off of each must lie higher:
    // the factor is about 1.554, which puts a stage at about 310.8 Hz and rc_ at about 0.51 ms.
    const float gainScale = static_cast<float>(1.0 / std::sqrt(std::pow(2.0, 1.0 / 2.0) - 1.0));
    const float stageCutoff = 200.0f * gainScale;
    rc_ = static_cast<float>(1.0 / (2.0 * M_PI * static_cast<double>(stageCutoff)));
  }
  void Reset() { state_.fill(0.0f); }
  void Update(float value, float dt) {
    const float alpha = dt / (rc_ + dt);
    // Element 0 is the raw input and elements 1 and 2 are the stages. Going upwards lets the
    // second stage use the first stage's new output within the same step.
    state_[0] = value;
    for (std::size_t i = 1; i < state_.size(); ++i) {
      state_[i] = static_cast<float>((1.0 - static_cast<double>(alpha)) * static_cast<double>(state_[i]) +
                                     static_cast<double>(alpha * state_[i - 1]));
    }
  }
  float value() const { return state_.back(); }

 private:
  float rc_ = 0;
  std::array<float, 3> state_{};
};

// ---- The tests the board runs -------------------------------------------------------------------

struct Step {
  // A duration of the step itself, not a point in time; ValueAt and DoneTime add the durations up
  // after the quiet time.
  std::uint64_t durationUs;
  float value;
};

// The constant test and the step tests (chronoamp: 2 steps at most, multiStep: 50), with the
// firmware's defaults, limits and texts. Times in microseconds.
class TestProgram {
 public:
  static TestProgram Constant() {
    TestProgram t("constant", 0);
    return t;
  }
  static TestProgram Steps(std::string name, std::size_t maxSteps, std::size_t steps) {
    TestProgram t(std::move(name), maxSteps);
    t.SetStepCount(steps);
    return t;
  }

  const std::string& name() const { return name_; }
  // A step limit of 0 marks the constant test, so the same class serves both kinds and the value
  // and duration fields matter just for that one.
  bool stepped() const { return maxSteps_ > 0; }

  float ValueAt(std::uint64_t t) const {
    if (t < quietTime_) return quietValue_;
    if (!stepped()) return value_;
    std::uint64_t end = quietTime_;
    for (const Step& step : steps_) {
      end += step.durationUs;
      // The end of a step still belongs to it. With the chronoamp defaults 0.5 V holds up to and
      // including 1,000,000 microseconds and -0.5 V up to 2,000,000. The tick at the done time
      // therefore still puts out the last step's value and not the 0 V below.
      if (t <= end) return step.value;
    }
    return 0.0f;
  }
  std::uint64_t DoneTime() const {
    if (!stepped()) return duration_ + quietTime_;
    std::uint64_t total = quietTime_;
    for (const Step& step : steps_) total += step.durationUs;
    return total;
  }
  bool IsDone(std::uint64_t t) const { return t >= DoneTime(); }
  // The range is chosen from these; the step tests leave the quiet value out of it.
  float MinValue() const {
    // The quiet value counts here because a constant test puts out both values on the one range
    // chosen at its start.
    if (!stepped()) return std::min(value_, quietValue_);
    float low = 0;
    // The first step replaces the initial 0, so a test whose steps all lie above 0 V gets its true
    // lowest value. Without steps the result is 0.
    for (std::size_t i = 0; i < steps_.size(); ++i) low = i == 0 ? steps_[i].value : std::min(low, steps_[i].value);
    return low;
  }
  float MaxValue() const {
    if (!stepped()) return std::max(value_, quietValue_);
    float high = 0;
    for (std::size_t i = 0; i < steps_.size(); ++i) high = i == 0 ? steps_[i].value : std::max(high, steps_[i].value);
    return high;
  }

  std::string ParamText() const {
    Fields param;
    param.Set("quietValue", Number(quietValue_));
    param.Set("quietTime", Whole(UsToMs(quietTime_)));
    if (stepped()) {
      param.Set("step", StepsText());
    } else {
      param.Set("value", Number(value_));
      param.Set("duration", Whole(UsToMs(duration_)));
    }
    return param.Text();
  }

  // Sets what the message's "param" holds; `reply` gets "param" with what was set.
  Status SetParam(const Json& message, Fields& reply) {
    // Keys are applied one after another and not rolled back: a quietValue that was read stays set
    // even when quietTime is then refused. The reply lists exactly the keys that were taken, also
    // on failure.
    Status status;
    if (!message.contains("param")) {
      status.Append("key param missing");
      return status;
    }
    const Json& param = message["param"];
    if (!param.is_object()) {
      status.Append("param not JsonObject");
      return status;
    }
    Fields set;
    if (param.contains("quietValue")) {
      if (IsFloat(param["quietValue"])) {
        quietValue_ = AsFloat(param["quietValue"]);
        set.Set("quietValue", Number(quietValue_));
      } else {
        status.Append("quietValue not a float");
      }
    }
    if (param.contains("quietTime")) {
      if (IsInteger(param["quietTime"])) {
        quietTime_ = MsToUs(AsUInt32(param["quietTime"]));
        set.Set("quietTime", Whole(UsToMs(quietTime_)));
      } else {
        status.Append("quietTime not uint32");
      }
    }
    // A bad quiet key stops the rest of the parameters from being looked at, while complaints
    // about both quiet keys are still joined into one message.
    if (status.success) {
      if (stepped()) {
        // A step test requires "step" in every setParam, whereas the constant test accepts any
        // subset of its keys and leaves the others unchanged.
        SetStepsFrom(param, set, status);
      } else {
        if (param.contains("value")) {
          if (IsFloat(param["value"])) {
            value_ = AsFloat(param["value"]);
            set.Set("value", Number(value_));
          } else {
            status.Append("value not a float");
          }
        }
        if (param.contains("duration")) {
          if (IsInteger(param["duration"])) {
            duration_ = MsToUs(AsUInt32(param["duration"]));
            set.Set("duration", Whole(UsToMs(duration_)));
          } else {
            status.Append("duration not uint32");
          }
        }
      }
    }
    reply.Set("param", set.Text());
    return status;
  }

 private:
  TestProgram(std::string name, std::size_t maxSteps) : name_(std::move(name)), maxSteps_(maxSteps) {}

  // A new count of steps gets the defaults: +0.5 V and -0.5 V by turns, 1 s each.
  void SetStepCount(std::size_t count) {
    steps_.clear();
    for (std::size_t i = 0; i < count; ++i) steps_.push_back({1'000'000, i % 2 == 0 ? 0.5f : -0.5f});
  }

  std::string StepsText() const {
    std::string out = "[";
    for (std::size_t i = 0; i < steps_.size(); ++i) {
      if (i > 0) out += ',';
      out += "[" + Whole(UsToMs(steps_[i].durationUs)) + "," + Number(steps_[i].value) + "]";
    }
    return out + "]";
  }

  void SetStepsFrom(const Json& param, Fields& set, Status& status) {
    if (!param.contains("step")) return status.Append("step key not found");
    const Json& list = param["step"];
    if (!list.is_array()) return status.Append("step not a JsonArray");
    if (list.size() > maxSteps_) return status.Append("step array too large");
    // The list is built aside and swapped in once all items have passed, so a bad item leaves the
    // previous steps in force. An item is a pair of milliseconds and volts: [500,0.2] becomes
    // 500,000 microseconds at 0.2 V. An empty list is accepted and gives a test that lasts just
    // the quiet time.
    std::vector<Step> steps;
    for (const Json& item : list) {
      if (!item.is_array()) return status.Append("step item not JsonArary");
      if (item.size() != 2) return status.Append("step item size!=2");
      if (!IsInteger(item[0])) return status.Append("step item[0] not uint32");
      if (!IsFloat(item[1])) return status.Append("step item[1] not float");
      steps.push_back({MsToUs(AsUInt32(item[0])), AsFloat(item[1])});
    }
    steps_ = std::move(steps);
    set.Set("step", StepsText());
  }

  std::string name_;
  std::size_t maxSteps_;
  // Times are kept in microseconds and converted at the JSON boundary; 5'000'000 is a default
  // duration of 5 s.
  std::uint64_t quietTime_ = 0;
  float quietValue_ = 0.0f;
  std::uint64_t duration_ = 5'000'000;
  float value_ = 1.0f;
  std::vector<Step> steps_;
};

// The voltammetric tests whose parameters this model does not know: the board lists them, the
// model refuses to set or run them.
constexpr std::array<std::string_view, 4> kUnmodelledTests = {"cyclic", "sinusoid", "squareWave", "linearSweep"};
// Every test the firmware offers, in its order.
constexpr std::array<std::string_view, 7> kTestNames = {"cyclic",      "sinusoid",  "constant", "squareWave",
                                                        "linearSweep", "chronoamp", "multiStep"};

// Time counts from the first tick of the test, and the current is the filtered value in
// microamperes.
struct Sample {
  std::uint64_t t;
  float volt;
  float curr;
};

// Full scales of the reference input on boards with electrode switches; refRange_ is an index into
// this list.
const std::vector<BoardRange> kRefRanges = {{"1V", 1.0f}, {"2V", 2.0f}, {"5V", 5.0f}, {"10V", 10.0f}};

}  // namespace

// ---- Variants -----------------------------------------------------------------------------------

std::optional<RodeostatVariant> ParseRodeostatVariant(std::string_view text, std::string* why) {
  // The reason is optional, so a caller that just wants a yes or no can pass a null pointer.
  auto fail = [why](std::string reason) -> std::optional<RodeostatVariant> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  // The text is taken apart from both ends: "10V_microAmpV0.2" gives the voltage part "10V", then
  // the suffix "V0.2" comes off the rest and leaves "microAmp" to select the current ranges.
  const std::size_t cut = text.find('_');
  if (cut == std::string_view::npos) return fail("a variant is VOLTAGE_CURRENTVERSION, e.g. 10V_microAmpV0.2");
  const std::string_view voltage = text.substr(0, cut);
  std::string_view rest = text.substr(cut + 1);
  RodeostatVariant variant;
  variant.text = std::string(text);
  for (std::string_view hardware : {"V0.1", "V0.2"}) {
    // The strict comparison demands at least one character before the version, so a current part
    // that is nothing but a version does not match.
    if (rest.size() > hardware.size() && rest.substr(rest.size() - hardware.size()) == hardware) {
      variant.hardware = std::string(hardware);
      rest.remove_suffix(hardware.size());
    }
  }
  if (variant.hardware.empty()) return fail("the hardware version at the end is V0.1 or V0.2");
  if (voltage == "10V" || voltage == "AD8250") {
    variant.voltRanges = {{"1V", 1.0f}, {"2V", 2.0f}, {"5V", 5.0f}, {"10V", 10.0f}};
  } else if (voltage == "AD8251") {
    variant.voltRanges = {{"1V", 1.0f}, {"2V", 2.0f}, {"4V", 4.0f}, {"8V", 8.0f}};
  } else {
    return fail("the voltage variant is 10V, AD8250 or AD8251, not \"" + std::string(voltage) + "\"");
  }
  if (variant.hardware == "V0.2" && voltage != "10V") return fail("V0.2 boards have the 10V voltage variant");
  if (rest == "nanoAmp") {
    // Full scales are in microamperes, hence 0.06 for 60 nA. This list is not ascending, so code
    // that wants the next larger range must compare values and not positions.
    variant.currRanges = {{"1uA", 1.0f}, {"10uA", 10.0f}, {"60nA", 0.06f}, {"100nA", 0.1f}};
    variant.defaultCurrRange = 1;
  } else if (rest == "microAmp") {
    variant.currRanges = {{"1uA", 1.0f}, {"10uA", 10.0f}, {"100uA", 100.0f}, {"1000uA", 1000.0f}};
    variant.defaultCurrRange = 1;
  } else if (rest == "10MilliAmp") {
    variant.currRanges = {{"10uA", 10.0f}, {"100uA", 100.0f}, {"1000uA", 1000.0f}, {"10000uA", 10000.0f}};
    variant.defaultCurrRange = 1;
  } else if (rest == "24MilliAmp" || rest == "milliAmp") {
    // The two highest ranges reach a little beyond their names.
    variant.currRanges = {{"100uA", 100.0f}, {"1000uA", 1000.0f}, {"12000uA", 12024.0f}, {"24000uA", 24048.0f}};
    variant.defaultCurrRange = 1;
  } else {
    return fail("the current variant is nanoAmp, microAmp, 10MilliAmp, 24MilliAmp or milliAmp, not \"" +
                std::string(rest) + "\"");
  }
  return variant;
}

std::string FormatRodeostatFloat(float value) {
  // NaN has to be handled first, because it fails every comparison below and would reach the
  // conversion to an integer.
  if (std::isnan(value)) return "NaN";
  std::string out;
  if (value < 0.0f) {
    out += '-';
    value = -value;
  }
  // Apart from zero, infinity is the one value that doubling leaves unchanged.
  if (value != 0.0f && value * 2 == value) return out + "Infinity";
  // The text carries at most seven significant digits: six decimals beside one integral digit, and
  // one decimal fewer for each further digit. For 1234.5 three places remain, the scaled fraction
  // is 500, and trimming its zeros gives "1234.5".
  std::uint32_t maxDecimalPart = 1000000;
  int decimalPlaces = 6;
  std::int16_t exponent = NormaliseFloat(value);
  std::uint32_t integral = static_cast<std::uint32_t>(value);
  for (std::uint32_t tmp = integral; tmp >= 10; tmp /= 10) {
    maxDecimalPart /= 10;
    --decimalPlaces;
  }
  float remainder = (value - static_cast<float>(integral)) * static_cast<float>(maxDecimalPart);
  std::uint32_t decimal = static_cast<std::uint32_t>(remainder);
  remainder = remainder - static_cast<float>(decimal);
  // Adds one when the part cut off is a half or more, which rounds to the nearest last digit.
  decimal += static_cast<std::uint32_t>(remainder * 2);
  // Rounding can fill the fraction completely. 0.9999999 scales to about 999999.9, rounds up to
  // 1000000 and has to print as "1". With an exponent in use, an integral part of 10 becomes 1
  // with the exponent raised by one, so that a single digit stays in front of the point.
  if (decimal >= maxDecimalPart) {
    decimal = 0;
    ++integral;
    if (exponent != 0 && integral >= 10) {
      ++exponent;
      integral = 1;
    }
  }
  while (decimal % 10 == 0 && decimalPlaces > 0) {
    decimal /= 10;
    --decimalPlaces;
  }
  out += std::to_string(integral);
  if (decimalPlaces > 0) {
    // Filled from the right over a row of zeros, which keeps the zeros directly after the point:
    // 0.05 is held as 5 with two places and prints as "0.05".
    std::string digits(static_cast<std::size_t>(decimalPlaces), '0');
    for (int i = decimalPlaces - 1; i >= 0; --i) {
      digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + decimal % 10);
      decimal /= 10;
    }
    out += '.' + digits;
  }
  if (exponent < 0) out += "e-" + std::to_string(-exponent);
  if (exponent > 0) out += "e" + std::to_string(exponent);
  return out;
}

// ---- The board ----------------------------------------------------------------------------------

class RodeostatEmulator::Board {
 public:
  explicit Board(RodeostatSetup setup)
      : setup_(std::move(setup)), currRange_(setup_.variant.defaultCurrRange) {
    // The position of a test in tests_ is its identity: test_ holds such an index, so this list
    // must not be reordered or shortened once commands can arrive.
    noise_.Seed(setup_.noiseSeed);
    tests_.push_back(TestProgram::Constant());
    tests_.push_back(TestProgram::Steps("chronoamp", 2, 2));
    tests_.push_back(TestProgram::Steps("multiStep", 50, 5));
    BuildCommandTable();
    // Must come last here. A DAC code of 0 stands for the negative end of the range, so without
    // this line the output would start at -1 V. On a board without electrode switches it also
    // starts the first cell transient, which ReadCurrent depends on.
    SetVolt(0.0f);
  }

  void Receive(std::string_view bytes) {
    // One call counts as one USB transfer. A length that is a multiple of 64 bytes is held back
    // until a transfer of another length, or an empty one, completes it: 128 bytes followed by 10
    // arrive together as 138. RodeostatFrame adds its blank to avoid this wait.
    held_.append(bytes);
    if (bytes.empty() || bytes.size() % 64 != 0) {
      arrived_ += held_;
      held_.clear();
    }
    Pump();
  }

  void AdvanceTo(std::int64_t micros) {
    // The clock does not run backwards; an earlier time is ignored without running the loop.
    if (micros < now_) return;
    // The condition is checked again after every tick, since a tick can end the test and the loop
    // can start or stop one.
    while (running_ && nextTick_ <= micros) {
      // The clock is set to the tick's own time first, so that the cell current and a new step are
      // dated exactly however far the caller jumps. The next tick is scheduled before Pump runs,
      // because a runTest handled there sets nextTick_ itself and must not be overwritten.
      now_ = nextTick_;
      nextTick_ += kTickMicros;
      Tick();
      // Sending after every tick empties the sample queue as long as the transmit buffer has room;
      // pumping once after the whole jump would overflow the queue.
      Pump();
    }
    now_ = micros;
    Pump();
  }

  std::string TakeOutput(std::size_t maxBytes) {
    std::string taken;
    // Taking bytes makes room, and Pump refills it at once, so one call can return more than the
    // transmit buffer holds. It ends when maxBytes are taken or nothing is left to send.
    while (taken.size() < maxBytes && !tx_.empty()) {
      const std::size_t n = std::min(maxBytes - taken.size(), tx_.size());
      taken.append(tx_, 0, n);
      tx_.erase(0, n);
      Pump();
    }
    return taken;
  }

  std::int64_t now() const { return now_; }
  bool running() const { return running_; }
  std::uint64_t dropped() const { return dropped_; }

 private:
  using Handler = Status (Board::*)(const Json&, Fields&);

  // ---- The main loop: read what came, answer one message, send every sample, then the end ----

  enum class Stage { Read, Message, ServiceStart, Drain, End };

  // Runs the loop until it waits for the link to take bytes, or has nothing left to do.
  void Pump() {
    for (;;) {
      // A line that does not fit suspends the loop here. stage_ was already moved on or left at
      // Drain, so the next call resumes exactly there, and no new line is started before the old
      // one is completely in the buffer.
      if (!FlushWriting()) return;
      switch (stage_) {
        case Stage::Read:
          ReadSerial();
          stage_ = Stage::Message;
          break;
        case Stage::Message:
          stage_ = Stage::ServiceStart;
          // One message is answered per pass, so samples that are waiting go out between the
          // replies to a burst of commands.
          if (messages_ > 0) {
            writing_ = HandleMessage(NextMessage());
            busy_ = true;
          }
          break;
        case Stage::ServiceStart:
          // The end flag is copied before the queue is drained. If it is set by then, all samples
          // of the ended test are already queued and the marker follows them. A test that ends
          // while draining is stalled is picked up in the next pass, so its marker cannot overtake
          // its last samples.
          runComplete_ = lastSample_;
          stage_ = Stage::Drain;
          break;
        case Stage::Drain:
          if (samples_.empty()) {
            stage_ = Stage::End;
          } else {
            writing_ = SampleLine(samples_.front());
            samples_.pop_front();
            busy_ = true;
          }
          break;
        case Stage::End:
          stage_ = Stage::Read;
          if (runComplete_) {
            writing_ = "{}\r\n";
            // Cleared here, when the marker is queued, so one ending yields one marker.
            lastSample_ = false;
            busy_ = true;
          }
          // busy_ gathers whether any stage of the pass did something. Stopping after an idle pass
          // is what lets Pump return when the link has room.
          if (!busy_) return;  // a whole pass found nothing to do
          busy_ = false;
          break;
      }
    }
  }

  // Moves as much of the line being written as fits into the transmit buffer; true when all of it is in.
  bool FlushWriting() {
    // tx_ grows nowhere else, so it never exceeds kTransmitBufferSize and this subtraction cannot
    // wrap around.
    const std::size_t room = kTransmitBufferSize - tx_.size();
    const std::size_t n = std::min(room, writing_.size());
    tx_.append(writing_, 0, n);
    writing_.erase(0, n);
    return writing_.empty();
  }

  // The serial buffer keeps 2000 bytes; what arrives when it is full is lost, line ends too.
  void ReadSerial() {
    for (char c : arrived_) {
      if (serial_.size() < kSerialBufferSize) {
        serial_.push_back(c);
        // messages_ must equal the number of line ends in serial_. Only stored line ends are
        // counted; when one is lost, its message runs on into the next.
        if (c == '\n') ++messages_;
        busy_ = true;
      }
    }
    arrived_.clear();
  }

  std::string NextMessage() {
    std::string message;
    while (!serial_.empty()) {
      const char c = serial_.front();
      serial_.pop_front();
      if (c == '\n') break;
      message += c;
    }
    // Call this with messages_ above 0, as Pump does; the unsigned count would otherwise wrap
    // around. A carriage return stays in the text, where the JSON reader skips it as white space.
    --messages_;
    return message;
  }

  std::string HandleMessage(const std::string& text) {
    Status status;
    Fields reply;
    Json message;
    bool parsed = false;
    {
      // The firmware's reader stops at the end of the first object and ignores what follows.
      std::istringstream in(text);
      try {
        in >> message;
        // Valid JSON that is not an object, such as a bare number, gets the same answer as text
        // that cannot be parsed; so does an empty line.
        parsed = message.is_object();
      } catch (const Json::exception&) {
        parsed = false;
      }
    }
    if (!parsed) {
      status.Fail("unable to parse json");
    } else if (!message.contains("command")) {
      status.Fail("CommandTable: command not found");
    } else {
      const std::string name = Trimmed(AsText(message["command"]));
      auto found = std::find_if(commands_.begin(), commands_.end(), [&](const auto& c) { return c.first == name; });
      if (found == commands_.end()) {
        status.Fail("command, " + name + ", not found");
      } else {
        // The command is echoed once it is known, before the handler adds its own keys, so it
        // comes first in the response. The other failures above leave the response an empty
        // object.
        reply.Set("command", Raw(message["command"]));
        // What a handler put into the reply before failing is still sent. A fresh board answers
        // getVolt with {"success":true,"response":{"command":"getVolt","v":-0.000244}}.
        status = (this->*(found->second))(message, reply);
      }
    }
    Fields line;
    line.Set("success", Truth(status.success));
    if (!status.message.empty()) line.Set("message", Quoted(status.message));
    line.Set("response", reply.Text());
    return line.Text() + "\r\n";
  }

  static std::string SampleLine(const Sample& s) {
    Fields line;
    line.Set("t", Whole(UsToMs(s.t)));
    line.Set("v", Number(s.volt));
    line.Set("i", Number(s.curr));
    return line.Text() + "\r\n";
  }

  // ---- The timer ----------------------------------------------------------------------------

  void StartTest() {
    // Needs test_ to be set. The range is selected before SetVolt because the DAC code depends on
    // it, and it then holds for the whole test. The current range is left as the user set it.
    const TestProgram& test = tests_[*test_];
    if (auto range = TightestRange(setup_.variant.voltRanges, test.MinValue(), test.MaxValue())) voltRange_ = *range;
    if (setup_.variant.electrodeSwitch()) {
      if (auto range = TightestRange(kRefRanges, test.MinValue(), test.MaxValue())) refRange_ = *range;
    }
    timerCount_ = 0;
    // The output is set before the electrodes are switched in, so the cell meets the test's first
    // value and not the one left from before.
    SetVolt(test.ValueAt(0));
    if (setup_.variant.electrodeSwitch() && autoConnect_) SetConnected(true, true, true);
    filter_.Reset();
    running_ = true;
    // The first tick comes one interval from now but counts as test time 0, since timerCount_
    // starts there.
    nextTick_ = now_ + kTickMicros;
  }

  // The electrodes come off, but the output keeps its last value.
  void StopTest() {
    running_ = false;
    // Asks the loop for the end marker. This also happens when stopTest arrives with no test
    // running, so that command is followed by a marker in either case.
    lastSample_ = true;
    if (setup_.variant.electrodeSwitch() && autoConnect_) SetConnected(false, false, false);
  }

  void Tick() {
    // runTest with an unknown name has emptied test_ while the timer was still running.
    if (!test_) return StopTest();
    const TestProgram& test = tests_[*test_];
    const std::uint64_t t = static_cast<std::uint64_t>(kTickMicros) * timerCount_;
    const float volt = test.ValueAt(t);
    SetVolt(volt);
    // The filter is fed at every tick and not just at samples, because its constants are worked
    // out for a step of one tick. The potential is set first, so the reading belongs to this
    // tick's value.
    filter_.Update(ReadCurrent(), kFilterStep);
    // Nothing is sampled at time 0; the first sample comes one sample period into the test. Both
    // the quotient and the count are in ticks.
    if (timerCount_ > 0 && timerCount_ % SampleModulus() == 0) {
      if (samples_.size() < kSampleBufferSize) {
        samples_.push_back({t, volt, filter_.value()});
      } else {
        // A full queue loses the newest sample and keeps the older ones, which shows to the host
        // as a gap in the times.
        ++dropped_;
      }
    }
    // Judged after sampling, so a sample due exactly at the done time is still taken.
    const bool done = test.IsDone(t);
    ++timerCount_;
    if (done) StopTest();
  }

  // Read afresh at every tick, so setSamplePeriod also acts on a running test. Integer division
  // shortens a period that is not a whole number of ticks.
  std::uint64_t SampleModulus() const { return samplePeriodUs_ / kTickMicros; }

  // ---- The analog side ------------------------------------------------------------------------

  float VoltTop() const { return setup_.variant.voltRanges[voltRange_].maxValue; }
  // In microamperes, like all current ranges of the board.
  float CurrTop() const { return setup_.variant.currRanges[currRange_].maxValue; }
  float SignCurr() const { return setup_.variant.electrodeSwitch() ? -1.0f : 1.0f; }
  // The circuit is closed when all three electrodes are on; a board without switches counts as
  // connected at all times.
  bool CellConnected() const { return !setup_.variant.electrodeSwitch() || (refOn_ && ctrOn_ && wrkOn_); }

  void SetVolt(float value) {
    // The DAC stage inverts, so the value is negated on the way in and GetVolt negates it again. A
    // value beyond the range is limited: 5 V on the 1 V range puts out 1 V.
    dac_ = ValueToCode(VoltTop(), kDacTop, kSignDac * value);
    ApplyPotential();
  }
  // Gives what the DAC code stands for, not what was asked for, so the setVolt reply shows the
  // rounded and limited value.
  float GetVolt() const { return kSignDac * CodeToValue(VoltTop(), kDacTop, dac_); }

  void SetConnected(bool ref, bool ctr, bool wrk) {
    refOn_ = ref;
    ctrOn_ = ctr;
    wrkOn_ = wrk;
    ApplyPotential();
  }

  // A new potential on the cell, or the cell switched in, is a step whose transient starts now.
  void ApplyPotential() {
    const bool connected = CellConnected();
    const float volts = GetVolt();
    // Tick sets the potential every time, so without the comparison the transient would restart at
    // each tick and never decay. Exact equality is enough, as equal codes on the same range give
    // the same float. Switching in again counts as a step even at an unchanged potential.
    if (connected && (!cellWasOn_ || volts != cellVolts_)) {
      transient_ = CellTransient(setup_.cell, setup_.dummy, setup_.resistorOhms, volts);
      stepAt_ = now_;
    }
    cellWasOn_ = connected;
    cellVolts_ = volts;
  }

  // One conversion of the current: the cell's current through the range's converter and the
  // noise, rounded to a 16-bit code and limited to its ends, read back as the firmware reads it.
  float ReadCurrent() {
    double microamps = 0;
    // Time since the last step goes in as seconds, and the result is scaled from amperes to
    // microamperes. An open cell leaves the current at 0, to which noise may still be added.
    if (CellConnected()) microamps = transient_.At(static_cast<double>(now_ - stepAt_) * 1e-6) * 1e6;
    const double top = CurrTop();
    // On the 10 uA range 2 uA gives (10 - 2) / 20 * 65535 = 26214, which reads back as 2. The sign
    // is applied here and again on the way back, so it decides which end of the converter is used
    // and not the sign of the result.
    double code = (top - microamps * SignCurr()) / (2 * top) * kAdcTop;
    // With noise switched on a getCurr takes a value from the same source as the ticks, so asking
    // during a test changes the noise of the samples after it.
    if (setup_.noiseShare > 0) code += setup_.noiseShare * kAdcTop / 2 * noise_.NextGaussian();
    // The limit comes before the cast, which is undefined for values that do not fit. 15 uA on the
    // 10 uA range therefore reads as 10.
    const auto rounded = static_cast<std::uint16_t>(std::clamp(std::round(code), 0.0, double{kAdcTop}));
    return SignCurr() * CodeToValue(CurrTop(), kAdcTop, rounded);
  }

  float ReadReference() const {
    // Boards without electrode switches have no selectable reference range and use a fixed full
    // scale of 10 V.
    const float top = setup_.variant.electrodeSwitch() ? kRefRanges[refRange_].maxValue : 10.0f;
    const double volts = CellConnected() ? GetVolt() : 0.0;
    const double code = (top - volts) / (2 * static_cast<double>(top)) * kAdcTop;
    const auto rounded = static_cast<std::uint16_t>(std::clamp(std::round(code), 0.0, double{kAdcTop}));
    return CodeToValue(top, kAdcTop, rounded);
  }

  // ---- Commands -------------------------------------------------------------------------------

  void BuildCommandTable() {
    commands_ = {
        {"runTest", &Board::RunTest},
        {"stopTest", &Board::StopTestCommand},
        {"getVolt", &Board::GetVoltCommand},
        {"setVolt", &Board::SetVoltCommand},
        {"getCurr", &Board::GetCurr},
        {"getRefVolt", &Board::GetRefVolt},
        {"setParam", &Board::SetParam},
        {"getParam", &Board::GetParam},
        {"setVoltRange", &Board::SetVoltRange},
        {"getVoltRange", &Board::GetVoltRange},
        {"setCurrRange", &Board::SetCurrRange},
        {"getCurrRange", &Board::GetCurrRange},
        {"setDeviceId", &Board::SetDeviceId},
        {"getDeviceId", &Board::GetDeviceId},
        {"setSamplePeriod", &Board::SetSamplePeriod},
        {"getSamplePeriod", &Board::GetSamplePeriod},
        {"getTestDoneTime", &Board::GetTestDoneTime},
        {"getTestNames", &Board::GetTestNames},
        {"getVersion", &Board::GetVersion},
        {"getVariant", &Board::GetVariant},
        {"setMuxEnabled", &Board::SetMuxEnabled},
        {"getMuxEnabled", &Board::GetMuxEnabled},
        {"setEnabledMuxChannels", &Board::NoMux},
        {"getEnabledMuxChannels", &Board::NoMux},
        {"getMuxTestNames", &Board::GetMuxTestNames},
        {"setMuxRefElectConnected", &Board::NoMux},
        {"getMuxRefElectConnected", &Board::NoMux},
        {"setMuxCtrElectConnected", &Board::NoMux},
        {"getMuxCtrElectConnected", &Board::NoMux},
        {"setMuxWrkElectConnected", &Board::NoMux},
        {"getMuxWrkElectConnected", &Board::NoMux},
        {"disconnectAllMuxElect", &Board::NoMux},
    };
    // Without switches these names stay out of the table, so such a board answers them with
    // "command, NAME, not found". The multiplexer names above are known on both kinds of board and
    // mostly answer that the hardware is not supported.
    if (!setup_.variant.electrodeSwitch()) return;
    const std::vector<std::pair<std::string, Handler>> switched = {
        {"setRefElectConnected", &Board::SetRefConnected},
        {"getRefElectConnected", &Board::GetRefConnected},
        {"setCtrElectConnected", &Board::SetCtrConnected},
        {"getCtrElectConnected", &Board::GetCtrConnected},
        {"setWrkElectConnected", &Board::SetWrkConnected},
        {"getWrkElectConnected", &Board::GetWrkConnected},
        {"setAllElectConnected", &Board::SetAllConnected},
        {"getAllElectConnected", &Board::GetAllConnected},
        {"setElectAutoConnect", &Board::SetAutoConnect},
        {"getElectAutoConnect", &Board::GetAutoConnect},
        {"setRefElectVoltRange", &Board::SetRefVoltRange},
        {"getRefElectVoltRange", &Board::GetRefVoltRange},
        {"getHardwareVersion", &Board::GetHardwareVersion},
    };
    commands_.insert(commands_.end(), switched.begin(), switched.end());
  }

  // Finds the message's test by name and copies the name into the reply, as every test command does.
  Status FindTest(const Json& m, Fields& reply, std::optional<std::size_t>& index, bool& unmodelled) {
    Status status;
    unmodelled = false;
    // This return comes before the index is reset. A runTest without a "test" key therefore leaves
    // the current test and its run alone.
    if (!m.contains("test")) {
      status.Fail("json does not contain key: test");
      return status;
    }
    const std::string name = AsText(m["test"]);
    reply.Set("test", Raw(m["test"]));
    // Emptied before the search, so the caller's index ends up empty when the name is unknown,
    // even if it held a test before.
    index.reset();
    for (std::size_t i = 0; i < tests_.size(); ++i) {
      if (tests_[i].name() == name) index = i;
    }
    if (!index) {
      unmodelled = std::find(kUnmodelledTests.begin(), kUnmodelledTests.end(), name) != kUnmodelledTests.end();
      status.Fail(unmodelled ? "test " + name + " is not modelled by this emulator" : "test not found");
    }
    return status;
  }

  // The board forgets its test when the name is not one: a running test then ends at the next tick.
  Status RunTest(const Json& m, Fields& reply) {
    bool unmodelled = false;
    // test_ itself is passed as the index, which is how a wrong name clears it. A good name while
    // a test is running restarts the timer with the new test.
    Status status = FindTest(m, reply, test_, unmodelled);
    if (!status.success) return status;
    StartTest();
    return status;
  }
  Status StopTestCommand(const Json&, Fields&) {
    StopTest();
    return {};
  }
  Status GetVoltCommand(const Json&, Fields& reply) {
    reply.Set("v", Number(GetVolt()));
    return {};
  }
  Status SetVoltCommand(const Json& m, Fields& reply) {
    Status status;
    if (!m.contains("v")) {
      status.Fail("json does not contain key: v");
    } else if (!IsFloat(m["v"])) {
      status.Fail("unable to convert volt to float");
    } else {
      SetVolt(AsFloat(m["v"]));
      reply.Set("v", Number(GetVolt()));
    }
    return status;
  }
  Status GetCurr(const Json&, Fields& reply) {
    reply.Set("i", Number(ReadCurrent()));
    return {};
  }
  Status GetRefVolt(const Json&, Fields& reply) {
    reply.Set("r", Number(ReadReference()));
    return {};
  }
  Status SetParam(const Json& m, Fields& reply) {
    if (!m.contains("test")) return Failed("test key not found");
    std::optional<std::size_t> index;
    bool unmodelled = false;
    Status status = FindTest(m, reply, index, unmodelled);
    if (!status.success) return unmodelled ? status : Failed("test not found");
    // Changes the stored test directly. If that test is running, the next tick already uses the
    // new values, while the voltage range stays the one chosen at the start.
    return tests_[*index].SetParam(m, reply);
  }
  Status GetParam(const Json& m, Fields& reply) {
    std::optional<std::size_t> index;
    bool unmodelled = false;
    Status status = FindTest(m, reply, index, unmodelled);
    if (status.success) reply.Set("param", tests_[*index].ParamText());
    return status;
  }
  Status GetTestDoneTime(const Json& m, Fields& reply) {
    if (!m.contains("test")) return Failed("test key not found");
    std::optional<std::size_t> index;
    bool unmodelled = false;
    Status status = FindTest(m, reply, index, unmodelled);
    if (!status.success) return unmodelled ? status : Failed("test not found");
    // Replaces the name copied from the message with the board's own spelling, in the same
    // position.
    reply.Set("test", Quoted(tests_[*index].name()));
    reply.Set("testDoneTime", Whole(UsToMs(tests_[*index].DoneTime())));
    return status;
  }
  Status GetTestNames(const Json&, Fields& reply) {
    std::string names = "[";
    // Lists all names the firmware offers, including the four that FindTest refuses as not
    // modelled. GetMuxTestNames lists just the tests in tests_.
    for (std::size_t i = 0; i < kTestNames.size(); ++i) names += (i > 0 ? "," : "") + Quoted(kTestNames[i]);
    reply.Set("testNames", names + "]");
    return {};
  }
  Status GetMuxTestNames(const Json&, Fields& reply) {
    std::string names = "[";
    for (std::size_t i = 0; i < tests_.size(); ++i) names += (i > 0 ? "," : "") + Quoted(tests_[i].name());
    reply.Set("testNames", names + "]");
    return {};
  }

  Status SetRange(const Json& m, Fields& reply, const char* key, const std::vector<BoardRange>& ranges,
                  std::size_t& selected) {
    if (!m.contains(key)) return Failed(std::string("json does not contain key: ") + key);
    Status status;
    const std::string name = AsText(m[key]);
    auto found = std::find_if(ranges.begin(), ranges.end(), [&](const auto& r) { return r.name == name; });
    if (found == ranges.end()) {
      status.Fail(std::string(key) + ", " + name + ", not found");
    } else {
      // An unknown name leaves the selection as it was. The reply below then carries the range
      // still in force next to the complaint.
      selected = static_cast<std::size_t>(found - ranges.begin());
    }
    reply.Set(key, Quoted(ranges[selected].name));
    return status;
  }
  Status SetVoltRange(const Json& m, Fields& reply) {
    return SetRange(m, reply, "voltRange", setup_.variant.voltRanges, voltRange_);
  }
  Status GetVoltRange(const Json&, Fields& reply) {
    reply.Set("voltRange", Quoted(setup_.variant.voltRanges[voltRange_].name));
    return {};
  }
  Status SetCurrRange(const Json& m, Fields& reply) {
    return SetRange(m, reply, "currRange", setup_.variant.currRanges, currRange_);
  }
  Status GetCurrRange(const Json&, Fields& reply) {
    reply.Set("currRange", Quoted(setup_.variant.currRanges[currRange_].name));
    return {};
  }
  Status SetRefVoltRange(const Json& m, Fields& reply) { return SetRange(m, reply, "voltRange", kRefRanges, refRange_); }
  Status GetRefVoltRange(const Json&, Fields& reply) {
    reply.Set("voltRange", Quoted(kRefRanges[refRange_].name));
    return {};
  }

  Status SetDeviceId(const Json& m, Fields& reply) {
    if (!m.contains("deviceId")) return Failed("json does not contain key: deviceId");
    if (!IsInteger(m["deviceId"])) return Failed("deviceId is not integer");
    setup_.deviceId = AsUInt32(m["deviceId"]);
    // Answering through the getter sends back the value as kept, including any wrap-around to 32
    // bits.
    return GetDeviceId(m, reply);
  }
  Status GetDeviceId(const Json&, Fields& reply) {
    reply.Set("deviceId", Whole(setup_.deviceId));
    return {};
  }

  // Milliseconds in, microseconds kept: the product is taken in 32 bits, so a very large or a
  // negative number wraps around before it is checked.
  Status SetSamplePeriod(const Json& m, Fields& reply) {
    if (!m.contains("samplePeriod")) return Failed("json does not contain key: samplePeriod");
    if (!IsInteger(m["samplePeriod"])) return Failed("json samplePeriod value is not uin32_t");
    // The cast does the wrap-around: 4294969 ms would be 4294969000 us, which becomes 1704, passes
    // both checks and is reported as 1 ms. -1 becomes 4294966296 and is refused as too large.
    const auto micros = static_cast<std::uint32_t>(MsToUs(AsUInt32(m["samplePeriod"])));
    if (micros > kMaxPeriodUs) return Failed("json samplePeriod value is too large");
    if (micros < kMinPeriodUs) return Failed("json samplePeriod value is too small");
    samplePeriodUs_ = micros;
    return GetSamplePeriod(m, reply);
  }
  Status GetSamplePeriod(const Json&, Fields& reply) {
    reply.Set("samplePeriod", Whole(UsToMs(samplePeriodUs_)));
    return {};
  }

  Status GetVersion(const Json&, Fields& reply) {
    reply.Set("version", Quoted(kRodeostatFirmwareVersion));
    return {};
  }
  Status GetVariant(const Json&, Fields& reply) {
    reply.Set("variant", Quoted(setup_.variant.text));
    return {};
  }
  Status GetHardwareVersion(const Json&, Fields& reply) {
    reply.Set("version", Quoted(setup_.variant.hardware));
    return {};
  }

  Status SetMuxEnabled(const Json& m, Fields&) {
    // The argument is checked before the refusal, so a malformed message gets its own complaint.
    if (!m.contains("muxEnabled")) return Failed("json does not contain key: muxEnabled");
    if (!m["muxEnabled"].is_boolean()) return Failed("unable to convert muxEnabled to bool");
    return Failed("multiplexer hardware not supported");
  }
  Status GetMuxEnabled(const Json&, Fields& reply) {
    reply.Set("muxEnabled", Truth(false));
    return {};
  }
  Status NoMux(const Json&, Fields&) { return Failed("multiplexer hardware not supported"); }

  // Reads the "connected" truth value; false when the message has none.
  static bool ReadSwitch(const Json& m, const char* key, Status& status, bool& value) {
    if (!m.contains(key)) {
      status.Fail(std::string("json does not contain key: ") + key);
      return false;
    }
    if (!m[key].is_boolean()) {
      status.Fail(std::string("unable to convert '") + key + "' to bool");
      return false;
    }
    // value is written on success alone. SetAutoConnect passes its field directly and relies on
    // this to keep the old setting after a bad message.
    value = m[key].get<bool>();
    return true;
  }
  Status SetSwitch(const Json& m, Fields& reply, bool Board::*electrode) {
    Status status;
    bool value = false;
    if (!ReadSwitch(m, "connected", status, value)) return status;
    this->*electrode = value;
    // Turning on the last missing electrode closes the circuit and must start a transient, so a
    // change of a switch has to go through here, as SetConnected does too.
    ApplyPotential();
    reply.Set("connected", Truth(this->*electrode));
    return status;
  }
  Status SetRefConnected(const Json& m, Fields& reply) { return SetSwitch(m, reply, &Board::refOn_); }
  Status SetCtrConnected(const Json& m, Fields& reply) { return SetSwitch(m, reply, &Board::ctrOn_); }
  Status SetWrkConnected(const Json& m, Fields& reply) { return SetSwitch(m, reply, &Board::wrkOn_); }
  Status GetRefConnected(const Json&, Fields& reply) { return Says(reply, "connected", refOn_); }
  Status GetCtrConnected(const Json&, Fields& reply) { return Says(reply, "connected", ctrOn_); }
  Status GetWrkConnected(const Json&, Fields& reply) { return Says(reply, "connected", wrkOn_); }
  Status SetAllConnected(const Json& m, Fields& reply) {
    Status status;
    bool value = false;
    if (!ReadSwitch(m, "connected", status, value)) return status;
    SetConnected(value, value, value);
    // Reports the state of the switches after the change and not the value that was sent.
    return Says(reply, "connected", refOn_ && ctrOn_ && wrkOn_);
  }
  Status GetAllConnected(const Json&, Fields& reply) { return Says(reply, "connected", refOn_ && ctrOn_ && wrkOn_); }
  Status SetAutoConnect(const Json& m, Fields& reply) {
    Status status;
    if (!ReadSwitch(m, "autoConnect", status, autoConnect_)) return status;
    return Says(reply, "autoConnect", autoConnect_);
  }
  Status GetAutoConnect(const Json&, Fields& reply) { return Says(reply, "autoConnect", autoConnect_); }

  static Status Says(Fields& reply, const char* key, bool value) {
    reply.Set(key, Truth(value));
    return {};
  }
  static Status Failed(std::string message) {
    Status status;
    status.Fail(std::move(message));
    return status;
  }

  static constexpr float kSignDac = -1.0f;
  // Together the limits allow sample periods of 1 ms to 1 s.
  static constexpr std::uint32_t kMinPeriodUs = 1000;
  static constexpr std::uint32_t kMaxPeriodUs = 1000000;
  // One tick in seconds, the unit of the filter's time constant.
  static inline const float kFilterStep = static_cast<float>(1.0e-6 * kTickMicros);

  // Must stay declared before currRange_, whose initial value is read from it; members are
  // initialised in the order of declaration.
  RodeostatSetup setup_;
  // The simulated instrument's noise, seeded as the set-up says.
  NoiseSource noise_;
  std::vector<std::pair<std::string, Handler>> commands_;
  std::vector<TestProgram> tests_;

  // The USB link and the firmware's buffers.
  std::string held_;     // full packets waiting for a short one
  std::string arrived_;  // seen by the USB port, not read by the firmware yet
  // Holds at most kSerialBufferSize bytes, with messages_ counting the line ends among them.
  std::deque<char> serial_;
  std::size_t messages_ = 0;
  std::string tx_;       // the USB transmit buffer
  std::string writing_;  // what the loop is still writing
  Stage stage_ = Stage::Read;
  bool busy_ = false;
  bool runComplete_ = false;

  // The test.
  std::int64_t now_ = 0;
  // Index into tests_ of the test started last. It is empty before the first runTest and after one
  // with an unknown name, and it stays set when a test ends.
  std::optional<std::size_t> test_;
  bool running_ = false;
  // Set when a test stops and cleared when its end marker is queued; runComplete_ is the loop's
  // copy for the current pass.
  bool lastSample_ = false;
  // Meaningful while running_ is true; StartTest sets it anew.
  std::int64_t nextTick_ = 0;
  // Ticks since the start of the test; times the tick length it gives the test time, so no
  // rounding builds up.
  std::uint64_t timerCount_ = 0;
  std::uint32_t samplePeriodUs_ = 10000;
  std::deque<Sample> samples_;
  // Counts over the life of the board; a new test does not reset it.
  std::uint64_t dropped_ = 0;
  LowPass filter_;

  // The analog side and the cell.
  std::size_t voltRange_ = 0;
  std::size_t currRange_;
  std::size_t refRange_ = 0;
  std::uint16_t dac_ = 0;
  bool refOn_ = false;
  bool ctrOn_ = false;
  bool wrkOn_ = false;
  // Switches the electrodes in at the start of a test and out at its end; when off, tests leave
  // the switches as the commands set them.
  bool autoConnect_ = true;
  bool cellWasOn_ = false;
  float cellVolts_ = 0;
  // Board time in microseconds at which transient_ began; the two are replaced together.
  std::int64_t stepAt_ = 0;
  CellTransient transient_;
};

RodeostatEmulator::RodeostatEmulator(RodeostatSetup setup) : board_(std::make_unique<Board>(std::move(setup))) {}
// Defaulted here, where Board is a complete type, because deleting it through the pointer needs
// its definition.
RodeostatEmulator::~RodeostatEmulator() = default;

void RodeostatEmulator::Receive(std::string_view bytes) { board_->Receive(bytes); }
void RodeostatEmulator::AdvanceTo(std::int64_t micros) { board_->AdvanceTo(micros); }
std::string RodeostatEmulator::TakeOutput(std::size_t maxBytes) { return board_->TakeOutput(maxBytes); }
std::int64_t RodeostatEmulator::now() const { return board_->now(); }
bool RodeostatEmulator::testRunning() const { return board_->running(); }
std::uint64_t RodeostatEmulator::droppedSamples() const { return board_->dropped(); }

}  // namespace quellaris
