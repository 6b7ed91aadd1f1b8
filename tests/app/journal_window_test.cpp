// The window and the run journal: every run keeps one, and a run that did not end is offered back.
#include <QDir>
#include <QLabel>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "measure/run_journal.h"
#include "scripted_interaction.h"
#include "settings/settings_record.h"
#include "support/journal_files.h"
#include "support/temp_dir.h"

namespace quellaris {

using testing::ScriptedInteraction;
using testing::TempDir;

namespace {

// A window in a directory of its own, with an instrument and a state directory of its own, the
// working method as given.
struct JournalWindow {
  TempDir dir;
  ScriptedInteraction script;
  std::unique_ptr<MainWindow> window;

  JournalWindow(const char* timeMax = "100 s", long double period = 0.1L) {
    ::setenv("QUELLARIS_INSTRUMENT_DIR", dir.File("instrument").c_str(), 1);
    ::setenv("XDG_STATE_HOME", dir.File("state").c_str(), 1);
    std::filesystem::create_directories(Journals());
    SettingsRecord rec = SettingsRecord::Defaults();
    rec.methods[0].timeMaxText.Set(timeMax);
    rec.methods[0].period = Real48::FromValueOrZero(period);
    testing::WriteBytes(dir.File("quellari.ini"), rec.Encode());
    QDir::setCurrent(QString::fromStdString(dir.path()));
    MainWindowOptions options;
    options.interaction = &script;
    window = std::make_unique<MainWindow>(options);
    window->show();
  }
  ~JournalWindow() {
    window.reset();
    QDir::setCurrent(QDir::tempPath());
  }
  std::string Journals() const { return dir.File("state/quellaris"); }
  std::vector<JournalEntry> Listed() const { return ListJournals(Journals()); }
};

std::vector<DataPoint> WindowSamples(const MainWindow& w) {
  const auto points = w.workspace().points().points();
  return {points.begin(), points.end()};
}

QString Field(const MainWindow& w, int field) { return w.findChild<QLabel*>(QString::number(field))->text(); }

}  // namespace

class JournalWindowTest : public QObject {
  Q_OBJECT

  // Qt's file dialog keeps its history in the user's settings: this program's own folder instead.
  TempDir configHome_;

 private slots:
  void initTestCase() { ::setenv("XDG_CONFIG_HOME", configHome_.path().c_str(), 1); }

  // While the run goes on its samples reach the journal; once they are in the window it goes.
  void aRunKeepsAJournalUntilItsSamplesAreInTheWindow() {
    JournalWindow s;
    s.window->OnCommand(201);
    QTRY_VERIFY_WITH_TIMEOUT(s.Listed().size() == 1 && s.Listed()[0].samples >= 3, 20000);
    const JournalEntry entry = s.Listed()[0];
    QCOMPARE(entry.process, ProcessFate::Running);
    QCOMPARE(entry.header.plannedSamples, 1001u);
    QCOMPARE(entry.header.method.description[0], s.window->workspace().activeMethod().description[0]);
    s.window->OnCommand(201);  // ignored: one run at a time
    QTest::keyClick(s.window.get(), Qt::Key_Escape);
    s.window->WaitForRun();
    QVERIFY(s.Listed().empty());
    QVERIFY(s.window->workspace().points().count() >= 3);
  }

  // A window that goes away during a run (a termination signal, or its end) takes the samples
  // with it: the journal stays for the next start.
  void aWindowGoingAwayDuringARunKeepsItsJournal() {
    JournalWindow s;
    s.window->OnCommand(201);
    QTRY_VERIFY_WITH_TIMEOUT(s.window->workspace().points().count() >= 2, 20000);
    s.window.reset();
    const std::vector<JournalEntry> left = s.Listed();
    QCOMPARE(left.size(), std::size_t{1});
    auto journal = ReadJournal(left[0].path);
    QVERIFY(journal.ok());
    QVERIFY(journal->points.size() >= 2);
    QCOMPARE(journal->droppedBytes, std::size_t{0});
  }

  void aRunWithoutAJournalSaysSoAndMeasuresOn() {
    JournalWindow s("0.05 s", 0.01L);
    std::filesystem::remove_all(s.dir.File("state"));
    testing::WriteBytes(s.dir.File("state"), std::vector<std::uint8_t>{'x'});
    s.window->OnCommand(201);
    s.window->WaitForRun();
    QCOMPARE(s.window->workspace().points().count(), std::size_t{6});
    QVERIFY2(!Field(*s.window, 906).isEmpty(), "field 906 says nothing");
    const QString tip = s.window->findChild<QLabel*>("906")->toolTip();
    QVERIFY2(tip.startsWith("No run journal: cannot create the journal directory"), qPrintable(tip));
    QVERIFY2(tip.contains("6 samples"), qPrintable(tip));
  }

  // At start-up each journal of a run whose process has gone is offered; Yes makes it the
  // experiment, unsaved and untitled, and the journal goes; a running run's journal is not offered.
  void yesRecoversARunThatDidNotEndAsUnsavedData() {
    JournalWindow s;
    JournalHeader header = testing::OrphanHeader(100);
    header.method.potentialText.Set("-200 mV");
    const std::vector<DataPoint> samples = testing::JournalSamples(7);
    const std::string orphan = s.Journals() + "/orphan.journal";
    testing::WriteJournalFile(orphan, testing::JournalBytes(header, samples));
    JournalHeader running = testing::OrphanHeader(5);
    running.pid = static_cast<std::uint32_t>(::getpid());
    running.processStartTime = ThisProcessStartTime();
    const std::string ours = s.Journals() + "/running.journal";
    testing::WriteJournalFile(ours, testing::JournalBytes(running, testing::JournalSamples(1)));

    s.script.recoverAnswers = {true};
    s.window->OfferRecovery();
    QCOMPARE(s.script.shown, (std::vector<std::string>{"recover"}));
    const std::string question = s.script.recoverQuestions.at(0);
    QVERIFY2(question.find("the measurement of " + JournalStartText(header) + ", 7 of 100 samples") !=
                 std::string::npos,
             question.c_str());
    QVERIFY(WindowSamples(*s.window) == samples);
    QVERIFY(s.window->workspace().modified());
    QVERIFY(s.window->workspace().untitled());
    QCOMPARE(s.window->windowTitle(), QString("Quellaris"));
    QCOMPARE(Field(*s.window, 902), QString("-200 mV"));
    QVERIFY(!std::filesystem::exists(orphan));
    QVERIFY(std::filesystem::exists(ours));

    // The unsaved-data question guards it now.
    s.window->OnCommand(101);
    QCOMPARE(s.script.shown, (std::vector<std::string>{"recover", "message 3"}));
  }

  void noKeepsTheJournalForLater() {
    JournalWindow s;
    const std::string orphan = s.Journals() + "/orphan.journal";
    testing::WriteJournalFile(orphan, testing::JournalBytes(testing::OrphanHeader(10), testing::JournalSamples(3)));
    s.script.recoverAnswers = {false};
    s.window->OfferRecovery();
    QCOMPARE(s.script.shown, (std::vector<std::string>{"recover"}));
    QVERIFY(std::filesystem::exists(orphan));
    QCOMPARE(s.window->workspace().points().count(), std::size_t{0});
    QVERIFY(!s.window->workspace().modified());
  }
};

}  // namespace quellaris

QTEST_MAIN(quellaris::JournalWindowTest)
#include "journal_window_test.moc"
