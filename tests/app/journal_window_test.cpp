// The window and the run journal: every run keeps one until its samples are saved or let go, and
// samples that were not saved are offered back at the next start.
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/window_ids.h"
#include "files/experiment_file.h"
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

// The journals of this process in the list, which hold the samples of its window.
std::vector<JournalEntry> Ours(const std::vector<JournalEntry>& listed) {
  std::vector<JournalEntry> ours;
  for (const JournalEntry& entry : listed) {
    if (entry.header.pid == static_cast<std::uint32_t>(::getpid())) ours.push_back(entry);
  }
  return ours;
}

// True when the journal at `path` holds exactly the window's samples.
bool HoldsTheWindowsSamples(const std::string& path, const MainWindow& w) {
  auto journal = ReadJournal(path);
  return journal.ok() && journal->points == WindowSamples(w);
}

// A run of the window stopped by Escape, with at least `samples` samples.
void RunAndStop(JournalWindow& s, std::size_t samples = 3) {
  s.window->OnCommand(kCommandRun);
  QTRY_VERIFY_WITH_TIMEOUT(s.window->workspace().points().count() >= samples, 20000);
  QTest::keyClick(s.window.get(), Qt::Key_Escape);
  s.window->WaitForRun(MainWindow::RunEnding::Shown);
}

}  // namespace

class JournalWindowTest : public QObject {
  Q_OBJECT

  // Qt's file dialog keeps its history in the user's settings: this program's own folder instead.
  TempDir configHome_;

 private slots:
  void initTestCase() { ::setenv("XDG_CONFIG_HOME", configHome_.path().c_str(), 1); }

  // While the run goes on its samples reach the journal; once they are in the window it stays,
  // holding them, until they are saved.
  void aRunKeepsItsJournalUntilItsSamplesAreSaved() {
    JournalWindow s;
    s.window->OnCommand(kCommandRun);
    QTRY_VERIFY_WITH_TIMEOUT(s.Listed().size() == 1 && s.Listed()[0].samples >= 3, 20000);
    const JournalEntry entry = s.Listed()[0];
    QCOMPARE(entry.process, ProcessFate::Running);
    QCOMPARE(entry.header.plannedSamples, 1001u);
    QCOMPARE(entry.header.method.description[0], s.window->workspace().activeMethod().description[0]);
    s.window->OnCommand(kCommandRun);  // ignored: one run at a time
    QTest::keyClick(s.window.get(), Qt::Key_Escape);
    s.window->WaitForRun(MainWindow::RunEnding::Shown);
    QVERIFY(s.window->workspace().points().count() >= 3);
    QCOMPARE(s.Listed().size(), std::size_t{1});
    QCOMPARE(s.Listed()[0].path, entry.path);
    QVERIFY(HoldsTheWindowsSamples(entry.path, *s.window));

    // A save that fails keeps it; one that succeeds lets it go.
    s.script.saveAnswers = {SaveChoice{s.dir.File("missing/run.qls"), kExperimentFileType},
                            SaveChoice{s.dir.File("run.qls"), kExperimentFileType}};
    s.window->OnCommand(kCommandSaveAs);
    QCOMPARE(s.Listed().size(), std::size_t{1});
    s.window->OnCommand(kCommandSaveAs);
    QVERIFY(LoadExperiment(s.dir.File("run.qls")).ok());
    QVERIFY(s.Listed().empty());
  }

