// The TIME_AXIS, CURRENT_AXIS and GRAPH_SETUP dialogs through their widgets, and the colour dialog
// they open.
#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "graph/axis_dialogs.h"
#include "graph/graph_dialog_rules.h"
#include "graph/graph_setup_dialog.h"
#include "platform/qt_canvas.h"
#include "settings/quantity.h"
#include "support/modal_driver.h"
#include "support/temp_dir.h"

namespace quellaris {

using testing::ClickLater;
using testing::ExecDriven;

namespace {

// Replaces the text of edit `id` as a user would.
void Type(QWidget* window, const char* id, const QString& text) {
  // The dialogs name their controls after numeric ids, so the object name finds the edit. Delete
  // is pressed even when the text is empty: keyClicks then sends nothing, and the rows that need
  // an empty edit still get one.
  auto* edit = window->findChild<QLineEdit*>(QString::fromLatin1(id));
  // A failed QVERIFY marks the test failed but returns from this helper only. The caller runs on,
  // which is why a driver has to look at currentTestFailed().
  QVERIFY(edit != nullptr);
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

// The rows of a test that closes a dialog with OK (button 1) or Cancel (button 2).
void OkAndCancelRows() {
  QTest::addColumn<QString>("button");
  QTest::newRow("ok") << "1";
  QTest::newRow("cancel") << "2";
}

// Calls a runner, which makes and runs its own dialog, and hands that dialog to `drive` once it is
// open. A drive that went wrong rejects the dialog, so the runner still returns.
bool RunDriven(const std::function<bool()>& run, const std::function<void(QDialog*)>& drive) {
  // The runner blocks in its own event loop, so the test gets control back only through this
  // timer. Every 10 ms it looks for a modal dialog, and it acts on the first one found.
  QTimer driver;
  driver.setInterval(10);
  bool done = false;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (done || modal == nullptr) return;
    // Set before the drive, so that a timeout delivered while the drive is still at work cannot
    // start it a second time.
    done = true;
    drive(modal);
    // A drive that stopped early may never have reached its closing click, and without this reject
    // run() would wait for good. The dialog is still open here if the drive used ClickLater.
    if (QTest::currentTestFailed()) modal->reject();
  });
  // Started before run(), which does not return until the dialog is closed. The timeouts are
  // delivered once the dialog's event loop turns.
  driver.start();
  return run();
}

// Clicks a radio button on its indicator: a click beside a short text would miss it.
void ClickRadio(QWidget* window, const QString& id) {
  auto* radio = window->findChild<QRadioButton*>(id);
  QVERIFY(radio != nullptr);
  // The indicator sits at the left edge, so half the height serves for both coordinates: a button
  // 20 px high is clicked at (10, 10).
  QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(radio->height() / 2, radio->height() / 2));
}

// Builds expected values with the same parser the dialogs are checked against. A refused pair
// means the test itself is wrong, so the run is aborted; QVERIFY would not do here, as its bare
// return does not fit a function with a result.
AxisDialogValues AxisValues(AxisDialogKind kind, const char* min, const char* max) {
  const std::optional<AxisDialogValues> values = AcceptAxisDialog(kind, min, max);
  if (!values) qFatal("%s .. %s is no axis", min, max);
  return *values;
}

// The dialog is made without a parent, so the returned pointer is its only owner.
std::unique_ptr<AxisDialog> MakeAxisDialog(AxisDialogKind kind) {
  if (kind == AxisDialogKind::Time) return std::make_unique<TimeAxisDialog>();
  return std::make_unique<CurrentAxisDialog>();
}

// The starting values, chosen to differ from what the tests type: after Cancel, the old values can
// then be told from the new ones.
AxisDialogValues DefaultAxis(AxisDialogKind kind) {
  return kind == AxisDialogKind::Time ? AxisValues(kind, "0", "100 s") : AxisValues(kind, "-1", "1 uA");
}

// A style whose every field differs from the defaults, custom colours included.
GraphStyle StoredStyle() {
  GraphStyle style;
  style.markStyle = kMarkDash;
  style.axisPartition = 8;
  // Stored colours hold red in the lowest byte and blue in the third: 0x00FF0000 is blue, and
  // 0x0000FFFF is red plus green, which gives yellow.
  style.curveColour = 0x00FF0000;       // blue
  style.markColour = 0x00008000;        // green
  style.backgroundColour = 0x0000FFFF;  // yellow
  for (std::size_t i = 0; i < style.customColours.size(); ++i) {
    // Each slot gets a grey of its own, slot 1 being 0x00101010 and slot 9 0x00909090, so a slot
    // that is lost or moved shows up in a comparison.
    style.customColours[i] = 0x00101010u * static_cast<ColourRef>(i);
  }
  return style;
}

