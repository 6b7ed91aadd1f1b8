// The document on its own: start-up, methods, files and the run's plan, without a window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "document/workspace.h"
#include "files/experiment_file.h"
#include "platform/ownership.h"
#include "settings/settings_file.h"
#include "support/journal_files.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using testing::Fixture;
using testing::ReadBytes;
using testing::TempDir;

// Time and current both start at zero and rise by a fixed step, so no two samples are alike:
// Samples(3) gives times 0, 0.5 and 1 with currents 0, 1e-8 and 2e-8.
PointCollection Samples(int n) {
  PointCollection points;
  for (int k = 0; k < n; ++k) points.Insert({*Real48::FromValue(k * 0.5L), *Real48::FromValue(k * 1e-8L)});
  return points;
}

// Start reports trouble through its notes, so a missing settings file must leave both notes clear.
// The setpoint is checked beside the method because it is held parsed, apart from the text it
// comes from.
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

// Text and parsed setpoint can disagree. A potential loaded from the settings stays in the method
// as written, "100 uV", while the setpoint falls back to 100 mV. ApplyPotentialText is stricter: a
// text that does not parse is refused and leaves the method's text alone, and one that parses sets
// both.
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
  // Open leaves the stored method at currentMethod equal to the active one. They are separate
  // copies, and a later edit of the active method, such as SetDescription, parts them.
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
  // The two samples and the path of copy.qls are gone too: a failed Open does not fall back to the
  // previous experiment.
  EXPECT_EQ(w.points().count(), 0u);
  EXPECT_TRUE(w.untitled());
  EXPECT_TRUE(w.filePath().empty());
}

TEST(Workspace, AFailedSaveCountsNothingAsSaved) {
  TempDir dir;
  // The constructor takes the free-space probe, so a full disk can be played without filling one.
  // 100 bytes is below the 755 that SaveExperiment accepts as enough, and the save stops before a
  // file is created.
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
  // The choices travel the whole way from the encoded settings file through Start to MakeRunPlan.
  // Texts arrive as parsed numbers, "2 s" as 2.0, and the input and electrode count come from
  // storedDisplay.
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
  // std::tm counts years from 1900 and months from zero, so 126 and 11 with day 3 stand for
  // 2026.12.03. The single-digit values show the padding: the hour stays 9, while minute and
  // second become 05 and 07.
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
  // BeginRun drops the two opened samples and the file name before any data arrive. Keeping the
  // name would tie the new run to the file of the old one.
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
  // The result tells whether the potential parsed, not whether the run was taken, so a caller must
  // not discard the data on false. The method keeps the text as the journal had it.
  EXPECT_FALSE(w.TakeRecoveredRun(journal));
  EXPECT_EQ(w.points().count(), 7u);
  EXPECT_EQ(w.activeMethod().potentialText.str(), "lots");
}

