// Print in the window: command 106 with scripted and real print dialogs, and the printed fonts.
#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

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

// Where the frame is on a rasterised page and how wide its lines are, in the raster's pixels: the
// outermost columns and rows that are dark over more than half the page.
struct FrameOnPage {
  int left = -1, top = -1, right = -1, bottom = -1;
  int leftWidth = 0, topWidth = 0;
};

FrameOnPage FindFrame(const testing::GreyPage& page) {
  FrameOnPage f;
  const auto column = [&](int x) { return page.DarkInColumn(x, 0, page.height) * 2 > page.height; };
  const auto row = [&](int y) { return page.DarkInRow(y, 0, page.width) * 2 > page.width; };
  for (int x = 0; x < page.width; ++x) {
    if (!column(x)) continue;
    if (f.left < 0) f.left = x;
    f.right = x;
  }
  for (int y = 0; y < page.height; ++y) {
    if (!row(y)) continue;
    if (f.top < 0) f.top = y;
    f.bottom = y;
  }
  for (int x = f.left; x >= 0 && column(x); ++x) ++f.leftWidth;
  for (int y = f.top; y >= 0 && row(y); ++y) ++f.topWidth;
  return f;
}

// The dark runs down column x between rows from .. to - 1: (first row, length) of each.
std::vector<std::pair<int, int>> DarkRuns(const testing::GreyPage& page, int x, int from, int to) {
  std::vector<std::pair<int, int>> runs;
  for (int y = from; y < to; ++y) {
    if (!page.dark(x, y)) continue;
    if (!runs.empty() && runs.back().first + runs.back().second == y) {
      ++runs.back().second;
    } else {
      runs.emplace_back(y, 1);
    }
  }
  return runs;
}

}  // namespace

class PrintWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void printPutsThePageOnTheChosenPrinter();
  void printWithSelectionPrintsTheCurveAlone();
  void aPrintThatCannotStartIsReported();
  void cancelledPrintDoesNothing();
  void printDialogOffersSelectionAndKeepsTheChoices();
  void printFontIsTheStoredFaceAtTheDeviceHeight();
  void windowPrintsThePageTheCommandPrints();
  void printToFileOffersTheExperimentsName();
  void printDialogOffersTheFileUntilTheUserNamesAnother();
};

// The window's print on the printer as the print dialog hands it over (high resolution, the
// printer's margins) and `quellaris print` with the same page setup: the same frame, the same
// curve, within a pixel, in lines at least 0.2 mm wide.
void PrintWindowTest::windowPrintsThePageTheCommandPrints() {
  if (!testing::HavePoppler()) QSKIP(testing::kNoPoppler);
  PrintingWindow w;
  PointCollection flat;
  for (int k = 0; k <= 80; ++k) flat.Insert({*Real48::FromValue(k * 1.0L), *Real48::FromValue(0.5e-6L)});
  w.window->SetMeasuredData(std::move(flat));
  const std::string experiment = w.dir.File("flat.qls");
  w.script.saveAnswers.push_back(SaveChoice{experiment, kExperimentFileType});
  w.window->OnCommand(kCommandSaveAs);
  w.window->OnCommand(kCommandConfigWrite);
  QVERIFY(std::filesystem::exists(experiment));

  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setPageSize(QPageSize(QPageSize::A4));
  printer.setOutputFileName(QString::fromStdString(w.dir.File("window.pdf")));
  w.script.printerAnswers.push_back(&printer);
  w.window->OnCommand(kCommandPrint);
  const std::string command = std::string(QUELLARIS_BINARY) + " print --settings " + w.dir.File("quellari.ini") + " " +
                              experiment + " " + w.dir.File("command.pdf");
  QCOMPARE(std::system(command.c_str()), 0);

  TempDir work;
  const auto byWindow = testing::RasterisePdf(w.dir.File("window.pdf"), 300, work.path());
  QVERIFY(byWindow.has_value());
  TempDir work2;
  const auto byCommand = testing::RasterisePdf(w.dir.File("command.pdf"), 300, work2.path());
  QVERIFY(byCommand.has_value());
  const FrameOnPage a = FindFrame(*byWindow);
  const FrameOnPage b = FindFrame(*byCommand);
  const QString frames = QStringLiteral("window (%1,%2 %3,%4) command (%5,%6 %7,%8)")
                             .arg(a.left).arg(a.top).arg(a.right).arg(a.bottom)
                             .arg(b.left).arg(b.top).arg(b.right).arg(b.bottom);
  // The default layout: 2 cm from the left and 1 cm from the top of the paper, at 300 dpi.
  QVERIFY2(std::abs(b.left - 236) <= 1 && std::abs(b.top - 118) <= 1, qPrintable(frames));
  for (const auto& [x, y] : {std::pair{a.left, b.left}, {a.top, b.top}, {a.right, b.right}, {a.bottom, b.bottom}}) {
    QVERIFY2(std::abs(x - y) <= 1, qPrintable(frames));
  }
  for (const FrameOnPage& f : {a, b}) {
    QVERIFY2(f.leftWidth >= 2 && f.topWidth >= 2,
             qPrintable(QStringLiteral("frame lines %1 and %2 px wide").arg(f.leftWidth).arg(f.topWidth)));
  }
  // Down the middle of the graph band, away from the ticks: the zero line and the curve.
  const int x = (b.left + b.right) / 2 + 40;
  const int from = (b.top + b.bottom) / 2 + 20;
  const auto runsA = DarkRuns(*byWindow, x, from, b.bottom - 20);
  const auto runsB = DarkRuns(*byCommand, x, from, b.bottom - 20);
  QCOMPARE(runsA.size(), std::size_t{2});
  QCOMPARE(runsB.size(), runsA.size());
  for (std::size_t i = 0; i < runsA.size(); ++i) {
    QVERIFY2(std::abs(runsA[i].first - runsB[i].first) <= 1, qPrintable(QString::number(runsA[i].first)));
    QVERIFY2(runsA[i].second >= 2 && runsB[i].second >= 2,
             qPrintable(QStringLiteral("%1 and %2 px").arg(runsA[i].second).arg(runsB[i].second)));
  }
}

