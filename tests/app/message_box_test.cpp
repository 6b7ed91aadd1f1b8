// The program's message boxes are wide enough for their captions in the window manager's title bar.
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include "app/qt_interaction.h"
#include "platform/dialog_buttons.h"

Q_DECLARE_METATYPE(std::function<void()>)

namespace quellaris {

namespace {

// The least a title bar needs for `title`: the caption in a bold font of the desktop's size, and
// three buttons (minimise, maximise, close) about as wide as the bar is high.
int TitleBarNeed(const QString& title) {
  QFont bold = QApplication::font();
  bold.setBold(true);
  const QFontMetrics metrics(bold);
  return metrics.horizontalAdvance(title) + 3 * metrics.height();
}

// Opens a box with `show` and reports the caption and width it had once shown.
struct Shown {
  QString title;
  int width = 0;
};
Shown WhenShown(const std::function<void()>& show) {
  Shown shown;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    shown.title = box->windowTitle();
    shown.width = box->width();
    box->done(QMessageBox::Ok);
  });
  show();
  return shown;
}

}  // namespace

class MessageBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { interaction_ = std::make_unique<QtInteraction>(&owner_); }
  void cleanupTestCase() { interaction_.reset(); }

  void boxesAreWideEnoughForTheirCaptions_data() {
    QTest::addColumn<std::function<void()>>("show");
    for (Message m : {Message::SystemNotReady, Message::DataNotSaved, Message::InvalidPotential, Message::TooManyPoints}) {
      QTest::newRow(qPrintable(QStringLiteral("message %1").arg(MessageNumber(m))))
          << std::function<void()>([this, m] { interaction_->ShowMessage(m); });
    }
    QTest::newRow("print failure") << std::function<void()>([this] { interaction_->ShowPrintFailure("p"); });
    QTest::newRow("recovery") << std::function<void()>([this] { interaction_->AskRecoverRun("Recover?"); });
    // A dialog's own warning carries the dialog's caption, the longest of them all.
    QTest::newRow("calibration warning") << std::function<void()>([] {
      QDialog dialog;
      dialog.setWindowTitle(QStringLiteral("Potential calibration"));
      ShowEntryWarning(&dialog, QStringLiteral("Wrong."), "warning");
    });
    // Texts set after the room was asked for lay the box out anew; the room stays.
    QTest::newRow("texts changed later") << std::function<void()>([] {
      QMessageBox box(QMessageBox::Warning, QStringLiteral("Current calibration"), QStringLiteral("?"));
      FitCaption(box);
      box.setText(QStringLiteral("No."));
      box.setInformativeText(QStringLiteral("x"));
      box.exec();
    });
  }

  void boxesAreWideEnoughForTheirCaptions() {
    QFETCH(std::function<void()>, show);
    const Shown shown = WhenShown(show);
    QVERIFY(!shown.title.isEmpty());
    QVERIFY2(shown.width >= TitleBarNeed(shown.title),
             qPrintable(QStringLiteral("%1: %2 px, needs %3").arg(shown.title).arg(shown.width).arg(TitleBarNeed(shown.title))));
  }

 private:
  QWidget owner_;
  std::unique_ptr<QtInteraction> interaction_;
};

}  // namespace quellaris

QTEST_MAIN(quellaris::MessageBoxTest)
#include "message_box_test.moc"
