// Print in the window: command 106 with scripted and real print dialogs, and the printed fonts.
#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/main_window.h"
#include "app/qt_interaction.h"
#include "app/scripted_interaction.h"
#include "app/window_ids.h"
#include "platform/qt_canvas.h"
#include "print/pdf_pages.h"
#include "support/temp_dir.h"

namespace quellaris {

using testing::ScriptedInteraction;
using testing::TempDir;

namespace {

// Remembers every text label 901 had when it was painted.
class PaintedTexts : public QObject {
 public:
  // The activity text is transient, so the label's final text cannot show what was on screen
  // during a print. Each paint adds an entry, repeats included.
  QStringList texts;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      if (auto* label = qobject_cast<QLabel*>(watched)) texts << label->text();
    }
    // Returning false passes the event on, so the label still paints itself.
    return false;
  }
};

// A window in a folder of its own with the two-sample experiment open, answering from a script.
struct PrintingWindow {
  // Members are destroyed in reverse order: the window goes before the script its options point
  // to, and the folder goes after both.
  TempDir dir;
  ScriptedInteraction script;
  std::unique_ptr<MainWindow> window;
  QPrinter printer{QPrinter::HighResolution};

  PrintingWindow() {
    ::setenv("QUELLARIS_INSTRUMENT_DIR", dir.File("instrument").c_str(), 1);
    QDir::setCurrent(QString::fromStdString(dir.path()));
    MainWindowOptions options;
    options.interaction = &script;
    window = std::make_unique<MainWindow>(options);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The answer has to be queued before the command that asks for it, since OnCommand opens the
    // file from the script.
    script.openAnswers.push_back(testing::Fixture("two_samples.qls"));
    window->OnCommand(kCommandOpen);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf()));
    // At 300 dpi one centimetre is 118.11 pixels, which the pixel offsets in the tests below rely
    // on.
    printer.setResolution(300);
    printer.setPageSize(QPageSize(QPageSize::A4));
    // Tests compare busyCalls as a whole list, so whatever opening the file recorded is dropped
    // here.
    script.busyCalls.clear();
  }
  // The destructor body runs before the members are destroyed, so the process has left the folder
  // by the time dir goes.
  ~PrintingWindow() { QDir::setCurrent(QDir::tempPath()); }
  std::string pdf() const { return dir.File("page.pdf"); }
  // The label is found by its object name, which is the decimal form of kFieldActivity.
  QLabel* activity() const { return window->findChild<QLabel*>(QString::number(kFieldActivity)); }
};

}  // namespace

// Qt Test runs each private slot as a test of its own. The printing tests build a fresh
// PrintingWindow, send kCommandPrint and inspect the script's records and the PDF; the last two
// call QtInteraction and ToQFont directly, without a main window.
class PrintWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void printPutsThePageOnTheChosenPrinter();
  void printWithSelectionPrintsTheCurveAlone();
  void aPrintThatCannotStartIsReported();
  void cancelledPrintDoesNothing();
  void printDialogOffersSelectionAndKeepsTheChoices();
  void printFontIsTheStoredFaceAtTheDeviceHeight();
};

