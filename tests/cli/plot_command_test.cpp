/*
 * Runs RunPlotCommand inside the test process, with argument lists and string streams in place of
 * a real command line, and judges it by exit code, stderr text and the PNG left on disk. A
 * successful picture is compared with one rendered directly from the same experiment, or is
 * searched for pixels of a known colour. Most tests are table-driven: a slot ending in _data
 * supplies rows, and Qt Test runs the slot of the same name once per row. Each run works in its
 * own temporary directory, so a refused command can be checked for leaving no output behind.
 */
#include "cli/plot_command.h"

#include <QImage>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "files/experiment_file.h"
#include "graph/graph_images.h"
#include "graph/plot_image.h"
#include "settings/settings_file.h"
#include "support/cottrell_experiment.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using testing::kRed;

bool ExistsFile(const std::string& path) { return std::filesystem::exists(path); }

// The limit texts of the two_samples fixture.
QStringList FixtureTexts() { return {"0", "100 s", "-1", "1 uA"}; }

// A ColourRef keeps red in its lowest byte, while QRgb keeps blue there, so the channels have to
// be swapped. 0x00FF0000 gives qRgb(0, 0, 255), which is blue.
QRgb RgbOf(ColourRef colour) { return qRgb(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF); }

// A settings file in `directory` whose display has this curve colour and axis partition.
std::string WriteStyleSettings(const std::string& directory, ColourRef curve, int partition) {
  // Starting from the defaults keeps the rest of the display as it is without a settings file, so
  // a difference in the picture comes from the two fields set below.
  LoadedSettings settings = DefaultSettings();
  settings.display.graphStyle.curveColour = curve;
  settings.display.graphStyle.axisPartition = static_cast<std::int16_t>(partition);
  // An empty path reports a failed write. The caller has to check for it, or the command would be
  // handed an empty file name.
  if (!WriteSettings(directory, settings.settings, settings.activeMethod, settings.display)) return {};
  return directory + "/" + kSettingsFileName;
}

}  // namespace

// The test functions must stay private slots, since Qt Test finds them, and pairs each with its
// _data slot, through the meta-object. Because the class is declared in a .cpp file, its moc
// output has to be included at the end of that file.
class PlotCommandTest : public QObject {
  Q_OBJECT

 private slots:
  void plotCommandWritesThePicture();
  void plotCommandOptions_data();
  void plotCommandOptions();
  void plotCommandRefusesABadFile_data();
  void plotCommandRefusesABadFile();
  void plotCommandUsage_data();
  void plotCommandUsage();
  void plotCommandDrawsTheFit();
  void plotCommandRefusesAnAnalysis_data();
  void plotCommandRefusesAnAnalysis();
};

void PlotCommandTest::plotCommandWritesThePicture() {
  testing::TempDir dir;
  const std::string out = dir.File("two.png");
  const std::string fixture = testing::Fixture("two_samples.qls");
  // The views do not own their text: `fixture` and `out` must be named strings that outlive the
  // call. A temporary string placed here directly would leave a dangling view.
  const std::vector<std::string_view> args{fixture, out, "--size", "640x480"};
  std::ostringstream sout, serr;
  QCOMPARE(RunPlotCommand(args, sout, serr), 0);
  QCOMPARE(QString::fromStdString(serr.str()), QString());
  QImage written(QString::fromStdString(out));
  // An image that could not be read is null and has size 0 x 0, so this also catches a missing or
  // broken PNG.
  QCOMPARE(written.size(), QSize(640, 480));

  auto loaded = LoadExperiment(fixture);
  QVERIFY(loaded.ok());
  const ClientImage expected = RenderClientImage(loaded.value(), 640, 480);
  QVERIFY(!expected.timeAxisReplaced && !expected.currentAxisReplaced);
  // QImage treats images of different formats as unequal, and a PNG may load in another format
  // than the rendered picture has. Converting first makes this an exact comparison of pixels.
  QVERIFY(written.convertToFormat(QImage::Format_RGB32) == expected.image);
  // The two samples (0 s, 0.25 uA) and (10 ms, -0.5 uA) make one short steep line from the left
  // edge: the frame of a 640 x 480 client is (70, 70, 620, 455), 385 rows for 2 uA.
  QCOMPARE(expected.image.pixel(70, 455 - 241), kRed);  // Round(1.25e-6 * 192.5e6) = 241
  // The last sample, at 10 ms of a 100 s axis, lies 550 * 0.0001 = 0.055 pixels from the left
  // edge. Nothing of the curve can therefore reach column 600.
  QCOMPARE(expected.image.pixel(600, 200) == kRed, false);

  // The default size.
  const std::string big = dir.File("big.png");
  const std::vector<std::string_view> plain{fixture, big};
  QCOMPARE(RunPlotCommand(plain, sout, serr), 0);
  QCOMPARE(QImage(QString::fromStdString(big)).size(), QSize(1024, 768));
}

