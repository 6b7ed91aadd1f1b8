// The document on its own: start-up, methods, files and the run's plan, without a window.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "document/workspace.h"
#include "files/experiment_file.h"
#include "settings/settings_file.h"
#include "support/journal_files.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using testing::Fixture;
using testing::ReadBytes;
using testing::TempDir;

PointCollection Samples(int n) {
  PointCollection points;
  for (int k = 0; k < n; ++k) points.Insert({*Real48::FromValue(k * 0.5L), *Real48::FromValue(k * 1e-8L)});
  return points;
}

TEST(Workspace, StartsWithTheDefaultsWhereThereIsNoSettingsFile) {
  TempDir dir;
  Workspace w;
  const Workspace::StartNotes notes = w.Start(dir.path());
  EXPECT_TRUE(notes.ioErrors.empty());
  EXPECT_FALSE(notes.potentialRejected);
  EXPECT_EQ(w.activeMethod(), MethodRecord::Defaults());
  EXPECT_EQ(w.potentialSetpoint(), *ParsePotential("100 mV"));
  EXPECT_TRUE(w.untitled());
  EXPECT_FALSE(w.modified());
  EXPECT_EQ(w.startDirectory(), dir.path());
}

TEST(Workspace, ABrokenSettingsFileIsToldAndTheDefaultsUsed) {
  TempDir dir;
  std::filesystem::copy_file(Fixture("short.ini"), dir.File("quellari.ini"));
  Workspace w;
  const Workspace::StartNotes notes = w.Start(dir.path());
  ASSERT_EQ(notes.ioErrors.size(), 1u);
  EXPECT_EQ(notes.ioErrors[0].number, 100);
  EXPECT_EQ(w.settings().lastMethod, 0);
}

TEST(Workspace, ABadPotentialKeepsTheDefaultSetpoint) {
  TempDir dir;
  SettingsRecord rec = SettingsRecord::Defaults();
  rec.methods[0].potentialText.Set("100 uV");
  testing::WriteBytes(dir.File("quellari.ini"), rec.Encode());
  Workspace w;
  EXPECT_TRUE(w.Start(dir.path()).potentialRejected);
  EXPECT_EQ(w.potentialSetpoint(), *ParsePotential("100 mV"));
  EXPECT_FALSE(w.ApplyPotentialText("5 furlongs"));
  EXPECT_EQ(w.activeMethod().potentialText.view(), std::string_view("100 uV"));
  EXPECT_TRUE(w.ApplyPotentialText("-250 mV"));
  EXPECT_EQ(w.potentialSetpoint(), *ParsePotential("-250 mV"));
  EXPECT_EQ(w.activeMethod().potentialText.view(), std::string_view("-250 mV"));
}

TEST(Workspace, OpenSaveAndExport) {
  TempDir dir;
  Workspace w;
  w.Start(dir.path());
  const Workspace::OpenResult opened = w.Open(Fixture("two_samples.qls"));
  ASSERT_TRUE(opened.loaded);
  EXPECT_EQ(w.points().count(), 2u);
  EXPECT_FALSE(w.untitled());
  EXPECT_EQ(w.settings().methods[w.settings().currentMethod], w.activeMethod());

  // Save writes byte for byte what was read and names the experiment.
  const std::string copy = dir.File("copy.qls");
  ASSERT_TRUE(w.SaveExperimentTo(copy).ok());
  EXPECT_EQ(ReadBytes(copy), ReadBytes(Fixture("two_samples.qls")));
  EXPECT_EQ(w.filePath(), copy);

  // The text export changes nothing of the experiment.
  ASSERT_TRUE(w.ExportTextTo(dir.File("table.txt")).ok());
  EXPECT_EQ(w.filePath(), copy);
  EXPECT_FALSE(w.modified());

  // A file that cannot be read leaves an empty, untitled experiment.
  EXPECT_FALSE(w.Open(Fixture("truncated.qls")).loaded);
  EXPECT_EQ(w.points().count(), 0u);
  EXPECT_TRUE(w.untitled());
  EXPECT_TRUE(w.filePath().empty());
}

TEST(Workspace, AFailedSaveCountsNothingAsSaved) {
  TempDir dir;
  Workspace w([](const std::string&) { return std::optional<std::uint64_t>(100); });
  w.Start(dir.path());
  w.TakeMeasuredData(Samples(3));
  const auto saved = w.SaveExperimentTo(dir.File("x.qls"));
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(saved.error().diskFull);
  EXPECT_TRUE(w.modified());
  EXPECT_TRUE(w.untitled());
  EXPECT_FALSE(std::filesystem::exists(dir.File("x.qls")));
}

