/*
 * Drives the analysis dialog and the main window's analysis commands through real Qt widgets. The
 * first tests build the dialog alone on synthetic Cottrell samples, work its fields with key
 * strokes and mouse events, and read the results text back. The later ones open a main window on
 * an experiment file in a temporary folder, where a script answers the dialogs: it applies queued
 * edits and records what was shown. Curves and shading are checked by pixel colour, so those
 * checks rely on a colour appearing nowhere else in the image.
 */
#include "app/analysis_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>

#include "analysis/analysis_constants_file.h"
#include "app/analysis_plot.h"
#include "app/main_window.h"
#include "app/window_ids.h"
#include "graph/graph_painter.h"
#include "platform/client_area.h"
#include "scripted_interaction.h"
#include "support/cottrell_experiment.h"
#include "support/temp_dir.h"

namespace quellaris {

using testing::ScriptedInteraction;
using testing::TempDir;

namespace {

// The name must be the object name of a QLineEdit in the dialog: findChild gives null for an
// unknown one, and the result is used at once.
QString Text(const AnalysisDialog& dialog, const char* name) {
  return dialog.findChild<QLineEdit*>(QString::fromLatin1(name))->text();
}
// Clears the field first, because key clicks add to the text already there. The keys pass through
// the widget as a user's would, so the dialog reacts without a button being pressed.
void Type(AnalysisDialog& dialog, const char* name, const QString& text) {
  QLineEdit* field = dialog.findChild<QLineEdit*>(QString::fromLatin1(name));
  field->clear();
  QTest::keyClicks(field, text);
}
QString Results(const AnalysisDialog& dialog) {
  return dialog.findChild<QPlainTextEdit*>(QString::fromLatin1(kAnalysisResults))->toPlainText();
}

// The left button as a user moves it: pressed, held while moving, let go.
void Mouse(QWidget* widget, QEvent::Type type, double x, double y) {
  const QPointF at(x, y);
  // Qt tells the button that caused an event from the buttons held during it. A move is caused by
  // none but has the left one held; a release is caused by the left one, which is then no longer
  // held.
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, at, widget->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                    Qt::NoModifier);
  // sendEvent handles the event before it returns and does not take ownership, so the event may
  // live on the stack and the dialog can be checked straight afterwards.
  QApplication::sendEvent(widget, &event);
}

int Count(const QImage& image, QRgb colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    // The mask drops the alpha byte, so an opaque pixel 0xFF112233 matches a colour given as
    // 0x112233.
    for (int x = 0; x < image.width(); ++x) n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF) ? 1 : 0;
  }
  return n;
}

// A CanvasColour holds red in its lowest byte, the reverse of QRgb: 0x332211 becomes red 0x11,
// green 0x22, blue 0x33.
QRgb RgbOf(CanvasColour colour) { return qRgb(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF); }

}  // namespace

// Qt Test runs the private slots as tests; the one ending in _data is not a test itself but
// supplies the rows for the slot of the same name without the ending.
class AnalysisDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void valuesRoundTrip_data();
  void valuesRoundTrip();
  void dragSetsTheWindowInTime();
  void typedWindowUpdatesTheResults();
  void tooSmallAWindowIsRefused();
  void copyPutsTheReportOnTheClipboard();
  void menuNeedsSamples();
  void constantsKeptBetweenSessions();
  void fitDrawnOnTheGraph();

 private:
  // Samples 10 ms apart, the first at 0.01 s and the last at 10 s. With none at t = 0, every
  // sample has a place on the t^-1/2 axis.
  const std::vector<DataPoint> points_ = testing::CottrellSamples(1000, 0.01);
};

void AnalysisDialogTest::valuesRoundTrip_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<bool>("fit");
  // The fit is switched on for Cottrell alone, the analysis that has a curve to draw on the graph.
  QTest::newRow("cottrell fit") << static_cast<int>(AnalysisKind::Cottrell) << true;
  QTest::newRow("cottrell") << static_cast<int>(AnalysisKind::Cottrell) << false;
  QTest::newRow("anson") << static_cast<int>(AnalysisKind::Anson) << false;
  QTest::newRow("charge") << static_cast<int>(AnalysisKind::Charge) << false;
  QTest::newRow("steady") << static_cast<int>(AnalysisKind::Steady) << false;
}