// The options' words: SETTINGS is a settings file written with the row's curve colour and
// partition, MISSING a settings file that is not there, and FIXTURE:NAME a file of the fixtures.
void PlotCommandTest::plotCommandOptions_data() {
  // The columns must be declared in the order in which the rows stream their values, and with the
  // same types as the QFETCH lines of the test.
  QTest::addColumn<QStringList>("options");
  // Also the colour the expected picture is drawn with. Rows that write no settings file therefore
  // have to give red, the default curve colour.
  QTest::addColumn<uint>("settingsCurve");
  // Goes into the settings file as it is. It is separate from the expected partition because the
  // command may replace it: the repaired row writes 0 and expects 10.
  QTest::addColumn<int>("settingsPartition");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QString>("message");   // a line that stderr holds; empty: stderr stays empty
  QTest::addColumn<QStringList>("texts");  // the limit texts the picture is drawn and labelled with
  QTest::addColumn<int>("partition");      // the axis partition it is drawn with
  // In rows with a non-zero exit code these texts and the partition are placeholders, as the test
  // returns before it uses them.
  const QStringList own = FixtureTexts();
  const uint red = 0x000000FF;
  const uint blue = 0x00FF0000;
  QTest::newRow("time pair") << QStringList{"--time-min", "-10 s", "--time-max", "90 s"} << red << 10 << 0 << ""
                             << QStringList{"-10 s", "90 s", "-1", "1 uA"} << 10;
  QTest::newRow("current pair") << QStringList{"--current-min", "-2 uA", "--current-max", "500 nA"} << red << 10 << 0
                                << "" << QStringList{"0", "100 s", "-2 uA", "500 nA"} << 10;
  // The maximum comes first on the command line, and the minimum is the larger value. Neither the
  // order of the options nor an axis running backwards is an error.
  QTest::newRow("reversed time pair") << QStringList{"--time-max", "0 s", "--time-min", "20 ms"} << red << 10 << 0 << ""
                                      << QStringList{"20 ms", "0 s", "-1", "1 uA"} << 10;
  // A limit that is not given keeps the text of the file, here the minimum "0".
  QTest::newRow("time max alone") << QStringList{"--time-max", "20 ms"} << red << 10 << 0 << ""
                                  << QStringList{"0", "20 ms", "-1", "1 uA"} << 10;
  // A minimum may lack a unit, as the file's own "-1" does. A maximum may not: see the row "time
  // max without a unit".
  QTest::newRow("current min alone") << QStringList{"--current-min", "0.1"} << red << 10 << 0 << ""
                                     << QStringList{"0", "100 s", "0.1", "1 uA"} << 10;
  QTest::newRow("all four") << QStringList{"--time-min", "1 ms", "--time-max", "1 s", "--current-min", "-1 mA",
                                           "--current-max", "1 mA"}
                            << red << 10 << 0 << "" << QStringList{"1 ms", "1 s", "-1 mA", "1 mA"} << 10;
  QTest::newRow("twenty characters") << QStringList{"--time-max", "100.0000000000000 ms"} << red << 10 << 0 << ""
                                     << QStringList{"0", "100.0000000000000 ms", "-1", "1 uA"} << 10;
  // The texts differ but the values are equal, so the check has to be on the numbers and not on
  // the strings.
  QTest::newRow("equal time limits") << QStringList{"--time-min", "0", "--time-max", "0 s"} << red << 10 << 2
                                     << "quellaris: Invalid value of time (0 .. 0 s)\n" << own << 10;
  // The given limit is checked against the one from the file: 1 uA .. 1 uA has no extent, although
  // the option is a good quantity by itself.
  QTest::newRow("current min equal to the file's max")
      << QStringList{"--current-min", "1 uA"} << red << 10 << 2 << "quellaris: Invalid value of current (1 uA .. 1 uA)\n"
      << own << 10;
  QTest::newRow("current not a quantity") << QStringList{"--current-max", "abc"} << red << 10 << 2
                                          << "quellaris: Invalid value of current (-1 .. abc)\n" << own << 10;
  QTest::newRow("time unit of current") << QStringList{"--time-max", "1 uA"} << red << 10 << 2
                                        << "quellaris: Invalid value of time (0 .. 1 uA)\n" << own << 10;
  // Its first 20 characters would make a good axis: the whole text is refused, not cut.
  QTest::newRow("longer than the dialog's box")
      << QStringList{"--current-min", "-0.000000000000000012"} << red << 10 << 2
      << "quellaris: Invalid value of current (-0.000000000000000012 .. 1 uA)\n" << own << 10;
  QTest::newRow("empty text") << QStringList{"--time-min", ""} << red << 10 << 2
                              << "quellaris: Invalid value of time ( .. 100 s)\n" << own << 10;
  // A valid time axis does not rescue the command: the bad current pair still prevents any
  // picture, and stderr has one line, about the current.
  QTest::newRow("good time, bad current") << QStringList{"--time-max", "1 s", "--current-max", "-1"} << red << 10 << 2
                                          << "quellaris: Invalid value of current (-1 .. -1: the maximum needs a unit, e.g. -1 uA)\n"
                                          << own << 10;
  QTest::newRow("time max without a unit") << QStringList{"--time-max", "1"} << red << 10 << 2
                                           << "quellaris: Invalid value of time (0 .. 1: the maximum needs a unit, e.g. 1 s)\n"
                                           << own << 10;
  // With the limit texts unchanged, this row also reaches the pixel check at the end of the test,
  // which looks for the curve in blue.
  QTest::newRow("settings curve colour") << QStringList{"--settings", "SETTINGS"} << blue << 4 << 0 << "" << own << 4;
  QTest::newRow("settings with texts") << QStringList{"--settings", "SETTINGS", "--current-max", "3 uA"} << blue << 10
                                       << 0 << "" << QStringList{"0", "100 s", "-1", "3 uA"} << 10;
  // A repaired value is a note and not a failure: the exit code is 0 and the blue of the same file
  // still applies. The message is matched from the colon on, so what precedes it goes unchecked.
  QTest::newRow("settings repaired") << QStringList{"--settings", "SETTINGS"} << blue << 0 << 0
                                     << ": note: axisPartition 0 is outside 2..255; using 10\n" << own << 10;
  // An unreadable settings file exits with 1, whereas limits that make no axis exit with 2.
  QTest::newRow("settings missing") << QStringList{"--settings", "MISSING"} << red << 10 << 1 << "none.ini" << own << 10;
  QTest::newRow("settings short") << QStringList{"--settings", "FIXTURE:short.ini"} << red << 10 << 1 << "short.ini"
                                  << own << 10;
  QTest::newRow("settings an experiment") << QStringList{"--settings", "FIXTURE:two_samples.qls"} << red << 10 << 1
                                          << "two_samples.qls" << own << 10;
}