TEST(Workspace, TheRunPlanCarriesEveryChoice) {
  TempDir dir;
  SettingsRecord rec = SettingsRecord::Defaults();
  rec.methods[0].timeMaxText.Set("2 s");
  rec.methods[0].currentMaxText.Set("10 uA");
  rec.methods[0].potentialText.Set("250 mV");
  rec.methods[0].period = *Real48::FromValue(0.05L);
  rec.storedDisplay.adcInput = 4;
  rec.storedDisplay.electrodeCount = 3;
  testing::WriteBytes(dir.File("quellari.ini"), rec.Encode());
  Workspace w;
  w.Start(dir.path());
  const RunPlan plan = w.MakeRunPlan();
  EXPECT_EQ(plan.period, *Real48::FromValue(0.05L));
  EXPECT_EQ(plan.timeAxis.maximum, *Real48::FromValue(2.0L));
  EXPECT_EQ(plan.currentAxis, w.currentAxis());
  EXPECT_EQ(plan.potentialSetpoint, *ParsePotential("250 mV"));
  EXPECT_EQ(plan.adcInput, 4);
  EXPECT_EQ(plan.electrodeCount, 3);
  EXPECT_EQ(plan.calibration, w.calibration());
}

TEST(Workspace, ARunStampsTheDescriptionAndLeavesUnsavedUntitledData) {
  TempDir dir;
  Workspace w;
  w.Start(dir.path());
  ASSERT_TRUE(w.Open(Fixture("two_samples.qls")).loaded);
  std::tm when{};
  when.tm_year = 126;
  when.tm_mon = 11;
  when.tm_mday = 3;
  when.tm_hour = 9;
  when.tm_min = 5;
  when.tm_sec = 7;
  w.BeginRun(when);
  EXPECT_EQ(w.activeMethod().description[0].view(), std::string_view("2026.12.03"));
  EXPECT_EQ(w.activeMethod().description[1].view(), std::string_view("9:05:07"));
  EXPECT_EQ(w.points().count(), 0u);
  EXPECT_TRUE(w.modified());
  EXPECT_TRUE(w.untitled());
  EXPECT_TRUE(w.filePath().empty());
  w.TakeMeasuredData(Samples(7));
  EXPECT_EQ(w.points().count(), 7u);
}

// A run read back from its journal is what the run would have left: measured data, not saved and
// without a name, with the run's own method (its axes and potential parsed), even over a saved file.
TEST(Workspace, ARecoveredRunIsUnsavedUntitledDataWithItsOwnMethod) {
  TempDir dir;
  Workspace w;
  w.Start(dir.path());
  ASSERT_TRUE(w.Open(Fixture("two_samples.qls")).loaded);
  ASSERT_FALSE(w.untitled());

  JournalContents journal;
  journal.header = testing::OrphanHeader(100);
  journal.header.method.timeMaxText.Set("20 s");
  journal.header.method.potentialText.Set("-300 mV");
  journal.points = testing::JournalSamples(7);
  ASSERT_TRUE(w.TakeRecoveredRun(journal));
  EXPECT_TRUE(w.modified());
  EXPECT_TRUE(w.untitled());
  EXPECT_TRUE(w.filePath().empty());
  EXPECT_EQ(std::vector<DataPoint>(w.points().points().begin(), w.points().points().end()), journal.points);
  EXPECT_EQ(w.activeMethod(), journal.header.method);
  EXPECT_EQ(w.timeAxis().maximum.Value(), Real48::FromValueOrZero(20).Value());
  EXPECT_EQ(w.potentialSetpoint(), ParsePotential("-300 mV"));
  // Room for a whole run, as after a measurement.
  EXPECT_EQ(w.points().limit(), PointCollection::kRunCapacity);

  // A potential that does not parse is said; the samples are taken all the same.
  journal.header.method.potentialText.Set("lots");
  EXPECT_FALSE(w.TakeRecoveredRun(journal));
  EXPECT_EQ(w.points().count(), 7u);
  EXPECT_EQ(w.activeMethod().potentialText.str(), "lots");
}

TEST(Workspace, MethodsAndConfigWrite) {
  TempDir dir;
  Workspace w;
  w.Start(dir.path());
  ASSERT_TRUE(w.InsertMethod("A"));
  EXPECT_EQ(w.settings().lastMethod, 1);
  EXPECT_TRUE(w.SelectMethod(1));
  EXPECT_EQ(w.activeMethod(), w.settings().methods[1]);
  EXPECT_FALSE(w.DeleteMethod("x"));
  EXPECT_TRUE(w.DeleteMethod("0"));
  EXPECT_FALSE(w.DeleteMethod("0"));  // one method is never deleted
  w.SetElectrodeCount(4);
  ASSERT_TRUE(w.WriteConfig().ok());
  auto loaded = LoadSettings(dir.path());
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->display.electrodeCount, 4);
}

