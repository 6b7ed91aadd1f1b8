// The DESCRIPTION_0 and PAGE_SETUP dialogs through their widgets, the font and colour dialogs the
// page setup opens, and the stored font's mapping to and from the font dialog.
#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/qt_canvas.h"
#include "print/description_dialog.h"
#include "print/page_setup_dialog.h"
#include "print/page_setup_rules.h"
#include "print/print_font.h"
#include "settings/quantity.h"
#include "support/modal_driver.h"

Q_DECLARE_METATYPE(quellaris::LogFont)

namespace quellaris {

using testing::ClickLater;
using testing::ExecDriven;

namespace {

// One thing a test does in one window of a dialog session: the window it waits for (by object
// name) and what it does there once that window is the active modal one.
struct Step {
  QString window;
  std::function<void(QWidget*)> act;
};

// Runs `dialog` modally through `steps` in order; each step waits until its window is in front.
// A step that never comes fails the test instead of hanging it.
int RunSteps(QDialog& dialog, const std::vector<Step>& steps) {
  std::size_t next = 0;
  int ticks = 0;
  constexpr int kTickLimit = 6000;  // 10 ms each: a minute, for a loaded machine
  return ExecDriven(dialog, [&](QWidget* modal) {
    if (next < steps.size() && modal->objectName() == steps[next].window) steps[next++].act(modal);
    if (++ticks > kTickLimit && next < steps.size()) {
      QTest::qFail(qPrintable("never saw " + steps[next].window), __FILE__, __LINE__);
    }
    return next == steps.size();
  });
}

// Replaces the text of edit `id` by typing, as a user would.
void Type(QWidget* window, const char* id, const QString& text) {
  auto* edit = window->findChild<QLineEdit*>(QString::fromLatin1(id));
  QVERIFY(edit != nullptr);
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

// Replaces the text of edit `id` with the clipboard's `text`.
void Paste(QWidget* window, const char* id, const QString& text) {
  auto* edit = window->findChild<QLineEdit*>(QString::fromLatin1(id));
  QVERIFY(edit != nullptr);
  QApplication::clipboard()->setText(text);
  edit->selectAll();
  edit->paste();
}

QString TextOf(const QWidget& window, const char* id) {
  const auto* edit = window.findChild<QLineEdit*>(QString::fromLatin1(id));
  return edit != nullptr ? edit->text() : QStringLiteral("<no box>");
}

// Closes a standard dialog (font, colour) with its OK button.
void ConfirmStandardDialog(QWidget* dialog) {
  auto* buttons = dialog->findChild<QDialogButtonBox*>();
  QVERIFY(buttons != nullptr);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  QVERIFY(ok != nullptr);
  QMetaObject::invokeMethod(ok, &QPushButton::click, Qt::QueuedConnection);
}

Step PickColour(const char* window, ColourRef colour) {
  return {QString::fromLatin1(window), [colour](QWidget* w) {
            auto* dialog = qobject_cast<QColorDialog*>(w);
            QVERIFY(dialog != nullptr);
            dialog->setCurrentColor(ToQColor(colour));
            ConfirmStandardDialog(dialog);
          }};
}

Step PickFont(const QFont& font) {
  return {QString::fromLatin1(PageSetupDialog::kFontDialogName), [font](QWidget* w) {
            auto* dialog = qobject_cast<QFontDialog*>(w);
            QVERIFY(dialog != nullptr);
            dialog->setCurrentFont(font);
            ConfirmStandardDialog(dialog);
          }};
}

Step Click(const char* window, const char* id) {
  return {QString::fromLatin1(window), [id](QWidget* w) { ClickLater(w, id); }};
}

Step Confirm(const char* window) {
  return {QString::fromLatin1(window), [](QWidget* w) { ConfirmStandardDialog(w); }};
}

constexpr const char* kPageSetup = "PAGE_SETUP";
constexpr const char* kDescription = "DESCRIPTION_0";

DescriptionLines SomeLines() {
  DescriptionLines lines{};
  const char* const texts[] = {"2024.03.01", "9:05:03", "Ferrocene", "J. Doe", "comment 1",
                               "", "comment \xB5", "", "", "last"};
  for (std::size_t i = 0; i < kDescriptionLines; ++i) lines[i].Set(texts[i]);
  return lines;
}

// A layout unlike the defaults in every field.
PageLayout SomeLayout() {
  PageLayout layout;
  layout.frameWidth = *Real48::FromValue(15.5L);
  layout.frameHeight = *Real48::FromValue(20.0L);
  layout.marginLeft = *Real48::FromValue(3.0L);
  layout.marginTop = *Real48::FromValue(1.5L);
  layout.printTextColour = 0x00000080;
  layout.printLineColour = 0x00008000;
  return layout;
}

LogFont FontWith(const std::function<void(LogFont&)>& change) {
  LogFont font;
  change(font);
  return font;
}

// Stored fonts with fields a QFont has no place for set to unusual values, and a face name with
// bytes left behind its terminator: they must survive a round trip through the font dialog.
LogFont OddFont(std::int16_t height) {
  return FontWith([height](LogFont& f) {
    f.height = height;
    f.width = 5;
    f.escapement = 900;
    f.orientation = 450;
    f.weight = 0;
    f.charSet = 238;
    f.outPrecision = 7;
    f.clipPrecision = 1;
    f.quality = 1;
    f.pitchAndFamily = 0x12;  // variable pitch, roman
    f.faceName.Set("Times New Roman");
    f.faceName.bytes()[25] = 'x';
  });
}

std::array<std::uint8_t, LogFont::kSize> BytesOf(const LogFont& font) {
  std::array<std::uint8_t, LogFont::kSize> bytes{};
  font.EncodeTo(bytes);
  return bytes;
}

}  // namespace

class PrintDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  // ---- DESCRIPTION_0 ------------------------------------------------------------------------