// Runs one row by replacing the placeholder words, calling the command and checking stderr. For a
// success it then rebuilds the expected picture from the experiment's method, the row's four limit
// texts and a style with the row's colour and partition.
void PlotCommandTest::plotCommandOptions() {
  QFETCH(QStringList, options);
  QFETCH(uint, settingsCurve);
  QFETCH(int, settingsPartition);
  QFETCH(int, exitCode);
  QFETCH(QString, message);
  QFETCH(QStringList, texts);
  QFETCH(int, partition);
  testing::TempDir dir;
  const std::string fixture = testing::Fixture("two_samples.qls");
  const std::string out = dir.File("out.png");
  std::vector<std::string> words{fixture, out, "--size", "640x480"};
  for (const QString& o : options) {
    if (o == "SETTINGS") {
      words.push_back(WriteStyleSettings(dir.path(), settingsCurve, settingsPartition));
      QVERIFY(!words.back().empty());
    } else if (o == "MISSING") {
      words.push_back(dir.File("none.ini"));
    } else if (o.startsWith("FIXTURE:")) {
      // The prefix "FIXTURE:" is 8 characters long, and the rest is the fixture's name.
      words.push_back(testing::Fixture(o.mid(8).toStdString()));
    } else {
      words.push_back(o.toStdString());
    }
  }
  // The views are taken once `words` is complete. Taken earlier, they could dangle when push_back
  // reallocates the vector and moves the strings.
  const std::vector<std::string_view> args(words.begin(), words.end());
  std::ostringstream sout, serr;
  QCOMPARE(RunPlotCommand(args, sout, serr), exitCode);
  const std::string said = serr.str();
  if (message.isEmpty()) {
    QCOMPARE(QString::fromStdString(said), QString());
  } else {
    QVERIFY2(said.find(message.toStdString()) != std::string::npos, said.c_str());
  }
  // A refusal is exactly one line on stderr and no output file, even where the options before the
  // bad one were good.
  if (exitCode != 0) {
    QCOMPARE(std::count(said.begin(), said.end(), '\n'), 1);
    QVERIFY(!ExistsFile(out));
    return;
  }

  auto loaded = LoadExperiment(fixture);
  QVERIFY(loaded.ok());
  // Works on a copy of the method, so that the loaded experiment keeps its own limits for the
  // plain picture rendered further down.
  MethodRecord method = loaded.value().method;
  method.timeMinText.Set(texts[0].toStdString());
  method.timeMaxText.Set(texts[1].toStdString());
  method.currentMinText.Set(texts[2].toStdString());
  method.currentMaxText.Set(texts[3].toStdString());
  GraphStyle style;
  style.curveColour = settingsCurve;
  style.axisPartition = static_cast<std::int16_t>(partition);
  const ClientImage expected = RenderClientImage(method, loaded.value().points.points(), style, 640, 480);
  QVERIFY(!expected.timeAxisReplaced && !expected.currentAxisReplaced);
  const QImage written = QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_RGB32);
  QVERIFY(written == expected.image);
  // Every row draws something other than the plain picture of the experiment.
  QVERIFY(written != RenderClientImage(loaded.value(), 640, 480).image);
  // With other limits the first sample lies elsewhere, so the fixed pixel is checked for the
  // file's own axes alone.
  if (texts == FixtureTexts()) {
    // The curve where the plain picture has it (see plotCommandWritesThePicture), in the colour
    // of the settings file.
    QCOMPARE(written.pixel(70, 455 - 241), RgbOf(settingsCurve));
  }
}