TEST(Workspace, ParametersAndPeriod) {
  TempDir dir;
  Workspace w;
  w.Start(dir.path());
  ParameterValues values = w.ParameterFields(HardwareTexts{});
  values.timeMaxText = "100 x";
  values.periodText = "2.5";
  const std::vector<Message> messages = w.ApplyParameters(values, [](std::uint8_t) { return true; });
  EXPECT_EQ(messages, (std::vector<Message>{Message::InvalidTime, Message::TooManyPoints}));
  EXPECT_EQ(w.activeMethod().period, *Real48::FromValue(0.0025L));
  EXPECT_TRUE(w.SetPeriod(*Real48::FromValue(0.005L)));   // 100 s at 5 ms: too many points
  EXPECT_FALSE(w.SetPeriod(*Real48::FromValue(0.01L)));
}

// The description and the page layout change what they name and nothing else: the stored methods
// and the stored display keep theirs, no file is written; Config write then writes both. The new
// lines are a change of the opened experiment, the page layout is not.
TEST(Workspace, DescriptionAndPageLayoutChangeOnlyThemselves) {
  TempDir dir;
  Workspace w;
  w.Start(dir.path());
  ASSERT_TRUE(w.Open(Fixture("two_samples.qls")).loaded);
  const SettingsRecord settingsBefore = w.settings();
  const MethodRecord methodBefore = w.activeMethod();
  const DisplaySettings displayBefore = w.display();

  std::array<DescriptionLine, kDescriptionLines> lines = methodBefore.description;
  lines[kDescName].Set("Sample 7");
  lines[kDescDate].Set("");
  w.SetDescription(lines);
  MethodRecord expectedMethod = methodBefore;
  expectedMethod.description = lines;
  EXPECT_EQ(w.activeMethod(), expectedMethod);

  PageLayout layout;
  layout.frameWidth = *Real48::FromValue(12.5L);
  layout.marginTop = Real48{};
  layout.printFont.weight = 700;
  layout.printLineColour = 0x0000FF00;
  w.SetPageLayout(layout);
  DisplaySettings expectedDisplay = displayBefore;
  expectedDisplay.pageLayout = layout;
  EXPECT_EQ(w.display(), expectedDisplay);

  EXPECT_TRUE(w.modified());
  EXPECT_FALSE(w.untitled());
  EXPECT_EQ(w.settings(), settingsBefore);
  EXPECT_FALSE(std::filesystem::exists(dir.File("quellari.ini")));

  ASSERT_TRUE(w.WriteConfig().ok());
  auto loaded = LoadSettings(dir.path());
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->activeMethod.description, lines);
  EXPECT_EQ(loaded->display.pageLayout, layout);
}

// Edits that New, Open and Exit must not throw away unasked: a moved sample, and description lines
// that differ from those in force, where there is an experiment (samples or a file) to lose.
struct EditCase {
  const char* name;
  bool samples;     // measured samples in the workspace
  bool opened;      // read from a file
  bool changeName;  // the dialog's OK brings a different Name line
  bool modified;
};
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class DescriptionEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(DescriptionEdit, MarksTheExperimentModifiedWhenItChangesIt) {
  const EditCase& c = GetParam();
  TempDir dir;
  Workspace w;
  w.Start(dir.path());
  if (c.opened) {
    ASSERT_TRUE(w.Open(Fixture("two_samples.qls")).loaded);
  } else if (c.samples) {
    w.TakeMeasuredData(Samples(3));
    ASSERT_TRUE(w.SaveExperimentTo(dir.File("saved.qls")).ok());
  }
  ASSERT_FALSE(w.modified());
  auto lines = w.activeMethod().description;
  if (c.changeName) lines[kDescName].Set("Sample 7");
  w.SetDescription(lines);
  EXPECT_EQ(w.modified(), c.modified);
  EXPECT_EQ(w.activeMethod().description, lines);
}