  void descriptionShape() {
    DescriptionDialog dialog;
    QCOMPARE(dialog.objectName(), QString("DESCRIPTION_0"));
    QCOMPARE(dialog.windowTitle(), QString("Measurement description"));
    const char* const labels[] = {"Date:", "Time:", "Name:", "Operator:"};
    for (int i = 0; i < 10; ++i) {
      auto* box = dialog.findChild<QLineEdit*>(QString::number(101 + i));
      QVERIFY(box != nullptr);
      QString label;
      for (const QLabel* l : dialog.findChildren<QLabel*>()) {
        if (l->buddy() == box) label = l->text();
      }
      QCOMPARE(label, i < 4 ? QString(labels[i]) : QString());
    }
    QCOMPARE(dialog.findChildren<QLabel*>().size(), qsizetype(5));  // and the note of what becomes "?"
    QVERIFY(dialog.findChild<QLabel*>(DescriptionDialog::kUnstorableNoteName)->isHidden());
    // The six comment boxes are as wide as the labelled ones with their labels.
    QVERIFY(dialog.findChild<QLineEdit*>("105")->width() > dialog.findChild<QLineEdit*>("101")->width());
    auto* ok = dialog.findChild<QPushButton*>("1");
    auto* cancel = dialog.findChild<QPushButton*>("2");
    QVERIFY(ok != nullptr && cancel != nullptr);
    QCOMPARE(ok->text(), QString("&OK"));
    QCOMPARE(cancel->text(), QString("&Cancel"));
    QVERIFY(ok->isDefault());
  }

  void descriptionShowsLineIInBox101PlusI() {
    DescriptionDialog dialog;
    dialog.setValues(SomeLines());
    const DescriptionLines lines = SomeLines();
    for (std::size_t i = 0; i < kDescriptionLines; ++i) {
      const QString expected = i == 6 ? QString::fromUtf8("comment \u00b5") : QString::fromLatin1(lines[i].str());
      QCOMPARE(TextOf(dialog, std::to_string(101 + i).c_str()), expected);
    }
    QVERIFY(dialog.values() == lines);  // nothing committed before OK
  }

