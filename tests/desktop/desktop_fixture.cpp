#include "desktop_fixture.h"

#include <cmath>
#include <filesystem>
#include <iostream>

#include "files/experiment_file.h"
#include "settings/settings_record.h"

namespace quellaris::testing {

// The period has to be representable as a Real48, because the result is dereferenced unchecked.
MethodRecord ShortMethod(const std::string& timeMax, long double period) {
  MethodRecord method = MethodRecord::Defaults();
  method.timeMaxText.Set(timeMax);
  method.period = *Real48::FromValue(period);
  return method;
}

void WriteMethodSettings(const TempDir& dir, const MethodRecord& method) {
  SettingsRecord s = SettingsRecord::Defaults();
  s.methods[0] = method;
  const auto image = s.Encode();
  WriteBytes(dir.File("quellari.ini"), image);
}

void WriteExperimentFile(const std::string& path, int samples, const MethodRecord& method) {
  PointCollection points;
  for (int k = 0; k < samples; ++k) {
    // The long double divisor keeps the curve smooth; an integer division would hold it level for
    // eight points at a time. Point 4 gets 0.8e-6 * sin(0.5), about 0.38e-6.
    points.Insert({*Real48::FromValue(k), *Real48::FromValue(0.8e-6L * std::sin(k / 8.0L))});
  }
  ASSERT_TRUE(SaveExperiment(path, points, method).ok()) << path;
}

bool Simulator(const TempDir& dir, const std::vector<std::string>& args) {
  ChildOptions child;
  child.env = {{"QUELLARIS_INSTRUMENT_DIR", InstrumentDir(dir)}};
  ChildProcess sim(QUELLARIS_SIM_BINARY, args, child);
  const auto status = sim.WaitFor(std::chrono::seconds(60));
  return status && status->exitCode == 0;
}

void DesktopFixture::SetUp() {
  session = std::make_unique<XSession>(dir, SessionOptions());
  // A skip here leaves program null; TearDown still runs, and resetting a null pointer does
  // nothing.
  if (!session->missing().empty()) GTEST_SKIP() << "not installed: " << session->missing();
  ASSERT_EQ(session->failure(), "");
}

void DesktopFixture::TearDown() {
  // The program goes first, since its window object was built on the session.
  program.reset();
  session.reset();
}

void DesktopFixture::StartProgram(const std::vector<std::string>& args) {
  program = std::make_unique<ProgramWindow>(*session, dir, args);
  if (program->WaitShown()) return;
  // On a machine loaded to its limits the first client of a fresh X server has been seen refused
  // ("could not connect to display") although the server had said it was ready; one more start
  // tells that apart from a program that cannot open its window. The first try's words are kept.
  std::string firstTry = ReadWholeFile(dir.File("quellaris.err"));
  // Asked before the reset below destroys the process object. Only a program that ended by itself
  // gets a second start; one that still runs without a window fails the test.
  const bool ended = program->process().Poll().has_value();
  // Without this the assignment below would construct the second window object while the first
  // still existed.
  program.reset();
  ASSERT_TRUE(ended) << "no main window, and the program still ran; stderr: " << firstTry;
  std::cerr << "note: the program's first start found no display, starting again: " << firstTry;
  program = std::make_unique<ProgramWindow>(*session, dir, args);
  ASSERT_TRUE(program->WaitShown()) << "no main window; stderr: " << ReadWholeFile(dir.File("quellaris.err"))
                                    << "; on the first try: " << firstTry;
}

void DesktopFixture::ResizeWindow(int width, int height) {
  ASSERT_TRUE(session->Resize(program->window(), width, height));
  const auto shot = program->WaitForShot([&](const ScreenImage& s) {
    return s.width() == width && s.height() == height && FindLayout(s).has_value();
  });
  // The conditions are tested again on the returned shot, so one that does not meet them fails
  // too.
  ASSERT_TRUE(shot && shot->width() == width && shot->height() == height && FindLayout(*shot))
      << "the window did not show its fields at " << width << "x" << height;
}

// Gives a default layout when no shot shows the fields, and records no failure itself.
WindowLayout DesktopFixture::Layout() {
  const auto shot = program->WaitForShot([](const ScreenImage& s) { return FindLayout(s).has_value(); });
  if (!shot) return {};
  return FindLayout(*shot).value_or(WindowLayout{});
}

void DesktopFixture::ChooseInOpenDialog(const std::string& path) {
  const auto dialog = program->WaitForOtherWindow("^Open$");
  ASSERT_TRUE(dialog) << "no Open dialog";
  Keep(session->Shot(*dialog), "open-dialog");
  // On a starved machine keys typed into the dialog have been seen not to arrive whole (its name
  // completion opens and closes a popup meanwhile, and the keyboard may go with it): the name is
  // typed again, over the whole field, while the dialog stays.
  bool closed = false;
  for (int attempt = 1; attempt <= 3 && !closed; ++attempt) {
    ASSERT_TRUE(session->Focus(*dialog));
    ASSERT_TRUE(session->Key({"ctrl+a"}));
    ASSERT_TRUE(session->Type(path));
    ASSERT_TRUE(session->Key({"Return"}));
    closed = program->WaitForNoOtherWindow(attempt < 3 ? std::chrono::milliseconds(std::chrono::seconds(20)) : kShowLimit);
    // A message of the dialog about the name goes before the next try.
    for (const std::string& other : closed ? std::vector<std::string>{} : program->OtherWindows()) {
      if (other == *dialog) continue;
      Keep(session->Shot(other), "open-dialog-message-" + std::to_string(attempt));
      std::cerr << "note: the Open dialog showed \"" << session->Title(other) << "\" after try " << attempt << '\n';
      if (session->Focus(other)) (void)session->Key({"Escape"});
    }
  }
  if (!closed) {
    std::string left;
    for (const std::string& other : program->OtherWindows()) left += " \"" + session->Title(other) + "\"";
    Keep(session->Shot(), "open-dialog-stayed");
    FAIL() << "the Open dialog stayed after three tries; the program's other windows:" << left;
  }
  // Without a window manager nobody gives the keyboard back to the main window.
  ASSERT_TRUE(session->Focus(program->window()));
  const std::string title = "Quellaris - [" + std::filesystem::path(path).filename().string() + "]";
  EXPECT_TRUE(WaitUntil([&] { return program->Title() == title; }, kShowLimit)) << program->Title();
}

// An empty shot is ignored, so callers can pass on a capture unchecked. It needs a running test,
// whose name goes into the picture's name.
void DesktopFixture::Keep(const std::optional<ScreenImage>& shot, const std::string& moment) const {
  if (!shot) return;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name() + "." + moment;
  for (char& c : name) {
    // Names of parameterised tests contain slashes, which would otherwise read as directories.
    if (c == '/') c = '_';
  }
  session->Keep(*shot, name);
}

}  // namespace quellaris::testing
