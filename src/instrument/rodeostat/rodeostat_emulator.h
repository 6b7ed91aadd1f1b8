// RodeostatEmulator: the Rodeostat's firmware as a protocol model with a clock, for tests and for trying the program without the board.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instrument/simulated/cell_model.h"
#include "instrument/simulated/simulator_state.h"

namespace quellaris {

// One range of the board: its name as the firmware spells it and its span, -maxValue..+maxValue.
struct BoardRange {
  std::string name;
  float maxValue = 0;  // volts for voltage ranges, microamperes for current ranges
};

// Which board the emulator is: the parts of the variant text "10V_microAmpV0.2".
struct RodeostatVariant {
  std::string text;         // what getVariant answers
  std::string hardware;     // "V0.1" or "V0.2"
  std::vector<BoardRange> voltRanges;     // output (DAC) ranges, in the firmware's order
  std::vector<BoardRange> currRanges;     // current ranges, in the firmware's order
  std::size_t defaultCurrRange = 0;           // the range the board starts in
  bool electrodeSwitch() const { return hardware == "V0.2"; }
};

inline constexpr std::string_view kRodeostatDefaultVariant = "10V_microAmpV0.2";
inline constexpr std::string_view kRodeostatFirmwareVersion = "FW0.0.9";

// The board of a variant text (voltage variant 10V, AD8250 or AD8251; current variant nanoAmp,
// microAmp, 10MilliAmp, 24MilliAmp or the older milliAmp; hardware V0.1 or V0.2), or why not.
std::optional<RodeostatVariant> ParseRodeostatVariant(std::string_view text, std::string* why = nullptr);

// A float as the firmware's JSON writer prints it: at most 6 decimals less one per integral digit
// past the first, trailing zeros dropped, an exponent from 1e7 up and at or below 1e-5.
std::string FormatRodeostatFloat(float value);

struct RodeostatSetup {
  RodeostatVariant variant = *ParseRodeostatVariant(kRodeostatDefaultVariant);
  std::uint32_t deviceId = 0;
  SimCell cell = SimCell::Dummy;
  double resistorOhms = 100e3;
  DummyCell dummy{};
  // Noise on the current reading, as a share of the range's full scale (rms); 0 for none.
  double noiseShare = 5e-5;
  std::uint64_t noiseSeed = 1;
};

// The firmware's main loop, its 200 us test timer and its USB serial port, with no I/O of its own:
// the link feeds it the bytes that arrive (Receive), moves its clock (AdvanceTo, in microseconds
// from its start) and takes what it sends when the link has room (TakeOutput). The main loop
// writes with blocking writes into a small USB transmit buffer: while the link takes nothing the
// loop stops there, answers no command, and the timer goes on filling the 1000-sample buffer,
// which then drops new samples, as the board does.
class RodeostatEmulator {
 public:
  explicit RodeostatEmulator(RodeostatSetup setup = {});
  ~RodeostatEmulator();
  RodeostatEmulator(const RodeostatEmulator&) = delete;
  RodeostatEmulator& operator=(const RodeostatEmulator&) = delete;

  // Bytes from the host, as one USB transfer: one whose length is a multiple of 64 bytes ends on a
  // full packet, and the board sees it only when a later transfer ends on a short one.
  void Receive(std::string_view bytes);
  // Runs the board up to `micros` (never backwards).
  void AdvanceTo(std::int64_t micros);
  // Up to `maxBytes` of what the board has sent, oldest first.
  std::string TakeOutput(std::size_t maxBytes = SIZE_MAX);

  std::int64_t now() const;
  bool testRunning() const;
  // Samples the timer could not keep because the buffer was full, since the start.
  std::uint64_t droppedSamples() const;

  static constexpr std::size_t kSampleBufferSize = 1000;
  static constexpr std::size_t kSerialBufferSize = 2000;
  static constexpr std::size_t kTransmitBufferSize = 256;
  static constexpr std::int64_t kTickMicros = 200;

 private:
  class Board;
  std::unique_ptr<Board> board_;
};

}  // namespace quellaris