void PlotCommandTest::plotCommandRefusesABadFile_data() {
  QTest::addColumn<QString>("input");
  // False means that the input is looked for in the fresh temporary directory, where no such file
  // exists.
  QTest::addColumn<bool>("fixture");
  QTest::addColumn<QString>("output");
  QTest::newRow("truncated") << "truncated.qls" << true << "out.png";
  QTest::newRow("not a collection") << "not_a_collection.qls" << true << "out.png";
  QTest::newRow("missing") << "missing.qls" << false << "out.png";
  // The input of this row is good and the output path is at fault, so the message has to name the
  // output.
  QTest::newRow("no such directory") << "two_samples.qls" << true << "none/out.png";
}

void PlotCommandTest::plotCommandRefusesABadFile() {
  QFETCH(QString, input);
  QFETCH(bool, fixture);
  QFETCH(QString, output);
  testing::TempDir dir;
  const std::string in = fixture ? testing::Fixture(input.toStdString()) : dir.File(input.toStdString());
  const std::string out = dir.File(output.toStdString());
  const std::vector<std::string_view> args{in, out};
  std::ostringstream sout, serr;
  QCOMPARE(RunPlotCommand(args, sout, serr), 1);
  const std::string message = serr.str();
  QVERIFY2(message.find(output == "out.png" ? in : out) != std::string::npos, message.c_str());
  QCOMPARE(std::count(message.begin(), message.end(), '\n'), 1);
  QVERIFY(!ExistsFile(out));
  // Stricter than the check before it: no temporary file may remain, and the missing directory
  // "none" must not have been created.
  QVERIFY(std::filesystem::is_empty(dir.path()));
}

