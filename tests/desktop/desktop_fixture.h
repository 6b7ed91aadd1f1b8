// DesktopFixture: a test's own folder, X session and quellaris program, and the inputs it prepares.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "program_window.h"
#include "settings/method_record.h"
#include "x_session.h"

namespace quellaris::testing {

// The default method measuring from 0 up to `timeMax` (a typed time, "2 s") every `period` seconds
// at 100 mV, on the default current axis.
MethodRecord ShortMethod(const std::string& timeMax, long double period);

// quellari.ini in `dir` whose only method is `method`.
void WriteMethodSettings(const TempDir& dir, const MethodRecord& method);

// An experiment file of `samples` samples one second apart, a wave well inside the default axes
// (0 .. 100 s, -1 .. 1 uA), so its curve crosses the whole plot. Opening it makes `method` the
// working method.
void WriteExperimentFile(const std::string& path, int samples, const MethodRecord& method = MethodRecord::Defaults());

// Runs quellaris-sim with `args` on the test's instrument; true when it succeeded.
bool Simulator(const TempDir& dir, const std::vector<std::string>& args);

class DesktopFixture : public ::testing::Test {
 protected:
  virtual XSessionOptions SessionOptions() const { return {}; }

  void SetUp() override;
  void TearDown() override;

  // Starts quellaris in the test's folder and waits until its main window has the keyboard.
  void StartProgram(const std::vector<std::string>& args = {});
  // Resizes the main window and waits until its status fields are seen at the new size.
  void ResizeWindow(int width, int height);
  // Waits for the file dialog "Open" that the caller opened, types `path` into it and waits until
  // the window's title names the file.
  void ChooseInOpenDialog(const std::string& path);
  // The main window's layout on a fresh screenshot.
  WindowLayout Layout();
  // Keeps a picture of a key moment, named after the test.
  void Keep(const std::optional<ScreenImage>& shot, const std::string& moment) const;

  TempDir dir;
  std::unique_ptr<XSession> session;
  std::unique_ptr<ProgramWindow> program;
};

}  // namespace quellaris::testing