  // Typing or pasting into one box, then OK or Cancel: what line `line` holds afterwards; the other
  // nine lines stay as they were either way.
  void descriptionEdits_data() {
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("paste");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("stored");
    const QString seventy = QString("0123456789").repeated(7);
    QTest::newRow("cancel keeps the line") << 2 << "Other sample" << false << "2" << QByteArray("Ferrocene");
    QTest::newRow("ok takes the line") << 2 << "Other sample" << false << "1" << QByteArray("Other sample");
    QTest::newRow("70 typed keep 63") << 4 << seventy << false << "1" << seventy.left(63).toLatin1();
    QTest::newRow("70 pasted keep 63") << 9 << seventy << true << "1" << seventy.left(63).toLatin1();
    QTest::newRow("emptied date") << 0 << "" << false << "1" << QByteArray();
    QTest::newRow("blanks kept") << 3 << "  J.  Doe  " << false << "1" << QByteArray("  J.  Doe  ");
    QTest::newRow("only blanks") << 5 << "   " << false << "1" << QByteArray("   ");
    QTest::newRow("Windows-1252 and beyond") << 7 << QString::fromUtf8("\u00e9\u20ac\u2713") << true << "1"
                                             << QByteArray("\xE9\x80?");
    QTest::newRow("beyond the plane, pasted") << 8 << QString::fromUtf8("a\U0001F600b") << true << "1"
                                              << QByteArray("a?b");
  }
  void descriptionEdits() {
    QFETCH(int, line);
    QFETCH(QString, text);
    QFETCH(bool, paste);
    QFETCH(QString, button);
    QFETCH(QByteArray, stored);
    DescriptionDialog dialog;
    dialog.setValues(SomeLines());
    const std::string box = std::to_string(101 + line);
    const std::string id = button.toStdString();
    const int result = RunSteps(dialog, {{kDescription, [&](QWidget* w) {
                                            if (paste) {
                                              Paste(w, box.c_str(), text);
                                            } else {
                                              Type(w, box.c_str(), text);
                                            }
                                            ClickLater(w, id.c_str());
                                          }}});
    QCOMPARE(result, button == "1" ? int(QDialog::Accepted) : int(QDialog::Rejected));
    DescriptionLines expected = SomeLines();
    if (button == "1") expected[static_cast<std::size_t>(line)].Set(stored.toStdString());
    for (std::size_t i = 0; i < kDescriptionLines; ++i) QCOMPARE(dialog.values()[i].str(), expected[i].str());
  }

  // Characters the lines cannot hold are named under the boxes as soon as they are typed or
  // pasted, each once, and the note goes when they are gone; characters of the set are not named.
  void descriptionNamesWhatWillBecomeQuestionMarks() {
    DescriptionDialog dialog;
    dialog.setValues(SomeLines());
    dialog.show();
    const auto* note = dialog.findChild<QLabel*>(DescriptionDialog::kUnstorableNoteName);
    QVERIFY(note != nullptr);
    QVERIFY(note->isHidden());  // the lines of a record are all storable
    Type(&dialog, "103", "R = 5 k");
    // typed with a compose key
    dialog.findChild<QLineEdit*>("103")->insert(QString::fromUtf8("\u03A9 \u2713 \u00e9\u20ac"));
    QVERIFY(note->isVisible());
    QCOMPARE(note->text(), QString::fromUtf8("These characters cannot be stored and will become \"?\": \u03A9 \u2713"));
    Paste(&dialog, "108", QString::fromUtf8("\u2713 \U0001F600"));
    QCOMPARE(note->text(),
             QString::fromUtf8("These characters cannot be stored and will become \"?\": \u03A9 \u2713 \U0001F600"));
    Type(&dialog, "103", "R = 5 kOhm");
    Type(&dialog, "108", "");
    QVERIFY(note->isHidden());
  }

  // OK without an edit gives back every byte, also those a file left behind a line's end.
  void descriptionOkUneditedKeepsTheBytes() {
    DescriptionLines lines = SomeLines();
    lines[2].bytes()[40] = 'z';
    DescriptionDialog dialog;
    dialog.setValues(lines);
    QCOMPARE(RunSteps(dialog, {Click(kDescription, "1")}), int(QDialog::Accepted));
    QVERIFY(dialog.values() == lines);
  }

  // ---- PAGE_SETUP ---------------------------------------------------------------------------