// The file a print to file offers: beside the experiment, under its name; the start directory
// for an experiment without a name.
void PrintWindowTest::printToFileOffersTheExperimentsName() {
  PrintingWindow w;
  w.window->OnCommand(kCommandPrint);
  QCOMPARE(QString::fromStdString(w.script.printFiles.back()),
           QFileInfo(QString::fromStdString(testing::Fixture("two_samples.pdf"))).absoluteFilePath());
  w.window->OnCommand(kCommandNew);
  w.window->OnCommand(kCommandPrint);
  QCOMPARE(QString::fromStdString(w.script.printFiles.back()),
           QDir(QString::fromStdString(w.dir.path())).absoluteFilePath("Quellaris.pdf"));
}

// The real print dialog shows the offered file; a file the user named stays, later offers or not.
void PrintWindowTest::printDialogOffersTheFileUntilTheUserNamesAnother() {
  TempDir dir;
  QWidget owner;
  QtInteraction interaction(&owner);
  const auto round = [&](const std::string& offered, const QString& typed) {
    QString shown;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      if (auto* name = dialog->findChild<QLineEdit*>("filename")) {
        shown = name->text();
        if (!typed.isEmpty()) name->setText(typed);
      }
      dialog->accept();
    });
    QPrinter* printer = interaction.ChoosePrinter(offered);
    return std::pair{shown, printer != nullptr ? printer->outputFileName() : QString()};
  };
  const QString first = QString::fromStdString(dir.File("exp.pdf"));
  const QString second = QString::fromStdString(dir.File("other.pdf"));
  QCOMPARE(round(dir.File("exp.pdf"), {}), std::pair(first, first));
  QCOMPARE(round(dir.File("other.pdf"), {}), std::pair(second, second));
  const QString mine = QString::fromStdString(dir.File("mine.pdf"));
  QCOMPARE(round(dir.File("other.pdf"), mine), std::pair(second, mine));
  QCOMPARE(round(dir.File("exp.pdf"), {}), std::pair(mine, mine));
}

void PrintWindowTest::printPutsThePageOnTheChosenPrinter() {
  if (!testing::HavePoppler()) QSKIP(testing::kNoPoppler);
  PrintingWindow w;
  PaintedTexts painted;
  w.activity()->installEventFilter(&painted);
  QVERIFY(w.printer.pageLayout().paintRectPixels(300).left() > 0);  // the printer has margins
  w.script.printerAnswers.push_back(&w.printer);
  w.window->OnCommand(kCommandPrint);
  QVERIFY(w.script.shown.back() == "print");
  QCOMPARE(w.script.busyCalls, (std::vector<bool>{true, false}));
  QVERIFY2(painted.texts.contains("  Printing"), qPrintable(painted.texts.join('|')));
  QCOMPARE(w.activity()->text(), QString());

  // The layout's margins count from the paper's corner, whatever margins the printer has.
  TempDir work;
  const auto page = testing::RasterisePdf(w.pdf(), 300, work.path());
  QVERIFY(page.has_value());
  const int L = 236;
  const int T = 118;
  const int R = 2126;
  const int B = 2953;
  QVERIFY(page->LineInColumn(L, T, B));
  QVERIFY(page->LineInColumn(R - 1, T, B));
  QVERIFY(page->LineInRow(T, L, R));
  QVERIFY(page->LineInRow(354, L, R));
  QVERIFY(page->LineInRow(1535, L, R));
  const std::string text = testing::PdfText(w.pdf(), work.path());
  QVERIFY2(text.find("Quellaris") != std::string::npos, text.c_str());
  QVERIFY2(text.find("File: two_samples.qls") != std::string::npos, text.c_str());
  QVERIFY(text.find("Name: Ferrocyanide") != std::string::npos);
}

void PrintWindowTest::printWithSelectionPrintsTheCurveAlone() {
  if (!testing::HavePoppler()) QSKIP(testing::kNoPoppler);
  PrintingWindow w;
  w.printer.setPrintRange(QPrinter::Selection);
  w.script.printerAnswers.push_back(&w.printer);
  w.window->OnCommand(kCommandPrint);
  TempDir work;
  const auto page = testing::RasterisePdf(w.pdf(), 300, work.path());
  QVERIFY(page.has_value());
  // No frame, no title, no text; the two samples' short line at the band's left edge.
  QCOMPARE(page->DarkInRow(118, 0, page->width), 0);
  QCOMPARE(page->DarkInRow(354, 0, page->width), 0);
  QCOMPARE(testing::PdfText(w.pdf(), work.path()).find("Quellaris"), std::string::npos);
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
  bool selectionOffered = false;
  bool pagesOffered = true;
  for (int round = 0; round < 2; ++round) {
    QTimer::singleShot(0, [&, round] {
      auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      selectionOffered = dialog->testOption(QAbstractPrintDialog::PrintSelection);
      pagesOffered = dialog->testOption(QAbstractPrintDialog::PrintPageRange);
      offered[round] = dialog->printRange();
      // The first time, the user chooses Selection.
      if (round == 0) {
        if (auto* selection = dialog->findChild<QRadioButton*>("printSelection")) selection->click();
      }
      dialog->accept();
    });
    printers[round] = interaction.ChoosePrinter({});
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
  QCOMPARE(interaction.ChoosePrinter({}), static_cast<QPrinter*>(nullptr));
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
