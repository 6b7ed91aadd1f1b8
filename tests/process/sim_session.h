// A session on the simulated instrument with the real programs, as the two terminals of the
// manual have it: quellaris-sim in one, `quellaris calibrate` or `run` in the other, answered with
// what quellaris-sim shows.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "instrument/simulated/state_store.h"
#include "process/dialogue_child.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quellaris::testing {

// Runs quellaris-sim to its end and gives its standard output.
using SimCommand = std::function<std::string(const std::vector<std::string>&)>;

// Each test has a working directory, an instrument and a home of its own. Every program it starts
// runs there, with its standard output and error in NAME.out and NAME.err.
class SimSessionTest : public ::testing::Test {
 protected:
  // Generous: the programs start under AddressSanitizer on a loaded machine.
  static constexpr std::chrono::seconds kSimLimit{60};

  SimSessionTest() {
    std::filesystem::create_directory(InstrumentDir());
    auto opened = StateStore::OpenIn(InstrumentDir());
    EXPECT_TRUE(opened) << opened.error();
    if (opened) store_.emplace(*opened);
  }

  std::string InstrumentDir() const { return dir_.File("instrument"); }

  ChildOptions Options(const std::string& name) const {
    ChildOptions options;
    options.directory = dir_.path();
    options.env["QUELLARIS_INSTRUMENT_DIR"] = InstrumentDir();
    options.env["HOME"] = dir_.path();
    options.env["XDG_STATE_HOME"] = dir_.File("state");
    // Normal scheduling, however the test is started: real time needs privileges, and a run under
    // it would take a processor from the tests beside it.
    options.env["QUELLARIS_REALTIME"] = "off";
    options.stdoutPath = dir_.File(name + ".out");
    options.stderrPath = dir_.File(name + ".err");
    return options;
  }
  std::string Out(const std::string& name) const { return ReadWholeFile(dir_.File(name + ".out")); }
  std::string Err(const std::string& name) const { return ReadWholeFile(dir_.File(name + ".err")); }

  // quellaris-sim to its end; its standard output.
  std::string Sim(const std::vector<std::string>& args) {
    ChildProcess sim(QUELLARIS_SIM_BINARY, args, Options("sim"));
    const auto ended = sim.WaitFor(kSimLimit);
    EXPECT_EQ(ended, (ChildStatus{0, 0})) << Err("sim");
    return ReadWholeFile(dir_.File("sim.out"));
  }
  SimCommand SimTool() {
    return [this](const std::vector<std::string>& args) { return Sim(args); };
  }

  std::unique_ptr<DialogueChild> Calibrate(const std::vector<std::string>& args, const std::string& name) {
    std::vector<std::string> all = {"calibrate"};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<DialogueChild>(QUELLARIS_BINARY, all, Options(name), dir_.path(), name);
  }

  TempDir dir_;
  std::optional<StateStore> store_;
};

// The potential calibration: each question answered with what the voltmeter reads at that
// moment. Gives the number of questions asked.
inline int AnswerWithTheVoltmeter(DialogueChild& calibrate, const SimCommand& sim, std::chrono::milliseconds limit) {
  int asked = 0;
  while (const auto question = calibrate.NextQuestion(limit)) {
    ++asked;
    std::string reading = sim({"voltmeter", "mV"});
    if (!reading.empty() && reading.back() == '\n') reading.pop_back();
    if (!calibrate.Answer(reading)) {
      ADD_FAILURE() << "the calibration no longer reads at: " << *question;
      break;
    }
  }
  return asked;
}

// The current calibration: before each range the suggested resistor goes in, and Enter takes it.
// Gives the number of questions asked.
inline int AnswerWithTheSuggestedResistors(DialogueChild& calibrate, const SimCommand& sim,
                                           std::chrono::milliseconds limit) {
  int asked = 0;
  while (const auto question = calibrate.NextQuestion(limit)) {
    ++asked;
    const std::size_t open = question->rfind('[');
    if (open == std::string::npos) {
      ADD_FAILURE() << "no suggested resistor in: " << *question;
      break;
    }
    const std::string suggestion = question->substr(open + 1, question->size() - open - 4);
    sim({"cell", "resistor", suggestion});
    if (!calibrate.Answer("")) {
      ADD_FAILURE() << "the calibration no longer reads at: " << *question;
      break;
    }
  }
  return asked;
}

}  // namespace quellaris::testing