  void pageSetupShape() {
    PageSetupDialog dialog;
    QCOMPARE(dialog.objectName(), QString("PAGE_SETUP"));
    QCOMPARE(dialog.windowTitle(), QString("Page setup"));
    QStringList labels;
    for (const QLabel* l : dialog.findChildren<QLabel*>()) labels << l->text();
    labels.sort();
    QCOMPARE(labels, (QStringList{"Margins [cm]:", "Size of frame [cm]:", "height", "left", "top", "width"}));
    const std::pair<const char*, const char*> buddies[] = {
        {"width", "101"}, {"height", "102"}, {"left", "103"}, {"top", "104"}};
    for (const auto& [text, id] : buddies) {
      bool found = false;
      for (const QLabel* l : dialog.findChildren<QLabel*>()) {
        if (l->text() == text) found = l->buddy() == dialog.findChild<QLineEdit*>(id);
      }
      QVERIFY2(found, text);
    }
    // The defaults as the boxes show them.
    QCOMPARE(TextOf(dialog, "101"), QString("16.0"));
    QCOMPARE(TextOf(dialog, "102"), QString("24.0"));
    QCOMPARE(TextOf(dialog, "103"), QString("2.0"));
    QCOMPARE(TextOf(dialog, "104"), QString("1.0"));
    const std::pair<const char*, const char*> buttons[] = {
        {"105", "&Select font"}, {"106", "&Line color"}, {"1", "&OK"}, {"2", "&Cancel"}};
    for (const auto& [id, text] : buttons) {
      auto* button = dialog.findChild<QPushButton*>(id);
      QVERIFY2(button != nullptr, id);
      QCOMPARE(button->text(), QString(text));
    }
    QVERIFY(dialog.findChild<QPushButton*>("1")->isDefault());
    QVERIFY(!dialog.findChild<QPushButton*>("105")->isDefault());

    dialog.setValues(SomeLayout());
    QCOMPARE(TextOf(dialog, "101"), QString("15.5"));
    QCOMPARE(TextOf(dialog, "104"), QString("1.5"));
    QVERIFY(dialog.values() == SomeLayout());
  }

  // A text typed into one box and OK (or Cancel): the value of that box's field afterwards; every
  // other field is as it was.
  void pageSetupBoxes_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("value");
    QTest::newRow("width 0.5 kept") << "101" << "0.5" << "1" << "15.5";
    QTest::newRow("width 1 taken") << "101" << "1" << "1" << "1";
    QTest::newRow("width 16 cm kept") << "101" << "16 cm" << "1" << "15.5";
    QTest::newRow("height unreadable kept") << "102" << "tall" << "1" << "20";
    QTest::newRow("height 29.7 taken") << "102" << "  29.7" << "1" << "29.7";
    QTest::newRow("left 16 cm is 0") << "103" << "16 cm" << "1" << "0";
    QTest::newRow("left empty is 0") << "103" << "" << "1" << "0";
    QTest::newRow("top empty is 0") << "104" << "" << "1" << "0";
    QTest::newRow("top negative taken") << "104" << "-0.5" << "1" << "-0.5";
    QTest::newRow("cancel keeps the width") << "101" << "1" << "2" << "15.5";
  }
  void pageSetupBoxes() {
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(QString, button);
    QFETCH(QString, value);
    PageSetupDialog dialog;
    dialog.setValues(SomeLayout());
    const std::string boxId = box.toStdString();
    const std::string id = button.toStdString();
    RunSteps(dialog, {{kPageSetup, [&](QWidget* w) {
                         Type(w, boxId.c_str(), text);
                         ClickLater(w, id.c_str());
                       }}});
    PageLayout expected = SomeLayout();
    Real48* fields[] = {&expected.frameWidth, &expected.frameHeight, &expected.marginLeft, &expected.marginTop};
    *fields[box.toInt() - 101] = *Real48::FromValue(*ParseNumber(value.toStdString()));
    QVERIFY(dialog.values() == expected);
  }