TEST(Workspace, MethodsAndConfigWrite) {
  TempDir dir;
  Workspace w;
  w.Start(dir.path());
  // lastMethod is the index of the last entry, so going from 0 to 1 means two methods.
  // DeleteMethod takes the index as text: "x" is no index, the first "0" removes one of the two,
  // and the second "0" meets a lone method and is refused.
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
  // An invalid field is reported but does not stop the others: the time axis keeps its 100 s while
  // the period, given in milliseconds, becomes 0.0025 s. Together they make 100 / 0.0025 = 40000
  // points, above the 16380 a collection can hold, hence the second message.
  values.timeMaxText = "100 x";
  values.periodText = "2.5";
  const std::vector<Message> messages = w.ApplyParameters(values, [](std::uint8_t) { return true; });
  EXPECT_EQ(messages, (std::vector<Message>{Message::InvalidTime, Message::TooManyPoints}));
  EXPECT_EQ(w.activeMethod().period, *Real48::FromValue(0.0025L));
  // SetPeriod returns true as a warning, not as success. At 5 ms the run has 20000 points; at 10
  // ms it has 10000, which fit.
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

// ---- Start-up files someone else may have put there

// The folder holds a quellari.ini whose method puts 1 V on the cell and an ombr.cal whose range 0
// has gain 10, both 0644 in a 0700 folder of the user's; each case changes that.
struct StartFolder {
  const char* what;
  bool (*arrange)(const TempDir& dir);  // false: it cannot be arranged here
  const char* says;                     // in the refusal of both files; nullptr: both are read
};
void PrintTo(const StartFolder& c, std::ostream* os) { *os << c.what; }

bool Chmod(const std::string& path, mode_t mode) { return ::chmod(path.c_str(), mode) == 0; }
bool Chown(const std::string& path, uid_t owner, gid_t group) { return ::lchown(path.c_str(), owner, group) == 0; }
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

class StartFiles : public ::testing::TestWithParam<StartFolder> {};
TEST_P(StartFiles, OnlyFromOwnFolder) {
  const StartFolder& c = GetParam();
  TempDir dir;
  SettingsRecord settings = SettingsRecord::Defaults();
  settings.methods[0].potentialText.Set("1 V");
  testing::WriteBytes(dir.File("quellari.ini"), settings.Encode());
  CalibrationRecord calibration = CalibrationRecord::Defaults();
  calibration.potentialGain[0] = *Real48::FromValue(10);
  testing::WriteBytes(dir.File("ombr.cal"), calibration.Encode());
  ASSERT_TRUE(Chmod(dir.File("quellari.ini"), 0644) && Chmod(dir.File("ombr.cal"), 0644));
  if (!c.arrange(dir)) GTEST_SKIP() << "cannot arrange " << c.what << " here";

  Workspace w;
  const Workspace::StartNotes notes = w.Start(dir.path());
  if (c.says == nullptr) {
    EXPECT_TRUE(notes.ioErrors.empty()) << notes.ioErrors.front().Text();
    EXPECT_EQ(w.potentialSetpoint(), *ParsePotential("1 V"));
    EXPECT_EQ(w.calibration(), calibration);
    return;
  }
  ASSERT_EQ(notes.ioErrors.size(), 2u);
  for (const IoError& error : notes.ioErrors) {
    EXPECT_EQ(error.number, 5) << error.Text();
    EXPECT_NE(error.Text().find(c.says), std::string::npos) << error.Text();
    EXPECT_NE(error.Text().find("it is not read"), std::string::npos) << error.Text();
  }
  EXPECT_EQ(notes.ioErrors[0].path, dir.File("quellari.ini"));
  EXPECT_EQ(notes.ioErrors[1].path, dir.File("ombr.cal"));
  EXPECT_EQ(w.potentialSetpoint(), *ParsePotential("100 mV"));
  EXPECT_EQ(w.calibration(), CalibrationRecord::Defaults());
}
const StartFolder kStartFolders[] = {
    {"own folder and files", [](const TempDir&) { return true; }, nullptr},
    {"folder anyone may write", [](const TempDir& d) { return Chmod(d.path(), 0777); },
     "may be written by others (mode 0777)"},
    {"sticky shared folder", [](const TempDir& d) { return Chmod(d.path(), 01777); },
     "may be written by others (mode 01777)"},
    {"folder a group may write",
     [](const TempDir& d) { return Chown(d.path(), ::geteuid(), kNoGroup) && Chmod(d.path(), 0770); },
     "may be written by others (mode 0770)"},
    {"folder of another user",
     [](const TempDir& d) { return ::geteuid() == 0 && Chown(d.path(), kNobody, kNoGroup) && Chmod(d.path(), 0755); },
     "belongs to another user (uid 65534)"},
    {"files anyone may write",
     [](const TempDir& d) { return Chmod(d.File("quellari.ini"), 0666) && Chmod(d.File("ombr.cal"), 0666); },
     "may be written by others (mode 0666)"},
    {"files of another user",
     [](const TempDir& d) {
       return ::geteuid() == 0 && Chown(d.File("quellari.ini"), kNobody, kNoGroup) &&
              Chown(d.File("ombr.cal"), kNobody, kNoGroup);
     },
     "belongs to another user (uid 65534)"},
    {"links into an open folder",
     [](const TempDir& d) {
       std::filesystem::create_directory(d.File("shared"));
       for (const char* name : {"quellari.ini", "ombr.cal"}) {
         std::filesystem::rename(d.File(name), d.File(std::string("shared/") + name));
         std::filesystem::create_symlink(std::string("shared/") + name, d.File(name));
       }
       return Chmod(d.File("shared"), 0777);
     },
     "shared may be written by others (mode 0777)"},
    // A umask of 002 gives every file to the owner's own group: that group is no one else.
    {"own private group may write",
     [](const TempDir& d) {
       return IsPrivateGroupOf(::getegid(), ::geteuid()) && Chown(d.File("quellari.ini"), ::geteuid(), ::getegid()) &&
              Chown(d.File("ombr.cal"), ::geteuid(), ::getegid()) && Chmod(d.File("quellari.ini"), 0664) &&
              Chmod(d.File("ombr.cal"), 0664) && Chmod(d.path(), 0775);
     },
     nullptr},
};
INSTANTIATE_TEST_SUITE_P(Table, StartFiles, ::testing::ValuesIn(kStartFolders));

// Without the files there is nothing someone else could have chosen: the defaults, silently.
TEST(Workspace, EmptySharedFolderGivesDefaults) {
  TempDir dir;
  ASSERT_TRUE(Chmod(dir.path(), 01777));
  Workspace w;
  const Workspace::StartNotes notes = w.Start(dir.path());
  EXPECT_TRUE(notes.ioErrors.empty());
  EXPECT_EQ(w.activeMethod(), MethodRecord::Defaults());
  EXPECT_EQ(w.calibration(), CalibrationRecord::Defaults());
}

// The text over the experiment's own file would replace it while the window still says it is
// saved there; another name, or the experiment's own save, is fine.
TEST(Workspace, ExportSparesTheOpenFile) {
  TempDir dir;
  Workspace w;
  w.Start(dir.path());
  std::filesystem::copy_file(Fixture("two_samples.qls"), dir.File("good.qls"));
  ASSERT_TRUE(w.Open(dir.File("good.qls")).loaded);
  std::filesystem::create_symlink("good.qls", dir.File("link.txt"));
  for (const char* name : {"good.qls", "link.txt"}) {
    const auto refused = w.ExportTextTo(dir.File(name));
    ASSERT_FALSE(refused.ok()) << name;
    EXPECT_FALSE(refused.error().diskFull);
    EXPECT_NE(refused.error().Text().find("the experiment's own file"), std::string::npos) << refused.error().Text();
  }
  EXPECT_EQ(ReadBytes(dir.File("good.qls")), ReadBytes(Fixture("two_samples.qls")));
  EXPECT_TRUE(w.ExportTextTo(dir.File("good.txt")).ok());
  EXPECT_TRUE(w.SaveExperimentTo(dir.File("good.qls")).ok());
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


// The record holds 67 bytes of Windows-1252; the session remembers every directory.
TEST(Workspace, DirectoriesThatFitAreRemembered) {
  struct Case {
    std::string directory;  // UTF-8
    std::string stored;     // the record's bytes
  };
  const std::string full = "/" + std::string(66, 'd');
  const std::string accented = "/" + std::string(65, 'd') + "\u00E9";  // 68 bytes of UTF-8, 67 stored
  const Case cases[] = {
      {"/data/run", "/data/run"},
      {full, full},
      {full + "d", ""},
      {accented, "/" + std::string(65, 'd') + "\xE9"},
      {"/" + std::string(80, 'd'), ""},
      {"/data/\u0416", ""},  // a letter Windows-1252 does not have
  };
  for (const Case& c : cases) {
    Workspace w;
    w.RememberDirectory(c.directory);
    EXPECT_EQ(w.dialogDirectory(), c.directory);
    EXPECT_EQ(w.display().fileDirectory.view(), std::string_view(c.stored)) << c.directory.size() << " bytes";
  }
}

}  // namespace
}  // namespace quellaris