void PrintWindowTest::printPutsThePageOnTheChosenPrinter() {
  if (!testing::HavePoppler()) QSKIP(testing::kNoPoppler);
  PrintingWindow w;
  PaintedTexts painted;
  // Installed before the command, because the text is already cleared again when OnCommand
  // returns.
  w.activity()->installEventFilter(&painted);
  w.script.printerAnswers.push_back(&w.printer);
  w.window->OnCommand(kCommandPrint);
  QVERIFY(w.script.shown.back() == "print");
  QCOMPARE(w.script.busyCalls, (std::vector<bool>{true, false}));
  QVERIFY2(painted.texts.contains("  Printing"), qPrintable(painted.texts.join('|')));
  QCOMPARE(w.activity()->text(), QString());

  // The printer's origin is the corner of its printable area, inside the page's margins.
  const QRect printable = w.printer.pageLayout().paintRectPixels(300);
  TempDir work;
  const auto page = testing::RasterisePdf(w.pdf(), 300, work.path());
  QVERIFY(page.has_value());
  // The frame runs from 2 to 18 cm across and 1 to 25 cm down: 2 * 118.11 gives 236, 18 gives
  // 2126, 1 gives 118 and 25 gives 2953. The header line is a twelfth of the height down, 118 +
  // 2835 / 12 = 354, and the middle line is at (118 + 2953) / 2 = 1535.
  const int L = printable.left() + 236;
  const int T = printable.top() + 118;
  const int R = printable.left() + 2126;
  const int B = printable.top() + 2953;
  QVERIFY(page->LineInColumn(L, T, B));
  QVERIFY(page->LineInColumn(R - 1, T, B));
  QVERIFY(page->LineInRow(T, L, R));
  QVERIFY(page->LineInRow(printable.top() + 354, L, R));
  QVERIFY(page->LineInRow(printable.top() + 1535, L, R));
  // Column 236 counted from the paper's edge must be blank; a frame placed without the margin
  // offset would have its left edge there.
  QCOMPARE(page->DarkInColumn(236, 0, page->height), 0);
  const std::string text = testing::PdfText(w.pdf(), work.path());
  QVERIFY2(text.find("Quellaris") != std::string::npos, text.c_str());
  QVERIFY2(text.find("File: two_samples.qls") != std::string::npos, text.c_str());
  QVERIFY(text.find("Name: Ferrocyanide") != std::string::npos);
}

void PrintWindowTest::printWithSelectionPrintsTheCurveAlone() {
  if (!testing::HavePoppler()) QSKIP(testing::kNoPoppler);
  PrintingWindow w;
  // The selection choice reaches the print command through the printer's own print range.
  w.printer.setPrintRange(QPrinter::Selection);
  w.script.printerAnswers.push_back(&w.printer);
  w.window->OnCommand(kCommandPrint);
  TempDir work;
  const auto page = testing::RasterisePdf(w.pdf(), 300, work.path());
  QVERIFY(page.has_value());
  const QRect printable = w.printer.pageLayout().paintRectPixels(300);
  // No frame, no title, no text; the two samples' short line at the band's left edge.
  QCOMPARE(page->DarkInRow(printable.top() + 118, 0, page->width), 0);
  QCOMPARE(page->DarkInRow(printable.top() + 354, 0, page->width), 0);
  QCOMPARE(testing::PdfText(w.pdf(), work.path()).find("Quellaris"), std::string::npos);
  // Blank rows alone would also pass on an empty page, so some ink is required somewhere.
  int dark = 0;
  for (int y = 0; y < page->height; ++y) dark += page->DarkInRow(y, 0, page->width);
  QVERIFY(dark > 0);
}

void PrintWindowTest::aPrintThatCannotStartIsReported() {
  PrintingWindow w;
  // The parent folder does not exist, so the output file cannot be created. Busy state and
  // activity text must still be put back after the failure.
  const std::string unwritable = w.dir.File("no such folder/page.pdf");
  w.printer.setOutputFileName(QString::fromStdString(unwritable));
  w.script.printerAnswers.push_back(&w.printer);
  w.window->OnCommand(kCommandPrint);
  QCOMPARE(QString::fromStdString(w.script.shown.back()), QString::fromStdString("print failure " + unwritable));
  QCOMPARE(w.activity()->text(), QString());
  QCOMPARE(w.script.busyCalls, (std::vector<bool>{true, false}));
}

void PrintWindowTest::cancelledPrintDoesNothing() {
  PrintingWindow w;
  // With no printer answer queued the script acts as a cancelled dialog. The marker text would be
  // lost if the command set the label and cleared it again, so it shows the label was never
  // touched.
  w.activity()->setText("before");
  w.window->OnCommand(kCommandPrint);
  QVERIFY(w.script.shown.back() == "print");
  QVERIFY(w.script.busyCalls.empty());
  QCOMPARE(w.activity()->text(), QString("before"));
  QVERIFY(!std::filesystem::exists(w.pdf()));
  QVERIFY(!w.window->workspace().modified());
}