// Gives a null image while nothing is drawn. Otherwise the image is brought to the label's logical
// size, so that the pixel positions below hold at any screen scale: at ratio 2, a pixmap of 196 by
// 180 becomes 98 by 90. The default fast scaling blends no pixels, so the colours stay exact.
QImage PreviewOf(const QDialog& dialog) {
  auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(GraphSetupDialog::kPreviewName));
  if (label == nullptr || label->pixmap().isNull()) return {};
  QImage image = label->pixmap().toImage();
  image.setDevicePixelRatio(1);
  return image.scaled(label->size());
}

// A pixel of the preview, as the stored colour it shows.
ColourRef PreviewPixel(const QImage& preview, int x, int y) { return FromQColor(preview.pixelColor(x, y)); }

// The preview's own pixels that tell its colours and grid apart: a background pixel away from all
// lines, the crest of the sine wave (column 25, row 45 - 30), and a grid crossing's neighbour on
// the column at x = 49 (a dashed line starts with a dash there).
constexpr int kBackgroundX = 10, kBackgroundY = 10;
constexpr int kCrestX = 25, kCrestY = 15;
// Row 2 is below the frame and above the crest in row 15, so the curve cannot cover this pixel.
constexpr int kGridX = 49, kGridY = 2;

// What a message box showed, copied out because the box is gone by the time the test compares.
// With several boxes the texts are those of the last one, so the tests also check the count.
struct BoxSeen {
  int count = 0;
  QString text;
  QString caption;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString objectName;
};

// Answers a message box (counting it and what it said); false for any other modal widget.
bool AnswerBox(QWidget* modal, BoxSeen& seen) {
  auto* box = qobject_cast<QMessageBox*>(modal);
  if (box == nullptr) return false;
  // Everything is read before the click, which ends the box's event loop and may let its owner
  // destroy it.
  ++seen.count;
  seen.text = box->text();
  seen.caption = box->windowTitle();
  seen.icon = box->icon();
  seen.objectName = box->objectName();
  box->button(QMessageBox::Ok)->click();
  return true;
}

}  // namespace

