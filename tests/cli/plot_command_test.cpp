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
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using testing::kRed;

bool ExistsFile(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace

class PlotCommandTest : public QObject {
  Q_OBJECT

 private slots:
  void plotCommandWritesThePicture();
  void plotCommandRefusesABadFile_data();
  void plotCommandRefusesABadFile();
  void plotCommandUsage_data();
  void plotCommandUsage();
};

void PlotCommandTest::plotCommandWritesThePicture() {
  testing::TempDir dir;
  const std::string out = dir.File("two.png");
  const std::string fixture = testing::Fixture("two_samples.qls");
  const std::vector<std::string_view> args{fixture, out, "--size", "640x480"};
  std::ostringstream sout, serr;
  QCOMPARE(RunPlotCommand(args, sout, serr), 0);
  QCOMPARE(QString::fromStdString(serr.str()), QString());
  QImage written(QString::fromStdString(out));
  QCOMPARE(written.size(), QSize(640, 480));

  auto loaded = LoadExperiment(fixture);
  QVERIFY(loaded.ok());
  const ClientImage expected = RenderClientImage(loaded.value(), 640, 480);
  QVERIFY(!expected.timeAxisReplaced && !expected.currentAxisReplaced);
  QVERIFY(written.convertToFormat(QImage::Format_RGB32) == expected.image);
  // The two samples (0 s, 0.25 uA) and (10 ms, -0.5 uA) make one short steep line from the left
  // edge: the frame of a 640 x 480 client is (70, 70, 620, 455), 385 rows for 2 uA.
  QCOMPARE(expected.image.pixel(70, 455 - 241), kRed);  // Round(1.25e-6 * 192.5e6) = 241
  QCOMPARE(expected.image.pixel(600, 200) == kRed, false);

  // The default size.
  const std::string big = dir.File("big.png");
  const std::vector<std::string_view> plain{fixture, big};
  QCOMPARE(RunPlotCommand(plain, sout, serr), 0);
  QCOMPARE(QImage(QString::fromStdString(big)).size(), QSize(1024, 768));
}

void PlotCommandTest::plotCommandRefusesABadFile_data() {
  QTest::addColumn<QString>("input");
  QTest::addColumn<bool>("fixture");
  QTest::addColumn<QString>("output");
  QTest::newRow("truncated") << "truncated.qls" << true << "out.png";
  QTest::newRow("not a collection") << "not_a_collection.qls" << true << "out.png";
  QTest::newRow("missing") << "missing.qls" << false << "out.png";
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
  QVERIFY(std::filesystem::is_empty(dir.path()));
}

void PlotCommandTest::plotCommandUsage_data() {
  QTest::addColumn<QStringList>("args");
  QTest::newRow("nothing") << QStringList{};
  QTest::newRow("no output") << QStringList{"IN"};
  QTest::newRow("three files") << QStringList{"IN", "OUT", "MORE"};
  QTest::newRow("size missing") << QStringList{"IN", "OUT", "--size"};
  QTest::newRow("size zero") << QStringList{"IN", "OUT", "--size", "0x100"};
  QTest::newRow("size too big") << QStringList{"IN", "OUT", "--size", "10001x100"};
  QTest::newRow("size one side") << QStringList{"IN", "OUT", "--size", "640"};
  QTest::newRow("size not digits") << QStringList{"IN", "OUT", "--size", "64ax480"};
  QTest::newRow("size signed") << QStringList{"IN", "OUT", "--size", "+640x480"};
  QTest::newRow("unknown option") << QStringList{"IN", "OUT", "--colour"};
}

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

}  // namespace quellaris

QTEST_MAIN(quellaris::PlotCommandTest)
#include "plot_command_test.moc"
