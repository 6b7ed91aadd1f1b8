// The window's run quality field: a note that fits its 230 pixels, and a tooltip that stays narrow.
#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QLabel>
#include <QTest>
#include <QToolTip>

#include "measure/run_report.h"
#include "measure/run_report_field.h"

namespace quellaris {

namespace {

RunReport Report(int overloaded, int late, double latenessMax, bool limit) {
  RunReport r;
  r.quality.samples = 16001;
  r.quality.overloadedSamples = overloaded;
  r.quality.lateSamples = late;
  r.quality.latenessMax = latenessMax;
  r.quality.realtime.state = RealtimeStatus::State::Granted;
  r.quality.realtime.policy = 1;
  r.quality.realtime.priority = 50;
  r.quality.realtime.memoryReason = "2400 MiB mapped, more than half of the 3100 MiB available";
  if (limit) {
    r.stoppedAtSampleLimit = true;
    r.limitSeconds = 1.6L;
    r.axisSeconds = 30;
  }
  return r;
}

QWidget* ShownTip() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->inherits("QTipLabel") && w->isVisible()) return w;
  }
  return nullptr;
}

}  // namespace

class RunReportFieldTest : public QObject {
  Q_OBJECT

 private slots:
  void noteFitsTheFieldAndKeepsEveryCount_data() {
    QTest::addColumn<int>("overloaded");
    QTest::addColumn<int>("late");
    QTest::addColumn<bool>("limit");
    QTest::addColumn<QStringList>("said");
    QTest::newRow("overloaded and late") << 473 << 12 << false << QStringList{"473 over", "12 late", "3.1 ms"};
    QTest::newRow("at the limit") << 0 << 0 << true << QStringList{"1.6 s of 30 s"};
    QTest::newRow("everything at once") << 16001 << 16001 << true << QStringList{"16001 over", "16001 late", "16000 limit"};
    QTest::newRow("nothing to say") << 0 << 0 << false << QStringList{};
  }
  void noteFitsTheFieldAndKeepsEveryCount() {
    QFETCH(int, overloaded);
    QFETCH(int, late);
    QFETCH(bool, limit);
    QFETCH(QStringList, said);
    // The window's field: a plain label in the application's font, 230 pixels wide.
    QWidget window;
    auto* field = new QLabel(&window);
    field->setGeometry(400, 4, 230, 18);
    ShowRunReport(*field, Report(overloaded, late, 3.1e-3, limit));
    const QString text = field->text();
    QVERIFY2(QFontMetrics(field->font()).horizontalAdvance(text) <= 230, qPrintable(text));
    for (const QString& part : said) QVERIFY2(text.contains(part), qPrintable(text + " lacks " + part));
    if (said.isEmpty()) QCOMPARE(text, QString());
    QVERIFY2(!text.contains(QChar(0x2026)), qPrintable(text));  // nothing cut off
    QVERIFY(field->toolTip().startsWith("16001 samples, "));
  }

  // The tooltip is a few lines of moderate width, not one line across the screen. (A tip wider
  // than its screen is wrapped by Qt, so the test screen's 800 pixels would hide a long line: the
  // text's own width is what counts.)
  void tooltipWrapsInsteadOfRunningAcrossTheScreen() {
    QWidget window;
    window.resize(700, 100);
    auto* field = new QLabel(&window);
    field->setGeometry(400, 4, 230, 18);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ShowRunReport(*field, Report(473, 12, 3.1e-3, true));
    QToolTip::showText(field->mapToGlobal(QPoint(10, 10)), field->toolTip(), field);
    const QFontMetrics fieldMetrics(field->font());
    const int textWidth = fieldMetrics.boundingRect(QRect(0, 0, 10000, 10000), 0, field->toolTip()).width();
    QVERIFY2(textWidth <= fieldMetrics.horizontalAdvance(QLatin1Char('x')) * 70, qPrintable(field->toolTip()));
    QWidget* tip = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (tip = ShownTip()) != nullptr; }, 5000));
    const QFontMetrics metrics(tip->font());
    QVERIFY2(tip->width() <= metrics.horizontalAdvance(QLatin1Char('x')) * 70, qPrintable(QString::number(tip->width())));
    QVERIFY2(tip->height() >= 4 * metrics.height(), qPrintable(QString::number(tip->height())));
    QToolTip::hideText();
  }
};

}  // namespace quellaris

QTEST_MAIN(quellaris::RunReportFieldTest)
#include "run_report_field_test.moc"
