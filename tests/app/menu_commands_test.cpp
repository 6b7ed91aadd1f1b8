// The menu bar against the keys, and Save as through the real file dialog.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "app/main_window.h"
#include "files/experiment_file.h"
#include "scripted_interaction.h"
#include "support/fake_instrument.h"
#include "support/temp_dir.h"

namespace quellaris {

using testing::FakeBench;
using testing::ReadBytes;
using testing::ScriptedInteraction;
using testing::TempDir;

namespace {

// A fresh window on fake modules (a run takes no time on their clock), its dialogs cancelled.
struct Fresh {
  TempDir dir;
  FakeBench bench;
  Instrument instrument = testing::MakeFakeInstrument(bench);
  ScriptedInteraction script;
  std::unique_ptr<MainWindow> window;

  Fresh() {
    bench.stepPerRead = 0.001;
    ::setenv("QUELLARIS_INSTRUMENT_DIR", dir.File("instrument").c_str(), 1);
    QDir::setCurrent(QString::fromStdString(dir.path()));
    MainWindowOptions options;
    options.interaction = &script;
    options.instrument = &instrument;
    window = std::make_unique<MainWindow>(options);
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
  }
  ~Fresh() { QDir::setCurrent(QDir::tempPath()); }

  // What a command did, as far as a user can tell: the dialogs and messages it showed, the
  // samples a run left, whether the window is still open and whether settings were written.
  QString Effect() {
    window->WaitForRun(MainWindow::RunEnding::Shown);
    QStringList parts;
    for (const std::string& s : script.shown) parts << QString::fromStdString(s);
    parts << QStringLiteral("points %1").arg(window->workspace().points().count());
    parts << (window->isVisible() ? QStringLiteral("open") : QStringLiteral("closed"));
    parts << (std::filesystem::exists(dir.File("quellari.ini")) ? QStringLiteral("ini") : QString());
    return parts.join('|');
  }
};

// Every item of every menu in the bar, with the command id it carries as its name.
QList<QAction*> MenuItems(const MainWindow& window) {
  QList<QAction*> items;
  for (QAction* top : window.menuBar()->actions()) {
    if (top->menu() == nullptr) continue;
    for (QAction* item : top->menu()->actions()) {
      if (!item->isSeparator()) items << item;
    }
  }
  return items;
}

}  // namespace

class MenuCommandsTest : public QObject {
  Q_OBJECT