void PlotCommandTest::plotCommandUsage_data() {
  QTest::addColumn<QStringList>("args");
  QTest::newRow("nothing") << QStringList{};
  QTest::newRow("no output") << QStringList{"IN"};
  QTest::newRow("three files") << QStringList{"IN", "OUT", "MORE"};
  QTest::newRow("size missing") << QStringList{"IN", "OUT", "--size"};
  // Read as width 0 and height 100, not as a hexadecimal number.
  QTest::newRow("size zero") << QStringList{"IN", "OUT", "--size", "0x100"};
  QTest::newRow("size too big") << QStringList{"IN", "OUT", "--size", "10001x100"};
  QTest::newRow("size one side") << QStringList{"IN", "OUT", "--size", "640"};
  QTest::newRow("size not digits") << QStringList{"IN", "OUT", "--size", "64ax480"};
  QTest::newRow("size signed") << QStringList{"IN", "OUT", "--size", "+640x480"};
  QTest::newRow("unknown option") << QStringList{"IN", "OUT", "--colour"};
  QTest::newRow("settings missing") << QStringList{"IN", "OUT", "--settings"};
  QTest::newRow("time min missing") << QStringList{"IN", "OUT", "--time-min"};
  QTest::newRow("current max missing") << QStringList{"IN", "OUT", "--current-max"};
  QTest::newRow("time max twice") << QStringList{"IN", "OUT", "--time-max", "1 s", "--time-max", "2 s"};
  // Neither file exists, yet the expected exit code is 2 and not the 1 of a missing settings file:
  // the repetition itself is the error.
  QTest::newRow("settings twice") << QStringList{"IN", "OUT", "--settings", "a.ini", "--settings", "b.ini"};
}

// IN and OUT become real paths and other words pass unchanged. With a readable input and a
// writable output, the command line is the one thing left to refuse.
void PlotCommandTest::plotCommandUsage() {
  QFETCH(QStringList, args);
  testing::TempDir dir;
  std::vector<std::string> words;
  for (const QString& a : args) {
    words.push_back(a == "IN" ? testing::Fixture("two_samples.qls") : a == "OUT" ? dir.File("out.png") : a.toStdString());
  }
  const std::vector<std::string_view> views(words.begin(), words.end());
  std::ostringstream sout, serr;
  QCOMPARE(RunPlotCommand(views, sout, serr), 2);
  QVERIFY(!serr.str().empty());
  QVERIFY(std::filesystem::is_empty(dir.path()));
}

namespace {

// Counts exact matches of the overlay colour. The mask drops the alpha byte, which says nothing
// about the colour, and pixels blended with the background do not count.
int OverlayPixels(const QImage& image) {
  const QRgb overlay = RgbOf(kOverlayColour);
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) n += (image.pixel(x, y) & 0xFFFFFF) == (overlay & 0xFFFFFF) ? 1 : 0;
  }
  return n;
}

}  // namespace