// QTest runs the private slots in order of declaration. A slot ending in _data fills the table for
// the slot of the same name, which then runs once for each row. Each test makes its own dialogs;
// the custom colours of QColorDialog, however, are static and outlive a test.
class GraphDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  // ---- TIME_AXIS and CURRENT_AXIS ------------------------------------------------------------

  void axisDialogShape_data() {
    // The enum travels as an int, which QTest can store without further registration, and is cast
    // back after QFETCH.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("time") << int(AxisDialogKind::Time) << "TIME_AXIS" << "Time axis"
                          << QStringList{"min", "max", "Time", "[ms,s,min,h]"};
    QTest::newRow("current") << int(AxisDialogKind::Current) << "CURRENT_AXIS" << "Current axis"
                             << QStringList{"min", "max", "Current", "[pA,nA,uA,mA,A]"};
  }
  void axisDialogShape() {
    QFETCH(int, kind);
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QStringList, labels);
    const std::unique_ptr<AxisDialog> dialog = MakeAxisDialog(AxisDialogKind(kind));
    QCOMPARE(dialog->objectName(), name);
    QCOMPARE(dialog->windowTitle(), caption);
    QStringList shown;
    for (const QLabel* l : dialog->findChildren<QLabel*>()) shown << l->text();
    // Both lists are sorted because the order in which the labels were created is not under test.
    // Comparing whole lists also catches a label too many.
    shown.sort();
    labels.sort();
    QCOMPARE(shown, labels);
    for (const char* id : {"101", "102"}) {
      auto* edit = dialog->findChild<QLineEdit*>(id);
      QVERIFY(edit != nullptr);
      QCOMPARE(edit->maxLength(), 20);
      bool labelled = false;
      // The label's buddy link is what ties a caption to its edit. One label pointing at the edit
      // is enough, so the hits are collected with |=.
      for (const QLabel* l : dialog->findChildren<QLabel*>()) labelled |= l->buddy() == edit;
      QVERIFY(labelled);
    }
    auto* ok = dialog->findChild<QPushButton*>("1");
    auto* cancel = dialog->findChild<QPushButton*>("2");
    QVERIFY(ok != nullptr && cancel != nullptr);
    QCOMPARE(ok->text(), QString("&OK"));
    QCOMPARE(cancel->text(), QString("&Cancel"));
    // The default button is the one Enter presses while an edit has the focus.
    QVERIFY(ok->isDefault());
  }

  void axisDialogShowsTheTexts() {
    TimeAxisDialog dialog;
    AxisDialogValues in = AxisValues(AxisDialogKind::Time, "0", "100 s");
    // The literal is split because a hex escape takes every hex digit that follows: written as
    // one, the 0 would become part of the escape.
    in.minText = "\xB5" "0";  // record bytes, shown as Windows-1252
    // 23 characters, three more than the edit takes. The edit shows the first 20, while values()
    // must still return all 23.
    in.maxText = "12345678901234567890123";
    dialog.setValues(in);
    QCOMPARE(dialog.findChild<QLineEdit*>("101")->text(), QString::fromUtf8("\u00b5" "0"));
    QCOMPARE(dialog.findChild<QLineEdit*>("102")->text(), QString("12345678901234567890"));
    QCOMPARE(dialog.values(), in);  // nothing is committed before OK
  }

  void axisDialogCommitsOnOkOnly_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("min");
    QTest::addColumn<QString>("max");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("committed");
    // The blanks around the texts are deliberate: they must not stop the parser, and they must be
    // kept in what is stored.
    QTest::newRow("time ok") << int(AxisDialogKind::Time) << "  0" << "2 min " << "1" << true;
    QTest::newRow("time ok ms") << int(AxisDialogKind::Time) << "100" << "500 ms" << "1" << true;
    QTest::newRow("time cancel") << int(AxisDialogKind::Time) << "0" << "200 s" << "2" << false;
    // Cancel must not check the texts. A warning box here would not be answered by this test's
    // callback.
    QTest::newRow("time cancel invalid") << int(AxisDialogKind::Time) << "x" << "0 s" << "2" << false;
    QTest::newRow("current ok") << int(AxisDialogKind::Current) << "-5" << "5 nA" << "1" << true;
    QTest::newRow("current cancel") << int(AxisDialogKind::Current) << "-5" << "5 nA" << "2" << false;
  }
  void axisDialogCommitsOnOkOnly() {
    QFETCH(int, kind);
    QFETCH(QString, min);
    QFETCH(QString, max);
    QFETCH(QString, button);
    QFETCH(bool, committed);
    const std::unique_ptr<AxisDialog> dialog = MakeAxisDialog(AxisDialogKind(kind));
    const AxisDialogValues before = DefaultAxis(AxisDialogKind(kind));
    dialog->setValues(before);
    // The callback is handed the current modal widget. It returns false to be called again and
    // true when its work is done.
    const int answer = ExecDriven(*dialog, [&](QWidget* modal) {
      if (modal != dialog.get()) return false;
      Type(modal, "101", min);
      Type(modal, "102", max);
      // A direct click will do here, as both buttons simply close the dialog. Where a click opens
      // a further modal window, the tests use ClickLater.
      QTest::mouseClick(modal->findChild<QPushButton*>(button), Qt::LeftButton);
      return true;
    });
    // QCOMPARE wants both sides to have the same type, hence the casts from the dialog code to
    // int.
    QCOMPARE(answer, committed ? int(QDialog::Accepted) : int(QDialog::Rejected));
    if (committed) {
      // The texts exactly as typed, and the axis the parser makes of them.
      QCOMPARE(dialog->values(), AxisValues(AxisDialogKind(kind), qPrintable(min), qPrintable(max)));
      // Compares with the typed text itself rather than with something that went through the
      // parser: "  0" must come back with both blanks.
      QCOMPARE(dialog->values().minText, min.toStdString());
    } else {
      QCOMPARE(dialog->values(), before);
    }
  }

  // A micro sign typed (either of the two) is stored as the "u" the units are written with.
  void axisDialogStoresAMicroSignAsU_data() {
    QTest::addColumn<QString>("max");
    // The two characters look alike but have different codes, U+00B5 and U+03BC, so each needs a
    // row.
    QTest::newRow("micro sign") << QString::fromUtf8("5 \u00b5" "A");
    QTest::newRow("greek mu") << QString::fromUtf8("5 \u03bc" "A");
  }
  void axisDialogStoresAMicroSignAsU() {
    QFETCH(QString, max);
    const std::unique_ptr<AxisDialog> dialog = MakeAxisDialog(AxisDialogKind::Current);
    dialog->setValues(DefaultAxis(AxisDialogKind::Current));
    const int answer = ExecDriven(*dialog, [&](QWidget* modal) {
      if (modal != dialog.get()) return false;
      Type(modal, "101", "-5");
      modal->findChild<QLineEdit*>("102")->setText(max);  // beyond what the test's key table types
      QTest::mouseClick(modal->findChild<QPushButton*>("1"), Qt::LeftButton);
      return true;
    });
    QCOMPARE(answer, int(QDialog::Accepted));
    // The expected text holds a plain "u", so the comparison covers the stored text as well as the
    // axis.
    QCOMPARE(dialog->values(), AxisValues(AxisDialogKind::Current, "-5", "5 uA"));
  }

  void axisDialogRefusesAnInvalidPairAndStaysOpen_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("min");
    QTest::addColumn<QString>("max");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("caption");
    // Minimum and maximum are both 0, so the axis would have no length.
    QTest::newRow("time equal limits") << int(AxisDialogKind::Time) << "0" << "0 s" << "Invalid value of time"
                                       << "Time axis";
    // A unit of the other quantity is refused, though the numbers alone would make a valid range.
    QTest::newRow("time current unit") << int(AxisDialogKind::Time) << "0" << "1 mA" << "Invalid value of time"
                                       << "Time axis";
    QTest::newRow("current empty") << int(AxisDialogKind::Current) << "" << "" << "Invalid value of current"
                                   << "Current axis";
    QTest::newRow("current time unit") << int(AxisDialogKind::Current) << "-1" << "1 s" << "Invalid value of current"
                                       << "Current axis";
  }
  void axisDialogRefusesAnInvalidPairAndStaysOpen() {
    QFETCH(int, kind);
    QFETCH(QString, min);
    QFETCH(QString, max);
    QFETCH(QString, text);
    QFETCH(QString, caption);
    const std::unique_ptr<AxisDialog> dialog = MakeAxisDialog(AxisDialogKind(kind));
    const AxisDialogValues before = DefaultAxis(AxisDialogKind(kind));
    dialog->setValues(before);
    BoxSeen box;
    bool typed = false;
    bool openWithTexts = false;
    // The callback goes through three stages: it types the pair and asks for OK, answers the
    // warning box, then finds the dialog on top again and cancels it. The flags outside the lambda
    // carry the stage from call to call.
    const int answer = ExecDriven(*dialog, [&](QWidget* modal) {
      if (AnswerBox(modal, box)) return false;
      if (modal != dialog.get()) return false;
      if (!typed) {
        Type(modal, "101", min);
        Type(modal, "102", max);
        typed = true;
        // OK opens the warning box, whose event loop would hold up a direct click inside this
        // callback. With the click put off, the callback returns and a later call meets the box.
        ClickLater(modal, "1");
        return false;
      }
      // The click may not have arrived yet. Going on now would cancel the dialog before it had
      // refused anything.
      if (box.count == 0) return false;
      // Noted while the dialog is open; after Cancel it is hidden and the check would fail.
      openWithTexts = dialog->isVisible() && dialog->findChild<QLineEdit*>("101")->text() == min &&
                      dialog->findChild<QLineEdit*>("102")->text() == max;
      QTest::mouseClick(dialog->findChild<QPushButton*>("2"), Qt::LeftButton);
      return true;
    });
    // Exactly one: a second box would mean that Cancel checks the texts too.
    QCOMPARE(box.count, 1);
    QCOMPARE(box.text, text);
    QCOMPARE(box.caption, caption);
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.objectName, QString(AxisDialog::kInvalidBoxName));
    QVERIFY(openWithTexts);
    QCOMPARE(answer, int(QDialog::Rejected));
    QCOMPARE(dialog->values(), before);
  }

  void axisRunnersCommitOnOkOnly_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("button");
    QTest::newRow("time ok") << int(AxisDialogKind::Time) << "1";
    QTest::newRow("time cancel") << int(AxisDialogKind::Time) << "2";
    QTest::newRow("current ok") << int(AxisDialogKind::Current) << "1";
    QTest::newRow("current cancel") << int(AxisDialogKind::Current) << "2";
  }
  void axisRunnersCommitOnOkOnly() {
    QFETCH(int, kind);
    QFETCH(QString, button);
    const bool time = AxisDialogKind(kind) == AxisDialogKind::Time;
    const AxisDialogValues before = DefaultAxis(AxisDialogKind(kind));
    // Only the maximum is typed. The minimum keeps its stored text, so OK on the time dialog must
    // give the pair "0" and "3 h".
    const QString typed = time ? "3 h" : "2 mA";
    // The runner writes into this copy. Comparing it with the untouched original shows whether a
    // cancelled run left it alone.
    AxisDialogValues target = before;
    const bool accepted = RunDriven(
        [&] { return time ? RunTimeAxisDialog(nullptr, target) : RunCurrentAxisDialog(nullptr, target); },
        [&](QDialog* modal) {
          Type(modal, "102", typed);
          ClickLater(modal, qPrintable(button));
        });
    QCOMPARE(accepted, button == "1");
    if (accepted) {
      QCOMPARE(target, AxisValues(AxisDialogKind(kind), before.minText.c_str(), qPrintable(typed)));
    } else {
      QCOMPARE(target, before);
    }
  }

  // ---- GRAPH_SETUP ---------------------------------------------------------------------------

  void graphSetupShape() {
    GraphSetupDialog dialog;
    QCOMPARE(dialog.objectName(), QString("GRAPH_SETUP"));
    QCOMPARE(dialog.windowTitle(), QString("Graph setup"));
    auto* marks = dialog.findChild<QGroupBox*>("102");
    auto* colours = dialog.findChild<QGroupBox*>("110");
    QVERIFY(marks != nullptr && colours != nullptr);
    QCOMPARE(marks->title(), QString("Mark type"));
    QCOMPARE(colours->title(), QString("Colors"));
    const std::pair<const char*, const char*> kRadios[] = {
        {"103", "none"}, {"104", "dots"}, {"105", "dash line"}, {"106", "solid line"}};
    // The search starts at the group box, not at the dialog, so a radio button placed outside its
    // group fails the test.
    for (const auto& [id, text] : kRadios) {
      auto* radio = marks->findChild<QRadioButton*>(id);
      QVERIFY2(radio != nullptr, id);
      QCOMPARE(radio->text(), QString(text));
    }
    const std::pair<const char*, const char*> kButtons[] = {{"107", "&Line"}, {"108", "&Mark"}, {"109", "&Background"}};
    for (const auto& [id, text] : kButtons) {
      auto* button = colours->findChild<QPushButton*>(id);
      QVERIFY2(button != nullptr, id);
      QCOMPARE(button->text(), QString(text));
    }
    auto* preview = colours->findChild<QLabel*>(GraphSetupDialog::kPreviewName);
    QVERIFY(preview != nullptr);
    // The pixel tests count on this size: the last pixel they read is (97, 89).
    QCOMPARE(preview->size(), QSize(98, 90));
    // Ids are unique within one dialog only. 101 is the partition here and the minimum in the axis
    // dialogs, and 102 is a group box here but an edit there.
    auto* partition = dialog.findChild<QLineEdit*>("101");
    QVERIFY(partition != nullptr);
    QCOMPARE(partition->maxLength(), 20);
    bool labelled = false;
    for (const QLabel* l : dialog.findChildren<QLabel*>()) labelled |= l->text() == "Axis partition" && l->buddy() == partition;
    QVERIFY(labelled);
    QVERIFY(dialog.findChild<QPushButton*>("1")->isDefault());
    QCOMPARE(dialog.findChild<QPushButton*>("2")->text(), QString("&Cancel"));
  }

  void graphSetupShowsTheStoredStyle_data() {
    QTest::addColumn<int>("markStyle");
    QTest::addColumn<QString>("checked");  // empty: none
    QTest::newRow("none") << 5 << "103";
    QTest::newRow("dots") << 2 << "104";
    QTest::newRow("dash") << 1 << "105";
    QTest::newRow("solid") << 0 << "106";
    // No radio button stands for 3 or -1. The dialog must show none checked and still return the
    // number as it was stored.
    QTest::newRow("dash dot") << 3 << "";
    QTest::newRow("negative") << -1 << "";
  }
  void graphSetupShowsTheStoredStyle() {
    QFETCH(int, markStyle);
    QFETCH(QString, checked);
    GraphSetupDialog dialog;
    GraphStyle style = StoredStyle();
    style.markStyle = static_cast<std::int16_t>(markStyle);
    style.axisPartition = 12;
    // A dialog opened on a style with a button checked, then given one that may have none.
    GraphStyle first = StoredStyle();
    first.markStyle = kMarkSolid;
    // In an exclusive group, Qt does not let the checked button simply be switched off. If the
    // second setValues left it at that, 106 would stay checked for the styles that have no button.
    dialog.setValues(first);
    dialog.setValues(style);
    QCOMPARE(dialog.findChild<QLineEdit*>("101")->text(), QString("12"));
    for (const QRadioButton* radio : dialog.findChildren<QRadioButton*>()) {
      QCOMPARE(radio->isChecked(), radio->objectName() == checked);
    }
    QCOMPARE(dialog.values(), style);
  }

  void graphSetupPartitionOnOk_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("parts");  // 0: refused
    // 2 and 255 are the ends of the accepted range; the rows for 1 and 256 try the nearest values
    // outside it.
    QTest::newRow("2") << "2" << 2;
    QTest::newRow("255") << "255" << 255;
    QTest::newRow("blanks before") << "  12" << 12;
    QTest::newRow("hex") << "$10" << 16;
    QTest::newRow("1") << "1" << 0;
    QTest::newRow("256") << "256" << 0;
    QTest::newRow("0") << "0" << 0;
    // 65538 is 65536 + 2. Cut to 16 bits it would become 2 and pass, so the range has to be
    // checked on the full number.
    QTest::newRow("65538") << "65538" << 0;
    QTest::newRow("empty") << "" << 0;
    // Unlike blanks in front, a blank after the number is refused.
    QTest::newRow("blank after") << "12 " << 0;
    QTest::newRow("abc") << "abc" << 0;
  }
  void graphSetupPartitionOnOk() {
    QFETCH(QString, typed);
    QFETCH(int, parts);
    GraphSetupDialog dialog;
    const GraphStyle before = StoredStyle();
    dialog.setValues(before);
    BoxSeen box;
    bool clicked = false;
    bool openWithText = false;
    const int answer = ExecDriven(dialog, [&](QWidget* modal) {
      if (AnswerBox(modal, box)) return false;
      if (modal != &dialog) return false;
      if (!clicked) {
        Type(modal, "101", typed);
        clicked = true;
        ClickLater(modal, "1");
        return false;
      }
      // Without a box there are two cases: the dialog has closed, so the partition was accepted
      // and the work is done, or the click is still on its way and the callback must be called
      // again.
      if (box.count == 0) return !dialog.isVisible();  // accepted: closed by OK
      openWithText = dialog.isVisible() && dialog.findChild<QLineEdit*>("101")->text() == typed;
      QTest::mouseClick(dialog.findChild<QPushButton*>("2"), Qt::LeftButton);
      return true;
    });
    if (parts != 0) {
      QCOMPARE(box.count, 0);
      QCOMPARE(answer, int(QDialog::Accepted));
      // Starting from the old style and changing one field also proves that OK leaves the other
      // fields alone.
      GraphStyle expected = before;
      expected.axisPartition = static_cast<std::int16_t>(parts);
      QCOMPARE(dialog.values(), expected);
      return;
    }
    QCOMPARE(box.count, 1);
    QCOMPARE(box.text, QString("Invalid value of parts"));
    QCOMPARE(box.caption, QString("Graph setup"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.objectName, QString(GraphSetupDialog::kInvalidBoxName));
    QVERIFY(openWithText);
    QCOMPARE(answer, int(QDialog::Rejected));
    QCOMPARE(dialog.values(), before);
  }

  void graphSetupMarkTypeOnOk_data() {
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("click");  // empty: none
    QTest::addColumn<int>("committed");
    QTest::newRow("dash to none") << 1 << "103" << 5;
    QTest::newRow("none to dots") << 5 << "104" << 2;
    QTest::newRow("dots to dash") << 2 << "105" << 1;
    QTest::newRow("dots to solid") << 2 << "106" << 0;
    // With no radio button clicked, OK must not replace a number it cannot show: 7 stays 7.
    QTest::newRow("odd kept") << 7 << "" << 7;
    QTest::newRow("odd replaced") << 7 << "104" << 2;
  }
  void graphSetupMarkTypeOnOk() {
    QFETCH(int, stored);
    QFETCH(QString, click);
    QFETCH(int, committed);
    GraphSetupDialog dialog;
    GraphStyle before = StoredStyle();
    before.markStyle = static_cast<std::int16_t>(stored);
    dialog.setValues(before);
    const int answer = ExecDriven(dialog, [&](QWidget* modal) {
      if (modal != &dialog) return false;
      if (!click.isEmpty()) ClickRadio(&dialog, click);
      QTest::mouseClick(dialog.findChild<QPushButton*>("1"), Qt::LeftButton);
      return true;
    });
    QCOMPARE(answer, int(QDialog::Accepted));
    GraphStyle expected = before;
    expected.markStyle = static_cast<std::int16_t>(committed);
    QCOMPARE(dialog.values(), expected);
  }

  void previewIsDrawnHalfASecondAfterOpening() {
    GraphSetupDialog dialog;
    const GraphStyle style = StoredStyle();
    dialog.setValues(style);
    auto* timer = dialog.findChild<QTimer*>();
    QVERIFY(timer != nullptr);
    // Setting the values must not start the countdown; showing the dialog does.
    QVERIFY(!timer->isActive());
    // show() returns at once, unlike exec(). No events are processed before the next checks, so
    // the timer cannot have fired by then, however slow the machine.
    dialog.show();
    // Nothing is drawn while the dialog opens: the timer brings the first drawing.
    QVERIFY(PreviewOf(dialog).isNull());
    QVERIFY(timer->isActive());
    QVERIFY(timer->isSingleShot());
    QCOMPARE(timer->interval(), GraphSetupDialog::kPreviewDelayMs);
    // This wait runs the event loop, which lets the timer fire. The generous limit matters only on
    // failure, as the wait ends as soon as there is a picture.
    QTRY_VERIFY_WITH_TIMEOUT(!PreviewOf(dialog).isNull(), 20000);
    QVERIFY(!timer->isActive());

    const QImage preview = PreviewOf(dialog);
    QCOMPARE(PreviewPixel(preview, 0, 0), ColourRef{0});  // the black frame
    QCOMPARE(PreviewPixel(preview, 97, 89), ColourRef{0});
    QCOMPARE(PreviewPixel(preview, kBackgroundX, kBackgroundY), style.backgroundColour);
    QCOMPARE(PreviewPixel(preview, kCrestX, kCrestY), style.curveColour);
    QCOMPARE(PreviewPixel(preview, kGridX, kGridY), style.markColour);
    dialog.hide();
  }

  void previewFollowsTheMarkType_data() {
    QTest::addColumn<QString>("radio");
    QTest::addColumn<bool>("gridShown");
    QTest::newRow("none") << "103" << false;
    // Solid rather than dashed, because a dashed line has gaps in the background colour and the
    // pixel loop accepts none.
    QTest::newRow("solid") << "106" << true;
  }
  void previewFollowsTheMarkType() {
    QFETCH(QString, radio);
    QFETCH(bool, gridShown);
    GraphSetupDialog dialog;
    GraphStyle style = StoredStyle();
    // The style starts at the opposite setting, as clicking a radio button that is already checked
    // would change nothing.
    style.markStyle = gridShown ? kMarkNone : kMarkSolid;  // the click changes it
    dialog.setValues(style);
    dialog.show();
    // A click draws at once, without waiting for the first timed drawing.
    ClickRadio(&dialog, radio);
    const QImage preview = PreviewOf(dialog);
    QVERIFY(!preview.isNull());
    // Down the grid column the curve crosses once: every other pixel is the grid or the background.
    int curve = 0;
    // Rows 0 and 89 belong to the frame, so the loop covers rows 1 to 88.
    for (int y = 1; y < 89; ++y) {
      const ColourRef pixel = PreviewPixel(preview, kGridX, y);
      if (pixel == style.curveColour) {
        ++curve;
        continue;
      }
      QCOMPARE(pixel, gridShown ? style.markColour : style.backgroundColour);
    }
    // The curve is steep where it crosses this column, so it may cover up to three pixels. None at
    // all would mean that it was not drawn.
    QVERIFY(curve >= 1 && curve <= 3);
    dialog.hide();
  }

  void colourDialogChoosesAColour_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("choose");
    QTest::newRow("line") << "107" << true;
    QTest::newRow("mark") << "108" << true;
    QTest::newRow("background") << "109" << true;
    QTest::newRow("line cancelled") << "107" << false;
    QTest::newRow("background cancelled") << "109" << false;
  }
  void colourDialogChoosesAColour() {
    QFETCH(QString, button);
    QFETCH(bool, choose);
    const GraphStyle before = StoredStyle();
    // A pointer to member picks the field that belongs to the button, so one test body can read
    // and change any of the three colours.
    ColourRef GraphStyle::*const field = button == "107"   ? &GraphStyle::curveColour
                                         : button == "108" ? &GraphStyle::markColour
                                                           : &GraphStyle::backgroundColour;
    // Red 0x10, green 0x20 and blue 0x40 all differ, so swapped channels would be noticed, and the
    // colour equals none of the stored three.
    constexpr ColourRef kChosen = 0x00402010;
    GraphSetupDialog dialog;
    dialog.setValues(before);
    bool opened = false;
    bool offered = false;
    // Stays empty if the callback never gets back to the setup dialog, which the check below tells
    // apart from a preview that was not drawn.
    std::optional<QImage> previewAfter;
    const int answer = ExecDriven(dialog, [&](QWidget* modal) {
      // The colour dialog lies on top of the setup dialog, so it is dealt with first. Once it has
      // closed, the setup dialog is modal again and opened is true.
      if (auto* colours = qobject_cast<QColorDialog*>(modal)) {
        opened = true;
        offered = colours->objectName() == GraphSetupDialog::kColourDialogName &&
                  colours->testOption(QColorDialog::DontUseNativeDialog) &&
                  FromQColor(colours->currentColor()) == before.*field;
        // QColorDialog keeps its custom colours in static storage, so an earlier test may have
        // left others there. The setup dialog must load those of its own style before each
        // opening.
        for (int i = 0; i < 16; ++i) offered &= FromQColor(QColorDialog::customColor(i)) == before.customColours[i];
        // Set in the cancelled rows as well, so that a rejected colour finding its way into the
        // style would be caught.
        colours->setCurrentColor(ToQColor(kChosen));
        if (choose) {
          colours->accept();
        } else {
          colours->reject();
        }
        return false;
      }
      if (modal != &dialog) return false;
      if (!opened) {
        ClickLater(modal, qPrintable(button));
        return false;
      }
      previewAfter = PreviewOf(dialog);
      QTest::mouseClick(dialog.findChild<QPushButton*>("1"), Qt::LeftButton);
      return true;
    });
    QVERIFY(opened);
    QVERIFY(offered);
    QCOMPARE(answer, int(QDialog::Accepted));
    GraphStyle expected = before;
    if (choose) expected.*field = kChosen;
    QCOMPARE(dialog.values(), expected);
    // The preview is drawn after the colour dialog, chosen or not, in the colours now in force.
    QVERIFY(previewAfter && !previewAfter->isNull());
    QCOMPARE(PreviewPixel(*previewAfter, kBackgroundX, kBackgroundY), expected.backgroundColour);
    QCOMPARE(PreviewPixel(*previewAfter, kCrestX, kCrestY), expected.curveColour);
  }

  void customColoursTravelWithTheStyle_data() { OkAndCancelRows(); }
  void customColoursTravelWithTheStyle() {
    QFETCH(QString, button);
    const bool committed = button == "1";
    GraphStyle before = StoredStyle();
    // A stored number with bits above the colour, which the dialog cannot show: left alone, it is
    // kept as stored.
    before.customColours[9] = 0x01123456;
    constexpr ColourRef kAdded = 0x00204060;
    GraphSetupDialog dialog;
    dialog.setValues(before);
    bool added = false;
    int colourDialogs = 0;
    const int answer = ExecDriven(dialog, [&](QWidget* modal) {
      if (auto* colours = qobject_cast<QColorDialog*>(modal)) {
        ++colourDialogs;
        if (colourDialogs == 1) {
          // Slot 0 picked, then the current colour added to the custom colours, as a user does.
          colours->setCurrentColor(ToQColor(kAdded));
          QPushButton* add = nullptr;
          for (QPushButton* b : colours->findChildren<QPushButton*>()) {
            // The button has no public accessor and is found by its English text, which holds as
            // long as no Qt translation is installed.
            if (b->text().contains(QStringLiteral("Custom"))) add = b;
          }
          // If no such button turns up, added stays false and the test fails at its check instead
          // of crashing here.
          if (add != nullptr) {
            add->click();
            added = true;
          }
        } else {
          // The second opening offers what the first one left.
          added &= FromQColor(QColorDialog::customColor(0)) == kAdded;
        }
        // Rejecting the colour must not lose the custom colour just added: that depends on how the
        // setup dialog is closed, not on this one.
        colours->reject();  // the colour itself is not chosen
        return false;
      }
      if (modal != &dialog) return false;
      if (colourDialogs < 2) {
        ClickLater(modal, colourDialogs == 0 ? "107" : "109");
        return false;
      }
      ClickRadio(&dialog, QStringLiteral("106"));  // a mark type too
      QTest::mouseClick(dialog.findChild<QPushButton*>(button), Qt::LeftButton);
      return true;
    });
    QVERIFY(added);
    QCOMPARE(answer, committed ? int(QDialog::Accepted) : int(QDialog::Rejected));
    GraphStyle expected = before;
    // After Cancel the added colour must be missing from the style, although QColorDialog itself
    // has already taken it.
    if (committed) {
      expected.customColours[0] = kAdded;
      expected.markStyle = kMarkSolid;
    }
    QCOMPARE(dialog.values(), expected);
  }

  void graphSetupRunnerCommitsOnOkOnly_data() { OkAndCancelRows(); }
  void graphSetupRunnerCommitsOnOkOnly() {
    QFETCH(QString, button);
    const GraphStyle before = StoredStyle();
    GraphStyle target = before;
    // The runner makes its dialog itself, so the test reaches it only as the active modal widget
    // and judges the outcome by target.
    const bool accepted = RunDriven([&] { return RunGraphSetup(nullptr, target); }, [&](QDialog* modal) {
      Type(modal, "101", "20");
      ClickRadio(modal, QStringLiteral("103"));
      ClickLater(modal, qPrintable(button));
    });
    QCOMPARE(accepted, button == "1");
    GraphStyle expected = before;
    if (accepted) {
      expected.axisPartition = 20;
      expected.markStyle = kMarkNone;
    }
    QCOMPARE(target, expected);
  }

  // ---- all three -----------------------------------------------------------------------------

  void captionFits_data() {
    QTest::addColumn<QString>("dialog");
    QTest::newRow("TIME_AXIS") << "TIME_AXIS";
    QTest::newRow("CURRENT_AXIS") << "CURRENT_AXIS";
    QTest::newRow("GRAPH_SETUP") << "GRAPH_SETUP";
  }
  void captionFits() {
    QFETCH(QString, dialog);
    std::unique_ptr<QDialog> d;
    // Each row name matches exactly one of these lines. A row added without its line would leave
    // the pointer null.
    if (dialog == "TIME_AXIS") d = std::make_unique<TimeAxisDialog>();
    if (dialog == "CURRENT_AXIS") d = std::make_unique<CurrentAxisDialog>();
    if (dialog == "GRAPH_SETUP") d = std::make_unique<GraphSetupDialog>();
    d->show();
    // The layout gives the dialog and its children their final sizes by the time the window is on
    // screen, so measuring starts only then.
    QVERIFY(QTest::qWaitForWindowExposed(d.get()));
    // The caption, and beside it the window menu and three title bar buttons, each as wide as a
    // text line is high and a little more, and the frame on both sides.
    const QFontMetrics metrics(QApplication::font());
    const int caption = metrics.horizontalAdvance(d->windowTitle());
    // With a text height of 16 px, the four title bar items take 4 * 24 = 96 px and the frame 16,
    // so a caption of 60 px needs a dialog at least 172 px wide.
    QVERIFY2(d->width() >= caption + 4 * (metrics.height() + 8) + 2 * 8,
             qPrintable(QString("%1 px wide for a caption of %2 px").arg(d->width()).arg(caption)));
    for (QWidget* child : d->findChildren<QWidget*>()) {
      // A child's position is relative to its own parent, which may be a group box, so it is
      // mapped to the dialog before the comparison.
      const QRect inDialog(child->mapTo(d.get(), QPoint(0, 0)), child->size());
      QVERIFY2(d->rect().contains(inDialog), qPrintable(child->objectName() + " lies outside the dialog"));
    }
  }
};

}  // namespace quellaris

// A main of its own instead of QTEST_MAIN, because the environment variable has to be set before
// the application object exists.
int main(int argc, char** argv) {
  // The colour dialog writes its custom colours into the user's Qt settings when the program
  // ends, after every test object is gone: they go into a folder of this run's own, which is made
  // first and so removed last.
  static const quellaris::testing::TempDir config;
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  // Made before the test object and so destroyed after it, as widgets need a living application.
  QApplication app(argc, argv);
  quellaris::GraphDialogsTest test;
  // qExec returns the number of failed tests, so the program ends with 0 only when all have
  // passed.
  return QTest::qExec(&test, argc, argv);
}

#include "graph_dialogs_test.moc"