void AnalysisDialogTest::valuesRoundTrip() {
  QFETCH(int, kind);
  QFETCH(bool, fit);
  AnalysisDialogValues v;
  v.request.kind = static_cast<AnalysisKind>(kind);
  v.request.from = 0.125;
  v.request.to = 7.5;
  v.request.cell.electrons = 2;
  // This needs 17 significant digits to come back unchanged. A field that kept six would return
  // 0.0706858 and fail the exact comparison below.
  v.request.cell.areaCm2 = 0.070685834705770348;
  v.request.cell.molPerL = 1e-3;
  v.request.cell.radiusCm = 5e-4;
  v.request.cell.doubleLayerC = 2.5e-8;
  v.fitOnGraph = fit;
  AnalysisDialog dialog(nullptr, points_);
  dialog.setValues(v);
  const AnalysisDialogValues back = dialog.values();
  QCOMPARE(back.request.kind, v.request.kind);
  QCOMPARE(back.request.from, v.request.from);
  QCOMPARE(back.request.to, v.request.to);
  QCOMPARE(back.request.cell.electrons, v.request.cell.electrons);
  QCOMPARE(back.request.cell.areaCm2, v.request.cell.areaCm2);
  QCOMPARE(back.request.cell.molPerL, v.request.cell.molPerL);
  QCOMPARE(back.request.cell.radiusCm, v.request.cell.radiusCm);
  QCOMPARE(back.request.cell.doubleLayerC, v.request.cell.doubleLayerC);
  QCOMPARE(back.fitOnGraph, fit);
  // The window set is the one analysed.
  QVERIFY2(Results(dialog).startsWith("window: 0.125 s to 7.5 s"), qPrintable(Results(dialog)));
}

void AnalysisDialogTest::dragSetsTheWindowInTime() {
  AnalysisDialog dialog(nullptr, points_);
  dialog.show();
  // The plot's width and height go into the frame below, so the layout must have settled before
  // they are read.
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  auto* plot = dialog.findChild<AnalysisPlot*>(QString::fromLatin1(kAnalysisPlot));
  QVERIFY(plot);
  const PlotFrame frame =
      AnalysisPlotFrame(TransformedSeries(AnalysisKind::Cottrell, points_), plot->width(), plot->height());
  // From t^-1/2 = 4 (t = 1/16 s) leftwards to t^-1/2 = 1 (t = 1 s): the drag's start is the
  // window's end.
  const double start = std::round(frame.Column(4));
  const double middle = std::round(frame.Column(2));
  const double end = std::round(frame.Column(1));
  const double row = (frame.top + frame.bottom) / 2.0;
  // Undoes x = t^-1/2: the column at x = 2 stands for 1/4 s. It is given the rounded columns, so
  // the expected times are those of the pixels the mouse really hits, not of the ideal positions.
  const auto timeAt = [&](double column) { return 1 / std::pow(frame.XAtColumn(column), 2); };

  Mouse(plot, QEvent::MouseButtonPress, start, row);
  Mouse(plot, QEvent::MouseMove, middle, row);
  // The fields and the results follow while the button is still down.
  QVERIFY(std::fabs(Text(dialog, kAnalysisFromField).toDouble() - timeAt(start)) < 1e-3 * timeAt(start));
  // Dragged times are written with four significant digits, which is off by at most 5e-4 of the
  // value, so a tolerance of 1e-3 leaves room for the rounding.
  QVERIFY(std::fabs(Text(dialog, kAnalysisToField).toDouble() - timeAt(middle)) < 1e-3 * timeAt(middle));
  QVERIFY2(Results(dialog).contains("window: " + Text(dialog, kAnalysisFromField) + " s to " +
                                    Text(dialog, kAnalysisToField) + " s"),
           qPrintable(Results(dialog)));
  Mouse(plot, QEvent::MouseMove, end, row);
  Mouse(plot, QEvent::MouseButtonRelease, end, row);
  const double from = Text(dialog, kAnalysisFromField).toDouble();
  const double to = Text(dialog, kAnalysisToField).toDouble();
  QVERIFY2(std::fabs(from - timeAt(start)) < 1e-3 * timeAt(start), qPrintable(Text(dialog, kAnalysisFromField)));
  QVERIFY2(std::fabs(to - timeAt(end)) < 1e-3 * timeAt(end), qPrintable(Text(dialog, kAnalysisToField)));
  // An absolute check against 1/16 s and 1 s, since the comparisons above go through the same
  // frame as the dialog. It is loose because rounding to whole columns shifts the times.
  QVERIFY(std::fabs(from - 0.0625) < 0.01 && std::fabs(to - 1) < 0.1);
  // Exact, because values() has to give the number that the field's text reads as.
  QCOMPARE(dialog.values().request.from, std::optional<double>(from));

  // The plot shades the window between the drag's columns and draws the fitted line there.
  const QImage& image = plot->image();
  // The drag ran leftwards, so start is the right edge of the window: the middle is shaded, and
  // eight columns to the right of start the background is still white. The row just under the
  // frame's top is meant to miss the curve.
  QCOMPARE(image.pixel(static_cast<int>((start + end) / 2), frame.top + 3), kPlotWindowShade);
  QCOMPARE(image.pixel(static_cast<int>(start + 8), frame.top + 3), QRgb(0xFFFFFFFF));
  QVERIFY(Count(image, kPlotLineColour) > 20);
  QVERIFY(Count(image, kPlotFaintSampleColour) > 20);
}