void PlotCommandTest::plotCommandDrawsTheFit() {
  testing::TempDir dir;
  const std::string in = dir.File("cottrell.qls");
  QVERIFY(testing::WriteCottrellExperiment(in));
  const std::string plain = dir.File("plain.png");
  const std::string fitted = dir.File("fitted.png");
  const std::string late = dir.File("late.png");
  std::ostringstream sout, serr;
  QCOMPARE(RunPlotCommand(std::vector<std::string_view>{in, plain}, sout, serr), 0);
  QCOMPARE(RunPlotCommand(std::vector<std::string_view>{in, fitted, "--analysis", "cottrell"}, sout, serr), 0);
  QCOMPARE(RunPlotCommand(std::vector<std::string_view>{in, late, "--analysis", "cottrell", "--from", "5", "--to", "10"},
                          sout, serr),
           0);
  // The bounds read as analyze reads them: with a unit too.
  const std::string united = dir.File("united.png");
  // The same window as for `late`, with the lower bound in milliseconds and a blank before the
  // upper one. Both pictures have to come out equal.
  QCOMPARE(RunPlotCommand(std::vector<std::string_view>{in, united, "--analysis", "cottrell", "--from", "5000 ms", "--to",
                                                        " 10 s"},
                          sout, serr),
           0);
  // The four runs share one stream, so this single check covers them all.
  QCOMPARE(QString::fromStdString(serr.str()), QString());
  QCOMPARE(QImage(QString::fromStdString(united)), QImage(QString::fromStdString(late)));
  const QImage plainImage(QString::fromStdString(plain));
  const QImage fittedImage(QString::fromStdString(fitted));
  const QImage lateImage(QString::fromStdString(late));
  QCOMPARE(OverlayPixels(plainImage), 0);
  QVERIFY(OverlayPixels(fittedImage) > 500);
  // The window from 5 s to 10 s: the fit over the right half of the frame only. The 1024 x 768
  // client's frame runs from column 70 to 994, so 5 s is at column 532.
  int leftHalf = 0;
  for (int y = 0; y < lateImage.height(); ++y) {
    // Column 532 is 70 + 924 / 2. Stopping at 520 leaves 12 columns of room for the width of the
    // line at the start of the window.
    for (int x = 0; x < 520; ++x) leftHalf += (lateImage.pixel(x, y) & 0xFFFFFF) == (RgbOf(kOverlayColour) & 0xFFFFFF);
  }
  QCOMPARE(leftHalf, 0);
  // Without this, a picture with no fit at all would pass the check of the left half.
  QVERIFY(OverlayPixels(lateImage) > 500);
}

// The messages are fragments that stderr has to contain. In the first row the word is one letter
// short of "cottrell", so a near match must be refused and not corrected.
void PlotCommandTest::plotCommandRefusesAnAnalysis_data() {
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<QString>("message");
  QTest::newRow("unknown word") << QStringList{"--analysis", "cotrell"} << "--analysis cotrell";
  QTest::newRow("no fit to draw") << QStringList{"--analysis", "charge"} << "cottrell only";
  // The bounds are valid times in the right order. The row fails because the 15 ms between them
  // hold too few samples for a fit.
  QTest::newRow("window too small") << QStringList{"--analysis", "cottrell", "--from", "1", "--to", "1.015"}
                                    << "fewer than three samples";
  QTest::newRow("window not a time") << QStringList{"--analysis", "cottrell", "--from", "one"} << "--from one: expected";
  QTest::newRow("window before zero") << QStringList{"--analysis", "cottrell", "--to", "-1 s"} << "--to -1 s: expected";
  QTest::newRow("window alone") << QStringList{"--to", "5"} << "need --analysis";
}

void PlotCommandTest::plotCommandRefusesAnAnalysis() {
  QFETCH(QStringList, options);
  QFETCH(QString, message);
  testing::TempDir dir;
  const std::string in = dir.File("cottrell.qls");
  QVERIFY(testing::WriteCottrellExperiment(in));
  const std::string out = dir.File("out.png");
  std::vector<std::string> words{in, out};
  for (const QString& o : options) words.push_back(o.toStdString());
  const std::vector<std::string_view> views(words.begin(), words.end());
  std::ostringstream sout, serr;
  // These refusals exit with 1, unlike the malformed command lines of plotCommandUsage, which exit
  // with 2.
  QCOMPARE(RunPlotCommand(views, sout, serr), 1);
  QVERIFY2(QString::fromStdString(serr.str()).contains(message), serr.str().c_str());
  QVERIFY(!ExistsFile(out));
}

}  // namespace quellaris

// Supplies main(), which creates the Qt application object before it runs the slots. Drawing text
// with Qt needs that object.
QTEST_MAIN(quellaris::PlotCommandTest)
#include "plot_command_test.moc"