  // The samples of a run are let go by New, Open and Exit answered No in the unsaved-data
  // question, and by the next run: their journal goes then, and only then.
  void lettingTheSamplesGoRemovesTheirJournal_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("kept");
    QTest::newRow("new, No") << kCommandNew << int(MessageAnswer::No) << false;
    QTest::newRow("new, Cancel") << kCommandNew << int(MessageAnswer::Cancel) << true;
    QTest::newRow("open, No") << kCommandOpen << int(MessageAnswer::No) << false;
    QTest::newRow("open, Cancel") << kCommandOpen << int(MessageAnswer::Cancel) << true;
    QTest::newRow("exit, No") << kCommandExit << int(MessageAnswer::No) << false;
    QTest::newRow("exit, Cancel") << kCommandExit << int(MessageAnswer::Cancel) << true;
    QTest::newRow("run, No") << kCommandRun << int(MessageAnswer::No) << false;
    QTest::newRow("run, Cancel") << kCommandRun << int(MessageAnswer::Cancel) << true;
  }
  void lettingTheSamplesGoRemovesTheirJournal() {
    QFETCH(int, command);
    QFETCH(int, answer);
    QFETCH(bool, kept);
    JournalWindow s;
    RunAndStop(s);
    QCOMPARE(s.Listed().size(), std::size_t{1});
    const std::vector<DataPoint> measured = WindowSamples(*s.window);
    s.script.messageAnswers = {static_cast<MessageAnswer>(answer)};
    s.window->OnCommand(command);
    if (s.window->running()) {
      QTest::keyClick(s.window.get(), Qt::Key_Escape);
      s.window->WaitForRun(MainWindow::RunEnding::Shown);
    }
    QCOMPARE(s.script.shown.at(0), std::string("message 3"));
    // A new run's journal may take the name the old one had: it is told by what it holds.
    const std::vector<JournalEntry> left = s.Listed();
    const bool stays = std::any_of(left.begin(), left.end(), [&](const JournalEntry& e) {
      auto journal = ReadJournal(e.path);
      return journal.ok() && journal->points == measured;
    });
    QCOMPARE(stays, kept);
  }

  // The draw timer may fire while the window goes away during a run: a run that ends so keeps
  // its journal all the same, every time. The timer is made to fire from inside whatever the
  // window does while it goes away, until the run has ended.
  void aQuietEndKeepsItsJournalWhenTheDrawTimerFires() {
    for (int round = 0; round < 5; ++round) {
      JournalWindow s;
      s.window->OnCommand(kCommandRun);
      QTRY_VERIFY_WITH_TIMEOUT(s.window->workspace().points().count() >= 2, 20000);
      MainWindow* window = s.window.get();
      std::vector<QPointer<QTimer>> timers;
      for (QTimer* timer : window->findChildren<QTimer*>()) {
        if (timer->isActive()) timers.emplace_back(timer);
      }
      QVERIFY(!timers.empty());
      QMetaObject::invokeMethod(
          window,
          [window, &timers] {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (window->running() && std::chrono::steady_clock::now() < limit) {
              for (const QPointer<QTimer>& timer : timers) {
                if (!timer) continue;
                QTimerEvent fired(timer->timerId());
                QCoreApplication::sendEvent(timer.data(), &fired);
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
          },
          Qt::QueuedConnection);
      s.window.reset();
      const std::vector<JournalEntry> left = s.Listed();
      QVERIFY2(left.size() == 1, qPrintable(QStringLiteral("round %1: %2 journals left").arg(round).arg(left.size())));
      auto journal = ReadJournal(left[0].path);
      QVERIFY(journal.ok());
      QVERIFY(journal->points.size() >= 2);
    }
  }

  // A window that goes away during a run (a termination signal, or its end) takes the samples
  // with it: the journal stays for the next start.
  void aWindowGoingAwayDuringARunKeepsItsJournal() {
    JournalWindow s;
    s.window->OnCommand(kCommandRun);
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
    s.window->OnCommand(kCommandRun);
    s.window->WaitForRun(MainWindow::RunEnding::Shown);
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
    QVERIFY2(question.find("No keeps it and asks again at the next start.") != std::string::npos, question.c_str());
    // The samples stay in a journal until saved, one of this process now, so no other window
    // offers them meanwhile.
    QVERIFY(!std::filesystem::exists(orphan));
    QVERIFY(std::filesystem::exists(ours));
    const std::vector<JournalEntry> held = Ours(s.Listed());
    QCOMPARE(held.size(), std::size_t{2});
    const auto owned = std::find_if(held.begin(), held.end(), [&](const JournalEntry& e) { return e.path != ours; });
    QVERIFY(owned != held.end());
    QCOMPARE(owned->process, ProcessFate::Running);
    QCOMPARE(owned->header.method, header.method);
    QCOMPARE(owned->header.startSeconds, header.startSeconds);
    QVERIFY(HoldsTheWindowsSamples(owned->path, *s.window));

    // The unsaved-data question guards it now; No lets it go.
    s.script.messageAnswers = {MessageAnswer::No};
    s.window->OnCommand(kCommandNew);
    QCOMPARE(s.script.shown, (std::vector<std::string>{"recover", "message 3"}));
    QVERIFY(!std::filesystem::exists(owned->path));
    QVERIFY(std::filesystem::exists(ours));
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