  // A font, its text colour and a line colour chosen, then OK takes them all and Cancel none.
  void pageSetupChoicesGoOnlyWithOk_data() {
    QTest::addColumn<QString>("button");
    QTest::newRow("ok") << "1";
    QTest::newRow("cancel") << "2";
  }
  void pageSetupChoicesGoOnlyWithOk() {
    QFETCH(QString, button);
    const std::string id = button.toStdString();
    PageSetupDialog dialog;
    dialog.setValues(SomeLayout());
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setPointSize(14);
    mono.setBold(true);
    RunSteps(dialog, {Click(kPageSetup, "105"), PickFont(mono),
                      PickColour(PageSetupDialog::kTextColourDialogName, 0x000000FF), Click(kPageSetup, "106"),
                      PickColour(PageSetupDialog::kLineColourDialogName, 0x00FF0000), Click(kPageSetup, id.c_str())});
    const PageLayout after = dialog.values();
    if (button == "2") {
      QVERIFY(after == SomeLayout());
      return;
    }
    QCOMPARE(after.printFont.faceName.str(), std::string("DejaVu Sans Mono"));
    QCOMPARE(int(after.printFont.weight), 700);
    QCOMPARE(after.printTextColour, ColourRef{0x000000FF});
    QCOMPARE(after.printLineColour, ColourRef{0x00FF0000});
    QVERIFY(after.frameWidth == SomeLayout().frameWidth);
  }