void AnalysisDialogTest::typedWindowUpdatesTheResults() {
  AnalysisDialog dialog(nullptr, points_);
  Type(dialog, kAnalysisFromField, "0.5");
  Type(dialog, kAnalysisToField, "5");
  // At 10 ms, 0.5 s to 5 s with both ends included is 451 samples.
  QVERIFY2(Results(dialog).startsWith("window: 0.5 s to 5 s, 451 samples"), qPrintable(Results(dialog)));
  QVERIFY(Results(dialog).contains(QString::fromUtf8("a: 1.0608")));
  // The slope alone cannot give D; it also takes the electrons, the area and the concentration
  // typed next.
  QVERIFY(!Results(dialog).contains("D:"));
  // With n, A and C the diffusion coefficient joins, with its unit and half-width.
  Type(dialog, kAnalysisElectronsField, "1");
  Type(dialog, kAnalysisAreaField, "0.070686");
  Type(dialog, kAnalysisConcentrationField, "0.001");
  QVERIFY2(Results(dialog).contains(QRegularExpression(QString::fromUtf8("D: 7\\.60\\d*e-06 cm2/s \u00b1 "))),
           qPrintable(Results(dialog)));
  // A field that does not read says so instead of a number.
  Type(dialog, kAnalysisAreaField, "0,07");
  // Compared as a whole, so nothing of the earlier report may remain beside the message. The
  // decimal comma is refused, not read as 0.
  QCOMPARE(Results(dialog), QStringLiteral("A: not a number\n"));
  // Zero does read as a number, but D is found by dividing by the area, so it needs a message of
  // its own.
  Type(dialog, kAnalysisAreaField, "0");
  QCOMPARE(Results(dialog), QStringLiteral("A: must be more than 0\n"));
}

void AnalysisDialogTest::tooSmallAWindowIsRefused() {
  AnalysisDialog dialog(nullptr, points_);
  Type(dialog, kAnalysisFromField, "1");
  // Only the samples at 1.00 and 1.01 s lie in this window, one short of the three a fit needs.
  Type(dialog, kAnalysisToField, "1.015");
  QVERIFY2(Results(dialog).startsWith("Not computed: fewer than three samples"), qPrintable(Results(dialog)));
  QVERIFY(!Results(dialog).contains("a:"));
  // With no report there is nothing to copy, so the button must be off.
  QVERIFY(!dialog.findChild<QPushButton*>(QString::fromLatin1(kAnalysisCopyButton))->isEnabled());
}