const EditCase kDescriptionEdits[] = {
    {"SavedRunChanged", true, false, true, true},
    {"SavedRunUnchanged", true, false, false, false},
    {"OpenedFileChanged", true, true, true, true},
    {"OpenedFileUnchanged", true, true, false, false},
    {"NothingMeasuredChanged", false, false, true, false},
};
INSTANTIATE_TEST_SUITE_P(Workspace, DescriptionEdit, ::testing::ValuesIn(kDescriptionEdits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Workspace, AMovedSampleIsAChange) {
  TempDir dir;
  Workspace w;
  w.Start(dir.path());
  w.TakeMeasuredData(Samples(3));
  ASSERT_TRUE(w.SaveExperimentTo(dir.File("saved.qls")).ok());
  ASSERT_FALSE(w.modified());
  w.EditSamples()[1].current = *Real48::FromValue(5e-7L);
  EXPECT_TRUE(w.modified());
  ASSERT_TRUE(w.SaveExperimentTo(dir.File("saved.qls")).ok());
  EXPECT_FALSE(w.modified());
  EXPECT_EQ(LoadExperiment(dir.File("saved.qls"))->points[1].current, *Real48::FromValue(5e-7L));
}

// What the question on exit names as changed since the settings file (or its defaults): each
// kind of choice by its name, nothing for what a run stamps or where a file dialog ended, and
// nothing once Config write has written it.
struct SettingsChangeCase {
  const char* name;
  bool withFile;  // a settings file written before the change
  void (*change)(Workspace&);
  std::vector<std::string> changes;
};
void PrintTo(const SettingsChangeCase& c, std::ostream* os) { *os << c.name; }

class SettingsChanges : public ::testing::TestWithParam<SettingsChangeCase> {};

TEST_P(SettingsChanges, NamesWhatConfigWriteWouldChange) {
  const SettingsChangeCase& c = GetParam();
  TempDir dir;
  Workspace w;
  w.Start(dir.path());
  if (c.withFile) {
    ASSERT_TRUE(w.ApplyPotentialText("250 mV"));
    ASSERT_TRUE(w.WriteConfig().ok());
    w.Start(dir.path());
  }
  EXPECT_EQ(w.SettingsChanges(), std::vector<std::string>{});
  c.change(w);
  EXPECT_EQ(w.SettingsChanges(), c.changes);
  ASSERT_TRUE(w.WriteConfig().ok());
  EXPECT_EQ(w.SettingsChanges(), std::vector<std::string>{});
}

const SettingsChangeCase kSettingsChanges[] = {
    {"Nothing", false, [](Workspace&) {}, {}},
    {"ARunsDateAndTime", true,
     [](Workspace& w) {
       std::tm when{};
       when.tm_year = 126;
       when.tm_mday = 3;
       w.BeginRun(when);
     },
     {}},
    {"AFileDialogsFolder", true, [](Workspace& w) { w.RememberDirectory("/data/elsewhere"); }, {}},
    {"Potential", false, [](Workspace& w) { ASSERT_TRUE(w.ApplyPotentialText("-50 mV")); }, {"the working method"}},
    {"PotentialBackAsInTheFile", true, [](Workspace& w) { ASSERT_TRUE(w.ApplyPotentialText("250 mV")); }, {}},
    {"OperatorLine", true,
     [](Workspace& w) {
       auto lines = w.activeMethod().description;
       lines[kDescOperator].Set("J. Doe");
       w.SetDescription(lines);
     },
     {"the working method"}},
    {"InsertedMethod", true, [](Workspace& w) { ASSERT_TRUE(w.InsertMethod("Second")); }, {"the methods menu"}},
    {"ElectrodesAndGraph", false,
     [](Workspace& w) {
       w.SetElectrodeCount(3);
       GraphStyle style = w.display().graphStyle;
       style.axisPartition = 7;
       w.SetGraphStyle(style);
     },
     {"the electrodes and ADC input", "the graph setup"}},
    {"PageSetup", true,
     [](Workspace& w) {
       PageLayout layout = w.display().pageLayout;
       layout.frameWidth = *Real48::FromValue(18.5L);
       w.SetPageLayout(layout);
     },
     {"the page setup"}},
};
INSTANTIATE_TEST_SUITE_P(Workspace, SettingsChanges, ::testing::ValuesIn(kSettingsChanges),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Workspace, AnUnreadableSettingsFileCountsAsChanged) {
  TempDir dir;
  Workspace w;
  w.Start(dir.path());
  std::filesystem::copy_file(Fixture("short.ini"), dir.File("quellari.ini"));
  EXPECT_EQ(w.SettingsChanges(), std::vector<std::string>{"the settings file cannot be read"});
  EXPECT_EQ(w.SettingsFilePath(), dir.File("quellari.ini"));
}

TEST(Workspace, DirectoriesThatFitAreRemembered) {
  Workspace w;
  w.RememberDirectory("/data/run");
  EXPECT_EQ(w.dialogDirectory(), "/data/run");
  EXPECT_EQ(w.display().fileDirectory.view(), std::string_view("/data/run"));
  const std::string deep = "/" + std::string(80, 'd');
  w.RememberDirectory(deep);
  EXPECT_EQ(w.dialogDirectory(), deep);
  EXPECT_TRUE(w.display().fileDirectory.view().empty());  // too long for the record
}

}  // namespace
}  // namespace quellaris