  // Cancelling the font dialog changes nothing and asks for no colour; cancelling the text colour
  // after a confirmed font keeps the font and the old colour.
  void cancelledFontOrColourDialogs() {
    PageSetupDialog dialog;
    dialog.setValues(SomeLayout());
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setPointSize(14);
    const auto cancel = [](const char* window) {
      return Step{QString::fromLatin1(window), [](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); }};
    };
    RunSteps(dialog, {Click(kPageSetup, "105"), cancel(PageSetupDialog::kFontDialogName), Click(kPageSetup, "105"),
                      PickFont(mono), cancel(PageSetupDialog::kTextColourDialogName), Click(kPageSetup, "1")});
    QCOMPARE(dialog.values().printFont.faceName.str(), std::string("DejaVu Sans Mono"));
    QCOMPARE(dialog.values().printTextColour, SomeLayout().printTextColour);
  }

  // Both colour dialogs open with sixteen white custom colours, also after a previous opening
  // changed one of them, and start from the stored colour.
  void colourDialogsOpenWithWhiteCustomColours() {
    PageSetupDialog dialog;
    dialog.setValues(SomeLayout());
    QStringList seen;
    const auto inspect = [&seen](const char* window) {
      return Step{QString::fromLatin1(window), [&seen, window](QWidget* w) {
                    int white = 0;
                    for (int i = 0; i < QColorDialog::customCount(); ++i) {
                      white += QColorDialog::customColor(i) == QColor(Qt::white) ? 1 : 0;
                    }
                    seen << QString("%1 %2 white, starts %3")
                                .arg(window)
                                .arg(white)
                                .arg(FromQColor(qobject_cast<QColorDialog*>(w)->currentColor()), 6, 16, QChar('0'));
                    // What a user adds to the custom colours in one opening.
                    QColorDialog::setCustomColor(3, QColor(Qt::red));
                    ConfirmStandardDialog(w);
                  }};
    };
    QColorDialog::setCustomColor(0, QColor(Qt::blue));  // left by another dialog of the program
    RunSteps(dialog, {Click(kPageSetup, "106"), inspect(PageSetupDialog::kLineColourDialogName),
                      Click(kPageSetup, "106"), inspect(PageSetupDialog::kLineColourDialogName),
                      Click(kPageSetup, "105"), Confirm(PageSetupDialog::kFontDialogName),
                      inspect(PageSetupDialog::kTextColourDialogName), Click(kPageSetup, "1")});
    QCOMPARE(seen, (QStringList{"line-colour 16 white, starts 008000", "line-colour 16 white, starts 008000",
                                "text-colour 16 white, starts 000080"}));
  }

  // Confirming the font dialog and the colour as they opened gives back the stored font byte for
  // byte, whatever it holds that a QFont does not.
  void sameFontConfirmedChangesNothing_data() {
    QTest::addColumn<LogFont>("font");
    QTest::newRow("default") << LogFont{};
    QTest::newRow("odd cell height") << OddFont(12);
    QTest::newRow("odd character height") << OddFont(-15);
    QTest::newRow("height 0") << OddFont(0);
    QTest::newRow("bold italic mono") << FontWith([](LogFont& f) {
      f.faceName.Set("DejaVu Sans Mono");
      f.weight = 700;
      f.italic = 1;
      f.underline = 1;
      f.strikeOut = 1;
      f.pitchAndFamily = 0x31;
    });
    QTest::newRow("face the system lacks") << FontWith([](LogFont& f) { f.faceName.Set("No Such Face 1234"); });
  }
  void sameFontConfirmedChangesNothing() {
    QFETCH(LogFont, font);
    PageLayout layout = SomeLayout();
    layout.printFont = font;
    layout.printTextColour = 0x01000080;  // a palette flag above the colour, kept when the colour is
    PageSetupDialog dialog;
    dialog.setValues(layout);
    RunSteps(dialog, {Click(kPageSetup, "105"), Confirm(PageSetupDialog::kFontDialogName),
                      Confirm(PageSetupDialog::kTextColourDialogName), Click(kPageSetup, "1")});
    QVERIFY(BytesOf(dialog.values().printFont) == BytesOf(font));
    QCOMPARE(dialog.values().printTextColour, ColourRef{0x01000080});
  }

  // The font dialog opens on the face that prints for the stored one (the stored default has no
  // file here), in the stored size and effects.
  void fontDialogOpensOnTheFaceThatPrints() {
    PageSetupDialog dialog;
    PageLayout layout = SomeLayout();
    layout.printFont.height = -14;
    layout.printFont.italic = 1;
    dialog.setValues(layout);
    QFont opened;
    RunSteps(dialog, {Click(kPageSetup, "105"),
                      {QString::fromLatin1(PageSetupDialog::kFontDialogName),
                       [&opened](QWidget* w) {
                         opened = qobject_cast<QFontDialog*>(w)->currentFont();
                         qobject_cast<QDialog*>(w)->reject();
                       }},
                      Click(kPageSetup, "2")});
    QCOMPARE(opened.family(), QFontInfo(ToQFont(layout.printFont)).family());
    QCOMPARE(opened.pointSize(), 14);
    QVERIFY(opened.italic());
  }

  // ---- The stored font and QFont ------------------------------------------------------------

  void storedFontAsQFont_data() {
    QTest::addColumn<LogFont>("font");
    QTest::addColumn<QString>("family");
    QTest::addColumn<double>("points");  // 0: smaller than the cell height 12, as the face makes it
    QTest::addColumn<int>("weight");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<bool>("underline");
    QTest::addColumn<bool>("strikeOut");
    QTest::addColumn<bool>("fixedPitch");
    QTest::newRow("default") << LogFont{} << "Times New Roman" << 0.0 << 400 << false << false << false << false;
    QTest::newRow("height 0 is 12") << FontWith([](LogFont& f) { f.height = 0; }) << "Times New Roman" << 0.0 << 400
                                    << false << false << false << false;
    QTest::newRow("character height") << FontWith([](LogFont& f) { f.height = -15; }) << "Times New Roman" << 15.0
                                      << 400 << false << false << false << false;
    QTest::newRow("effects") << FontWith([](LogFont& f) {
      f.height = -10;
      f.weight = 700;
      f.italic = 1;
      f.underline = 255;
      f.strikeOut = 1;
    }) << "Times New Roman" << 10.0 << 700 << true << true << true << false;
    QTest::newRow("fixed pitch, Windows-1252 name") << FontWith([](LogFont& f) {
      f.height = -9;
      f.weight = 300;
      f.pitchAndFamily = 0x31;
      f.faceName.Set("Caf\xE9 Mono");
    }) << QString::fromUtf8("Caf\u00e9 Mono") << 9.0 << 300 << false << false << false << true;
  }
  void storedFontAsQFont() {
    QFETCH(LogFont, font);
    QFETCH(QString, family);
    QFETCH(double, points);
    QFETCH(int, weight);
    QFETCH(bool, italic);
    QFETCH(bool, underline);
    QFETCH(bool, strikeOut);
    QFETCH(bool, fixedPitch);
    const QFont q = ToQFont(font);
    QCOMPARE(q.family(), family);
    if (points > 0) {
      QCOMPARE(q.pointSizeF(), points);
    } else {
      // A cell of 12 holds characters of about 10.5 points in a Times-like face.
      QVERIFY2(q.pointSizeF() > 9.5 && q.pointSizeF() < 11.5, qPrintable(QString::number(q.pointSizeF())));
    }
    QCOMPARE(q.weight(), weight);
    QCOMPARE(q.italic(), italic);
    QCOMPARE(q.underline(), underline);
    QCOMPARE(q.strikeOut(), strikeOut);
    QCOMPARE(q.fixedPitch(), fixedPitch);
  }

  // The stored default face has no file here; what stands in for it is a serif face.
  void theDefaultFaceResolvesToASerifFace() {
    const QFontInfo info(ToQFont(LogFont{}));
    QVERIFY2(info.family().contains("Serif") || info.family().contains("Times"), qPrintable(info.family()));
    QVERIFY(!info.family().contains("Sans"));
  }

  // A choice that differs from the offered font in one respect changes the matching field only.
  void chosenFontChangesOnlyWhatDiffers_data() {
    QTest::addColumn<LogFont>("stored");
    QTest::addColumn<QString>("change");
    QTest::addColumn<LogFont>("expected");
    const auto odd = [](const std::function<void(LogFont&)>& change) {
      LogFont f = OddFont(-15);
      change(f);
      return f;
    };
    QTest::newRow("bold") << OddFont(-15) << "bold" << odd([](LogFont& f) { f.weight = 700; });
    QTest::newRow("italic") << OddFont(-15) << "italic" << odd([](LogFont& f) { f.italic = 1; });
    QTest::newRow("underline, strike-out") << OddFont(-15) << "underline strike"
                                           << odd([](LogFont& f) { f.underline = f.strikeOut = 1; });
    QTest::newRow("character height") << OddFont(-15) << "size 20" << odd([](LogFont& f) { f.height = -20; });
    QTest::newRow("long face name") << OddFont(-15) << "face ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                    << odd([](LogFont& f) { f.faceName.Set("ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"); });
    QTest::newRow("Windows-1252 face") << OddFont(-15) << QString::fromUtf8("face Caf\u00e9 \u2713")
                                       << odd([](LogFont& f) { f.faceName.Set("Caf\xE9 ?"); });
    QTest::newRow("fixed-pitch face") << OddFont(-15) << "face DejaVu Sans Mono" << odd([](LogFont& f) {
      f.faceName.Set("DejaVu Sans Mono");
      f.pitchAndFamily = 0x11;  // fixed, still roman
    });
  }
  void chosenFontChangesOnlyWhatDiffers() {
    QFETCH(LogFont, stored);
    QFETCH(QString, change);
    QFETCH(LogFont, expected);
    const QFont offered = ToQFont(stored);
    QFont chosen = offered;
    if (change == "bold") chosen.setWeight(QFont::Bold);
    if (change == "italic") chosen.setItalic(true);
    if (change == "underline strike") {
      chosen.setUnderline(true);
      chosen.setStrikeOut(true);
    }
    if (change.startsWith("size ")) chosen.setPointSize(change.mid(5).toInt());
    if (change.startsWith("face ")) chosen.setFamily(change.mid(5));
    QVERIFY(BytesOf(WithChosenFont(stored, offered, chosen)) == BytesOf(expected));
  }

  // A cell height stays a cell height: a larger point size makes it larger, and the size the
  // dialog shows for it comes back to the same height.
  void cellHeightsFollowThePointSize() {
    const LogFont stored;  // cell height 12
    const QFont offered = ToQFont(stored);
    QFont chosen = offered;
    chosen.setPointSizeF(offered.pointSizeF() * 2);
    const LogFont doubled = WithChosenFont(stored, offered, chosen);
    QCOMPARE(int(doubled.height), 24);
    QCOMPARE(ToQFont(doubled).pointSizeF(), chosen.pointSizeF());
    // Everything but the height as stored.
    LogFont expected = stored;
    expected.height = 24;
    QVERIFY(BytesOf(doubled) == BytesOf(expected));
  }
};

}  // namespace quellaris

QTEST_MAIN(quellaris::PrintDialogsTest)
#include "print_dialogs_test.moc"