namespace quellaris {
namespace {

// The fitted curve over the graph belongs to the experiment it was fitted to: every change of the
// experiment takes it away, and the window typed for it; the constants stay.
TEST(Workspace, AnalysisOfAnExperimentGoesWithIt) {
  testing::TempDir dir;
  const std::string file = dir.File("two.qls");
  PointCollection points(PointCollection::kRunCapacity, 0,
                         {{*Real48::FromDouble(1), *Real48::FromDouble(1e-6)},
                          {*Real48::FromDouble(2), *Real48::FromDouble(2e-6)}});
  ASSERT_TRUE(SaveExperiment(file, points, MethodRecord::Defaults()));
  const std::vector<DataPoint> overlay{{*Real48::FromDouble(1), *Real48::FromDouble(1e-6)}};
  AnalysisRequest kept;
  kept.from = 0.5;
  kept.cell.electrons = 2;
  const std::vector<std::pair<const char*, std::function<void(Workspace&)>>> changes = {
      {"new", [](Workspace& w) { w.Clear(); }},
      {"open", [&](Workspace& w) { (void)w.Open(file); }},
      {"run", [](Workspace& w) { w.BeginRun(std::tm{}); }},
      {"measured", [&](Workspace& w) { w.TakeMeasuredData(points); }},
      {"moved sample", [](Workspace& w) { (void)w.EditSamples(); }},
  };
  for (const auto& [what, change] : changes) {
    Workspace w;
    w.ReadAnalysisConstants(dir.File("analysis.ini"));
    (void)w.Open(file);
    ASSERT_TRUE(w.KeepAnalysis(kept)) << what;
    w.SetGraphOverlay(overlay);
    change(w);
    EXPECT_TRUE(w.graphOverlay().empty()) << what;
    EXPECT_EQ(w.analysis().from, std::nullopt) << what;
    EXPECT_EQ(w.analysis().cell.electrons, std::optional<double>(2)) << what;
  }
}

// The constants reach their file only when they change, and a file that cannot be written is
// said, the constants kept for the session all the same.
TEST(Workspace, AnalysisConstantsAreWrittenWhenTheyChange) {
  testing::TempDir dir;
  const std::string path = dir.File("config/quellaris/analysis.ini");
  Workspace w;
  w.ReadAnalysisConstants(path);
  AnalysisRequest request;
  request.from = 1;
  ASSERT_TRUE(w.KeepAnalysis(request));
  EXPECT_FALSE(std::filesystem::exists(path));
  request.cell.areaCm2 = 0.07;
  ASSERT_TRUE(w.KeepAnalysis(request));
  EXPECT_TRUE(std::filesystem::exists(path));
  Workspace next;
  next.ReadAnalysisConstants(path);
  EXPECT_EQ(next.analysis().cell.areaCm2, std::optional<double>(0.07));

  Workspace nowhere;
  nowhere.ReadAnalysisConstants(dir.File("not-a-folder/analysis.ini"));
  ASSERT_TRUE(WriteFileAtomically(dir.File("not-a-folder"), std::string_view("a file")));
  const auto refused = nowhere.KeepAnalysis(request);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("configuration folder"), std::string::npos) << refused.error();
  EXPECT_EQ(nowhere.analysis().cell.areaCm2, std::optional<double>(0.07));
}

}  // namespace
}  // namespace quellaris