void PrintWindowTest::printDialogOffersSelectionAndKeepsTheChoices() {
  QWidget owner;
  QtInteraction interaction(&owner);
  QPrinter* printers[2] = {nullptr, nullptr};
  QAbstractPrintDialog::PrintRange offered[2] = {};
  // Both flags start opposite to the expected result, so a dialog that never appeared fails the
  // checks.
  bool selectionOffered = false;
  bool pagesOffered = true;
  for (int round = 0; round < 2; ++round) {
    // ChoosePrinter blocks while its dialog is open, so the timer is set first and fires inside
    // the dialog's event loop.
    QTimer::singleShot(0, [&, round] {
      auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      selectionOffered = dialog->testOption(QAbstractPrintDialog::PrintSelection);
      pagesOffered = dialog->testOption(QAbstractPrintDialog::PrintPageRange);
      // Read before the click, so the second round shows what was kept from the first.
      offered[round] = dialog->printRange();
      // The first time, the user chooses Selection.
      if (round == 0) {
        if (auto* selection = dialog->findChild<QRadioButton*>("printSelection")) selection->click();
      }
      dialog->accept();
    });
    printers[round] = interaction.ChoosePrinter();
  }
  QVERIFY(printers[0] != nullptr);
  QCOMPARE(printers[1], printers[0]);
  QVERIFY(selectionOffered);
  QVERIFY(!pagesOffered);
  QCOMPARE(offered[0], QAbstractPrintDialog::AllPages);
  QCOMPARE(printers[0]->printRange(), QPrinter::Selection);
  QCOMPARE(offered[1], QAbstractPrintDialog::Selection);

  // Cancelled: nothing to print on.
  QTimer::singleShot(0, [] {
    if (QWidget* dialog = QApplication::activeModalWidget()) qobject_cast<QDialog*>(dialog)->reject();
  });
  QCOMPARE(interaction.ChoosePrinter(), static_cast<QPrinter*>(nullptr));
}

void PrintWindowTest::printFontIsTheStoredFaceAtTheDeviceHeight() {
  if (!QFontDatabase::families().contains("Liberation Serif")) QSKIP("fonts-liberation is missing");
  CanvasFont font;
  font.faceName = "Times New Roman";
  font.height = 36;
  const QFont cell = ToQFont(font, QFont());
  QCOMPARE(QFontInfo(cell).family(), QString("Liberation Serif"));
  // A cell height: ascent and descent together make it.
  QVERIFY2(std::abs(QFontMetrics(cell).height() - 36) <= 1, qPrintable(QString::number(QFontMetrics(cell).height())));
  // A negative height gives the character size instead of the cell height, so -30 becomes a pixel
  // size of exactly 30.
  font.height = -30;
  font.weight = 700;
  font.italic = true;
  font.underline = true;
  font.strikeOut = true;
  const QFont characters = ToQFont(font, QFont());
  QCOMPARE(characters.pixelSize(), 30);
  QCOMPARE(characters.weight(), QFont::Bold);
  QVERIFY(characters.italic() && characters.underline() && characters.strikeOut());
  // No face named: one of its family (3: modern, fixed pitch), at the base's size for height 0.
  CanvasFont plain;
  plain.pitchAndFamily = 0x31;
  QFont base;
  base.setPixelSize(17);
  const QFont fixed = ToQFont(plain, base);
  QCOMPARE(fixed.pixelSize(), 17);
  QVERIFY(QFontInfo(fixed).fixedPitch());
}

}  // namespace quellaris

QTEST_MAIN(quellaris::PrintWindowTest)
#include "print_window_test.moc"