void AnalysisDialogTest::copyPutsTheReportOnTheClipboard() {
  AnalysisDialog dialog(nullptr, points_);
  Type(dialog, kAnalysisFromField, "0.25");
  // Known text goes in first, so that a click that does nothing cannot pass on what an earlier
  // program or test left there.
  QApplication::clipboard()->setText(QStringLiteral("before"));
  QTest::mouseClick(dialog.findChild<QPushButton*>(QString::fromLatin1(kAnalysisCopyButton)), Qt::LeftButton);
  // The To field was left alone, which has to mean the same as no upper bound.
  const auto report = Analyze(points_, {AnalysisKind::Cottrell, 0.25, std::nullopt, {}});
  QVERIFY(report);
  QCOMPARE(QApplication::clipboard()->text(), QString::fromStdString(ReportText(*report)));
}

namespace {

// A window on the simulated instrument in a folder of its own, its dialogs answered by a script,
// its analysis constants kept in `constants`.
struct Window {
  // Declared before the window, which is given a pointer to it: members are destroyed in reverse
  // order, so the script outlives the window.
  ScriptedInteraction script;
  std::unique_ptr<MainWindow> window;
  Window(const TempDir& dir, const std::string& constants) {
    ::setenv("QUELLARIS_INSTRUMENT_DIR", dir.File("instrument").c_str(), 1);
    // The working directory, like the environment variable, belongs to the whole process and is
    // set before the window is built. Two of these objects should therefore not be alive at once.
    QDir::setCurrent(QString::fromStdString(dir.path()));
    MainWindowOptions options;
    options.interaction = &script;
    options.analysisConstantsFile = constants;
    window = std::make_unique<MainWindow>(options);
    window->show();
  }
  // Leaves the test's folder while it still exists: the caller declares its TempDir before this
  // object, so the folder's object is destroyed later.
  ~Window() { QDir::setCurrent(QDir::tempPath()); }
  // A menu action carries its command number, in decimal, as its object name; the result is null
  // when there is none.
  QAction* Item(int command) const { return window->findChild<QAction*>(QString::number(command)); }
};

}  // namespace

void AnalysisDialogTest::menuNeedsSamples() {
  TempDir dir;
  Window w(dir, dir.File("analysis.ini"));
  for (int command : {kCommandAnalysisCottrell, kCommandAnalysisAnson, kCommandAnalysisCharge, kCommandAnalysisSteady}) {
    QVERIFY(w.Item(command));
    QVERIFY(!w.Item(command)->isEnabled());
  }
  // Sent directly, past the disabled menu item: the command itself must also refuse to open a
  // dialog without samples.
  w.window->OnCommand(kCommandAnalysisCottrell);
  QVERIFY(w.script.shown.empty());
  const std::string file = dir.File("cottrell.qls");
  QVERIFY(testing::WriteCottrellExperiment(file));
  w.window->OpenExperimentFile(file);
  QVERIFY(w.Item(kCommandAnalysisSteady)->isEnabled());
  w.window->OnCommand(kCommandAnalysisSteady);
  QCOMPARE(w.script.shown, std::vector<std::string>{"analysis steady"});
}

void AnalysisDialogTest::constantsKeptBetweenSessions() {
  TempDir dir;
  const std::string constants = dir.File("config/quellaris/analysis.ini");
  const std::string file = dir.File("cottrell.qls");
  QVERIFY(testing::WriteCottrellExperiment(file));
  {
    // The block destroys this window before the next one is made, so what the second window knows
    // can only have come from the constants file.
    Window w(dir, constants);
    w.window->OpenExperimentFile(file);
    // One edit is queued and used up by the first dialog. The second dialog then runs unedited,
    // and lastAnalysis shows the values it opened with.
    w.script.analysisEdits.push_back([](AnalysisDialogValues& v) {
      v.request.cell.electrons = 2;
      v.request.cell.areaCm2 = 0.0314;
      v.request.from = 0.5;
    });
    w.window->OnCommand(kCommandAnalysisCottrell);
    // Kept for the session: the next dialog opens with them and the window.
    w.window->OnCommand(kCommandAnalysisCottrell);
    QCOMPARE(w.script.lastAnalysis.request.cell.areaCm2, std::optional<double>(0.0314));
    QCOMPARE(w.script.lastAnalysis.request.from, std::optional<double>(0.5));
    // Another analysis starts with its own default window but the same constants.
    w.window->OnCommand(kCommandAnalysisAnson);
    QCOMPARE(w.script.lastAnalysis.request.from, std::nullopt);
    QCOMPARE(w.script.lastAnalysis.request.cell.electrons, std::optional<double>(2));
  }
  QVERIFY(std::filesystem::exists(constants));
  {
    Window w(dir, constants);
    w.window->OpenExperimentFile(file);
    w.window->OnCommand(kCommandAnalysisCottrell);
    QCOMPARE(w.script.lastAnalysis.request.cell.electrons, std::optional<double>(2));
    QCOMPARE(w.script.lastAnalysis.request.cell.areaCm2, std::optional<double>(0.0314));
    // A constant that was never entered has to come back empty, not as 0.
    QCOMPARE(w.script.lastAnalysis.request.cell.molPerL, std::nullopt);
  }
  // A damaged file is ignored: the constants start empty.
  std::ofstream(constants) << "electrons=two\n";
  {
    // The stream above was a temporary that replaced the old contents and closed at the end of its
    // statement, so this window finds the complete damaged file. "two" is no number.
    Window w(dir, constants);
    w.window->OpenExperimentFile(file);
    w.window->OnCommand(kCommandAnalysisCottrell);
    QCOMPARE(w.script.lastAnalysis.request.cell.electrons, std::nullopt);
    QCOMPARE(w.script.lastAnalysis.request.cell.areaCm2, std::nullopt);
  }
}

