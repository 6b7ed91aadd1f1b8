// The window says during a run when its journal cannot be written, and when it has caught up.
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/main_window.h"
#include "app/window_ids.h"
#include "measure/run_journal.h"
#include "scripted_interaction.h"
#include "settings/settings_record.h"
#include "support/file_size_limit.h"
#include "support/journal_files.h"
#include "support/temp_dir.h"

namespace quellaris {

using testing::TempDir;

class JournalHealthTest : public QObject {
  Q_OBJECT

  TempDir configHome_;

 private slots:
  void initTestCase() { ::setenv("XDG_CONFIG_HOME", configHome_.path().c_str(), 1); }

  // The file size limit stands in for a disk that fills up and gets room again: the journal's
  // writes beyond it fail as writes to a full disk do, and lifting it is the room freed.
  void aFailingJournalIsShownAndItsRecoveryToo() {
    TempDir dir;
    testing::ScriptedInteraction script;
    ::setenv("QUELLARIS_INSTRUMENT_DIR", dir.File("instrument").c_str(), 1);
    ::setenv("XDG_STATE_HOME", dir.File("state").c_str(), 1);
    SettingsRecord rec = SettingsRecord::Defaults();
    rec.methods[0].timeMaxText.Set("100 s");
    rec.methods[0].period = Real48::FromValueOrZero(0.01L);
    testing::WriteBytes(dir.File("quellari.ini"), rec.Encode());
    QDir::setCurrent(QString::fromStdString(dir.path()));
    MainWindowOptions options;
    options.interaction = &script;
    auto window = std::make_unique<MainWindow>(options);
    window->show();
    QLabel* field = window->findChild<QLabel*>(QString::number(kFieldRunQuality));
    QVERIFY(field != nullptr);

    auto full = std::make_unique<testing::FileSizeLimit>(kJournalHeaderSize + 40 * kJournalRecordSize + 7);
    window->OnCommand(kCommandRun);
    QTRY_COMPARE_WITH_TIMEOUT(field->text(), QStringLiteral("journal failing"), 30000);
    QString tip = field->toolTip();
    QVERIFY2(tip.startsWith("The run journal cannot be written: File too large (writing); the journal holds 40 of "),
             qPrintable(tip));
    // Whatever lies over the field during the run says it too.
    for (QProgressBar* bar : window->findChildren<QProgressBar*>()) {
      if (!bar->isVisible() || !bar->geometry().intersects(field->geometry())) continue;
      QVERIFY(bar->isTextVisible());
      QCOMPARE(bar->text(), QStringLiteral("journal failing"));
      QCOMPARE(bar->toolTip(), tip);
    }
    full.reset();
    QTRY_COMPARE_WITH_TIMEOUT(field->text(), QStringLiteral("journal recovered"), 30000);
    tip = field->toolTip();
    QVERIFY2(tip.startsWith("The run journal is written again after "), qPrintable(tip));
    const auto listed = ListJournals(dir.File("state/quellaris"));
    QCOMPARE(listed.size(), std::size_t{1});
    auto journal = ReadJournal(listed[0].path);
    QVERIFY2(journal.ok(), journal ? "" : journal.error().c_str());
    QVERIFY2(journal->points.size() > 40, qPrintable(QString::number(journal->points.size())));
    QCOMPARE(journal->droppedBytes, std::size_t{0});

    QTest::keyClick(window.get(), Qt::Key_Escape);
    window->WaitForRun(MainWindow::RunEnding::Shown);
    QVERIFY(window->workspace().points().count() >= journal->points.size());
    window.reset();
    QDir::setCurrent(QDir::tempPath());
  }
};

}  // namespace quellaris

QTEST_MAIN(quellaris::JournalHealthTest)
#include "journal_health_test.moc"