 private slots:
  // Every plain key that does something is shown beside the one menu item whose command it runs,
  // and does exactly what choosing that item does; a key shown nowhere does nothing.
  void everyShownKeyRunsItsItemsCommand();
  void noItemTextNamesAKey();
  void saveAsWithoutExtensionTakesTheChosenType_data();
  void saveAsWithoutExtensionTakesTheChosenType();
};

void MenuCommandsTest::everyShownKeyRunsItsItemsCommand() {
  // The key each item shows, by the command it carries.
  std::map<int, QString> shown;
  QString nothing;
  {
    Fresh probe;
    for (QAction* item : MenuItems(*probe.window)) {
      if (item->shortcut().isEmpty()) continue;
      // Plain keys only: the accelerators have no Shift, Ctrl or Alt.
      QCOMPARE(item->shortcut().count(), 1);
      QCOMPARE(item->shortcut()[0].keyboardModifiers(), Qt::NoModifier);
      const int key = item->shortcut()[0].key();
      QVERIFY2(!shown.contains(key), qPrintable(item->shortcut().toString() + " shown twice"));
      shown[key] = item->objectName();
    }
    nothing = probe.Effect();
  }
  QList<int> keys;
  for (int k = Qt::Key_A; k <= Qt::Key_Z; ++k) keys << k;
  for (int k = Qt::Key_0; k <= Qt::Key_9; ++k) keys << k;
  for (int k = Qt::Key_F1; k <= Qt::Key_F12; ++k) keys << k;
  for (int key : keys) {
    const QString name = QKeySequence(key).toString();
    Fresh pressed;
    QTest::keyClick(pressed.window.get(), static_cast<Qt::Key>(key));
    const QString byKey = pressed.Effect();
    if (!shown.contains(key)) {
      QVERIFY2(byKey == nothing, qPrintable(name + " is shown nowhere but did: " + byKey));
      continue;
    }
    Fresh chosen;
    QAction* item = chosen.window->findChild<QAction*>(shown[key]);
    QVERIFY(item != nullptr);
    item->trigger();
    const QString byMenu = chosen.Effect();
    QVERIFY2(byMenu != nothing, qPrintable(shown[key] + " did nothing"));
    QVERIFY2(byKey == byMenu, qPrintable(name + ": " + byKey + " but item " + shown[key] + ": " + byMenu));
  }
  // R, M, D, X, Y, P, F1, F2, F3, F5.
  QCOMPARE(shown.size(), std::size_t{10});
}

void MenuCommandsTest::noItemTextNamesAKey() {
  Fresh s;
  for (QAction* item : MenuItems(*s.window)) {
    // A key written into the text would stand beside Qt's own column, and could name another key.
    QVERIFY2(!item->text().contains(QStringLiteral("  ")) && !item->text().contains('\t'), qPrintable(item->text()));
  }
  QCOMPARE(s.window->findChild<QAction*>("701")->text(), QString("&Help index"));
  QCOMPARE(s.window->findChild<QAction*>("701")->shortcut(), QKeySequence());
  QCOMPARE(s.window->findChild<QAction*>("601")->shortcut(), QKeySequence(Qt::Key_F1));
}

void MenuCommandsTest::saveAsWithoutExtensionTakesTheChosenType_data() {
  QTest::addColumn<int>("typeDownPresses");  // Down keys in the type box, from the first type
  QTest::addColumn<QString>("written");
  QTest::addColumn<QString>("notWritten");
  QTest::newRow("experiment") << 0 << "exp.qls" << "exp.txt";
  QTest::newRow("text") << 1 << "exp.txt" << "exp.qls";
}

// The type chosen with the keys in the dialog's type box, the name typed without extension.
void MenuCommandsTest::saveAsWithoutExtensionTakesTheChosenType() {
  QFETCH(int, typeDownPresses);
  QFETCH(QString, written);
  QFETCH(QString, notWritten);
  TempDir dir;
  QDir::setCurrent(QString::fromStdString(dir.path()));
  ::setenv("QUELLARIS_INSTRUMENT_DIR", dir.File("instrument").c_str(), 1);
  const std::string experiment = dir.File("two_samples.qls");
  std::filesystem::copy_file(testing::Fixture("two_samples.qls"), experiment);
  MainWindow window;
  window.show();
  window.OpenExperimentFile(experiment);
  QCOMPARE(window.windowTitle(), QString("Quellaris - [two_samples.qls]"));
  QString typeShown;
  bool typed = false;
  QTimer::singleShot(50, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (types == nullptr || name == nullptr) {
      dialog->reject();
      return;
    }
    for (int i = 0; i < typeDownPresses; ++i) QTest::keyClick(types, Qt::Key_Down);
    typeShown = types->currentText();
    name->setFocus();
    QTest::keyClicks(name, QStringLiteral("exp"));
    typed = true;
    QTest::keyClick(name, Qt::Key_Return);
  });
  window.OnCommand(104);
  QVERIFY(typed);
  QVERIFY2(typeShown.startsWith(typeDownPresses == 0 ? "Experiment data" : "Text file data"), qPrintable(typeShown));
  QVERIFY(!std::filesystem::exists(dir.File(notWritten.toStdString())));
  const std::string path = dir.File(written.toStdString());
  QVERIFY2(std::filesystem::exists(path), path.c_str());
  if (written.endsWith(".txt")) {
    // The text export, byte for byte as the command line writes it; the experiment keeps its name.
    const std::string expected = dir.File("expected.text");
    const std::string command = std::string(QUELLARIS_BINARY) + " export " + experiment + " " + expected;
    QCOMPARE(std::system(command.c_str()), 0);
    QCOMPARE(ReadBytes(path), ReadBytes(expected));
    QCOMPARE(window.windowTitle(), QString("Quellaris - [two_samples.qls]"));
  } else {
    QVERIFY(LoadExperiment(path).ok());
    QCOMPARE(window.windowTitle(), QString("Quellaris - [exp.qls]"));
  }
  QDir::setCurrent(QDir::tempPath());
}

}  // namespace quellaris

QTEST_MAIN(quellaris::MenuCommandsTest)
#include "menu_commands_test.moc"
