// The calibration a user does on the bench, on the real programs: `quellaris calibrate` answered
// with what quellaris-sim shows, as the two terminals of the manual do it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "process/dialogue_child.h"

namespace quellaris::testing {

// Runs quellaris-sim to its end and gives its standard output.
using SimCommand = std::function<std::string(const std::vector<std::string>&)>;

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