void AnalysisDialogTest::fitDrawnOnTheGraph() {
  TempDir dir;
  Window w(dir, dir.File("analysis.ini"));
  const std::string file = dir.File("cottrell.qls");
  QVERIFY(testing::WriteCottrellExperiment(file));
  w.window->OpenExperimentFile(file);
  // Held by reference, so the counts below see what has been drawn since, not a copy from before
  // the fit.
  const QImage& buffer = w.window->findChild<ClientArea*>()->buffer();
  // Shows that the graph itself does not use the overlay's colour; the later counts depend on
  // that.
  QCOMPARE(Count(buffer, RgbOf(kOverlayColour)), 0);
  w.script.analysisEdits.push_back([](AnalysisDialogValues& v) {
    v.request.from = 1;
    v.fitOnGraph = true;
  });
  w.window->OnCommand(kCommandAnalysisCottrell);
  QVERIFY(Count(buffer, RgbOf(kOverlayColour)) > 200);
  // It stays while another analysis is looked at, and the Cottrell dialog opens with it on.
  w.window->OnCommand(kCommandAnalysisCharge);
  QVERIFY(Count(buffer, RgbOf(kOverlayColour)) > 200);
  w.window->OnCommand(kCommandAnalysisCottrell);
  QVERIFY(w.script.lastAnalysis.fitOnGraph);
  // Turned off, or the experiment changes: gone.
  w.script.analysisEdits.push_back([](AnalysisDialogValues& v) { v.fitOnGraph = false; });
  w.window->OnCommand(kCommandAnalysisCottrell);
  QCOMPARE(Count(buffer, RgbOf(kOverlayColour)), 0);
  // The fit is switched on again so that opening the experiment has something to remove. Even the
  // same file, opened again, counts as a change.
  w.script.analysisEdits.push_back([](AnalysisDialogValues& v) { v.fitOnGraph = true; });
  w.window->OnCommand(kCommandAnalysisCottrell);
  QVERIFY(Count(buffer, RgbOf(kOverlayColour)) > 200);
  w.window->OpenExperimentFile(file);
  QCOMPARE(Count(buffer, RgbOf(kOverlayColour)), 0);
  // A fit that is refused is not drawn, and the window says why.
  w.script.analysisEdits.push_back([](AnalysisDialogValues& v) {
    v.request.from = 1;
    // Two samples at 10 ms spacing, so the fit is refused although drawing it was asked for.
    v.request.to = 1.015;
    v.fitOnGraph = true;
  });
  w.window->OnCommand(kCommandAnalysisCottrell);
  QCOMPARE(Count(buffer, RgbOf(kOverlayColour)), 0);
  // The note comes after the dialog's own entry in the list, hence the last one is read.
  QVERIFY(w.script.shown.back().starts_with("analysis note: The fit is not drawn: fewer than three samples"));
}

}  // namespace quellaris

// Makes the QApplication that the widgets need and runs the slots. The moc file is included below
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(quellaris::AnalysisDialogTest)
#include "analysis_dialog_test.moc"
