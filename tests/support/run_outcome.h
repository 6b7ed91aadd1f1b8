// How a test that is not about a run's timing reads the exit status of `quellaris run`.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace quellaris::testing {

// The status the test expects, or 4 (samples late) when the summary shows the late samples or the
// too long run that a starved machine may cause: timing is not what such a test is about, and the
// summary must agree with the status.
inline ::testing::AssertionResult EndedAs(int status, const std::string& summary, int expected) {
  if (status == expected) return ::testing::AssertionSuccess();
  std::smatch late;
  const bool lateSamples = std::regex_search(summary, late, std::regex(R"((^|\n)late samples: ([1-9]\d*) )"));
  const bool tooLong = summary.find("\nwarning: Measurement period to short\n") != std::string::npos;
  if (status == 4 && (lateSamples || tooLong) && summary.find("\noutcome: samples late or missing (exit 4)\n") != std::string::npos) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "exit " << status << " where " << expected << " was expected; summary:\n"
                                       << summary;
}

}  // namespace quellaris::testing
