// Every dialog of the program, shown with the real widgets: its caption fits its title bar and
// none of its controls is cut, also with the long texts a driver may give.
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "app/about_dialog.h"
#include "graph/axis_dialogs.h"
#include "graph/graph_setup_dialog.h"
#include "instrument/hardware_dialogs.h"
#include "instrument/instrument.h"
#include "measure/parameter_dialogs.h"
#include "measure/parameter_rules.h"
#include "print/description_dialog.h"
#include "print/page_setup_dialog.h"
#include "settings/method_dialogs.h"
#include "settings/method_record.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

// A driver text longer than the 20 characters shown, of the widest letters.
const std::string kLongText(26, 'W');

// The simulated ADC, but naming itself and its inputs at length.
class WordyAdc final : public AdcDriver {
 public:
  explicit WordyAdc(std::unique_ptr<AdcDriver> inner) : inner_(std::move(inner)) {}
  bool AdcPresent() override { return inner_->AdcPresent(); }
  std::string AdcIdent() override { return kLongText; }
  void AdcSetUser(std::string_view user) override { inner_->AdcSetUser(user); }
  std::string AdcUser() override { return inner_->AdcUser(); }
  std::uint8_t AdcFirstInput() override { return inner_->AdcFirstInput(); }
  std::uint8_t AdcLastInput() override { return inner_->AdcLastInput(); }
  std::string AdcInputName(std::uint8_t) override { return kLongText; }
  void AdcSetInput(std::uint8_t input, const Real48& level) override { inner_->AdcSetInput(input, level); }
  std::string AdcRangeText(std::uint8_t input, const Real48& level) override { return inner_->AdcRangeText(input, level); }
  void AdcInit() override { inner_->AdcInit(); }
  void AdcTrigger() override { inner_->AdcTrigger(); }
  std::uint16_t AdcReadCounts() override { return inner_->AdcReadCounts(); }
  std::uint16_t AdcTopCode() override { return inner_->AdcTopCode(); }
  Real48 AdcReadVolts() override { return inner_->AdcReadVolts(); }
  Real48 AdcCountsToVolts(const Real48& counts) override { return inner_->AdcCountsToVolts(counts); }

 private:
  std::unique_ptr<AdcDriver> inner_;
};

// The text a control shows, without the & that marks its mnemonic.
QString Shown(const QString& text) {
  QString shown = text;
  return shown.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&')).replace(QChar(1), QLatin1Char('&'));
}

}  // namespace

class DialogLayoutTest : public QObject {
  Q_OBJECT

  testing::TempDir dir_;
  Instrument plain_;
  Instrument wordy_;

  using Make = std::function<std::unique_ptr<QDialog>()>;
  std::map<QString, Make> dialogs_;

 private slots:
  void initTestCase() {
    ::setenv("QUELLARIS_INSTRUMENT_DIR", dir_.File("instrument").c_str(), 1);
    plain_ = MakeInstrument();
    wordy_ = MakeInstrument();
    wordy_.adc = std::make_unique<WordyAdc>(std::move(wordy_.adc));

    const auto parameters = [](const HardwareTexts& hardware) {
      return [hardware]() -> std::unique_ptr<QDialog> {
        auto dialog = std::make_unique<ParametersDialog>();
        dialog->setValues(ParameterValuesFor(MethodRecord::Defaults(), 2, hardware));
        return dialog;
      };
    };
    const auto moduleTest = [](Instrument& instrument) {
      return [&instrument]() -> std::unique_ptr<QDialog> {
        auto dialog = std::make_unique<ModuleTestDialog>(instrument);
        dialog->Refresh();  // the texts the first tick brings
        return dialog;
      };
    };
    dialogs_ = {
        {"PARAMETERS", parameters({"Current monitor", "-2 .. 2 V", "-1 .. 1 V", "10 uA range"})},
        {"PARAMETERS, long hardware texts", parameters({kLongText, kLongText, kLongText, kLongText})},
        {"POTENTIAL", [] { return std::make_unique<PotentialDialog>(); }},
        {"PERIOD_MS", [] { return std::make_unique<PeriodDialog>(); }},
        {"METHOD_INSERT", [] { return std::make_unique<MethodInsertDialog>(); }},
        {"METHOD_DELETE", [] { return std::make_unique<MethodDeleteDialog>(); }},
        {"ADC_INPUT", [this] { return std::make_unique<AdcInputDialog>(*plain_.adc, 2); }},
        {"ADC_INPUT, long driver texts", [this] { return std::make_unique<AdcInputDialog>(*wordy_.adc, 2); }},
        {"DEVICE_TEST_0", moduleTest(plain_)},
        {"DEVICE_TEST_0, long driver texts", moduleTest(wordy_)},
        {"ABOUT", [] { return std::make_unique<AboutDialog>(); }},
        {"TIME_AXIS", [] { return std::make_unique<TimeAxisDialog>(); }},
        {"CURRENT_AXIS", [] { return std::make_unique<CurrentAxisDialog>(); }},
        {"GRAPH_SETUP", [] { return std::make_unique<GraphSetupDialog>(); }},
        {"DESCRIPTION_0", [] { return std::make_unique<DescriptionDialog>(); }},
        {"PAGE_SETUP", [] { return std::make_unique<PageSetupDialog>(); }},
    };
  }

  void captionAndControlsFit_data() {
    QTest::addColumn<QString>("dialog");
    for (const auto& [name, make] : dialogs_) QTest::newRow(qPrintable(name)) << name;
  }
  void captionAndControlsFit() {
    QFETCH(QString, dialog);
    const std::unique_ptr<QDialog> d = dialogs_.at(dialog)();
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d.get()));
    QApplication::processEvents();  // layouts that grew with their texts have settled

    // The caption at the default font, and beside it the window menu and three title bar buttons,
    // each as wide as a text line is high and a little more, and the frame on both sides.
    const QFontMetrics metrics(QApplication::font());
    QVERIFY(!d->windowTitle().isEmpty());
    const int caption = metrics.horizontalAdvance(d->windowTitle());
    QVERIFY2(d->width() >= caption + 4 * (metrics.height() + 8) + 2 * 8,
             qPrintable(QString("%1 px wide for a caption of %2 px").arg(d->width()).arg(caption)));

    for (QWidget* child : d->findChildren<QWidget*>()) {
      if (!child->isVisibleTo(d.get())) continue;
      const QString name = QString("%1 %2").arg(child->metaObject()->className(), child->objectName());
      const QRect inDialog(child->mapTo(d.get(), QPoint(0, 0)), child->size());
      QVERIFY2(d->rect().contains(inDialog), qPrintable(name + " lies outside the dialog"));
      if (auto* label = qobject_cast<QLabel*>(child); label && label->pixmap().isNull()) {
        const int text = label->fontMetrics().horizontalAdvance(Shown(label->text()));
        QVERIFY2(text <= label->contentsRect().width(), qPrintable(name + " cuts \"" + label->text() + "\""));
      }
      if (auto* edit = qobject_cast<QLineEdit*>(child); edit && edit->isReadOnly()) {
        // A text that is only shown must show whole, inside the frame and the edit's margins.
        const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
        const int text = edit->fontMetrics().horizontalAdvance(edit->text());
        QVERIFY2(text + 2 * frame + 4 <= edit->width(), qPrintable(name + " cuts \"" + edit->text() + "\""));
      }
      if (auto* list = qobject_cast<QComboBox*>(child)) {
        QVERIFY2(list->width() >= list->minimumSizeHint().width(), qPrintable(name + " is narrower than its entries"));
      }
      // Nothing is squeezed below the size it needs to show itself.
      const QSize needed = child->minimumSizeHint();
      if (needed.isValid() && child->parentWidget() && child->parentWidget()->layout()) {
        QVERIFY2(child->width() >= needed.width() && child->height() >= needed.height(),
                 qPrintable(name + " is squeezed"));
      }
    }
  }

  void driverTextsAreCutTo20Characters() {
    AdcInputDialog adc(*wordy_.adc, 2);
    QCOMPARE(adc.windowTitle(), QString::fromStdString(kLongText.substr(0, 20)));
    QCOMPARE(adc.findChild<QComboBox*>("101")->itemText(0), QString::fromStdString(kLongText.substr(0, 20)));
    ModuleTestDialog test(wordy_);
    test.Refresh();
    QCOMPARE(test.findChild<QLabel*>("101")->text(), QString::fromStdString(kLongText.substr(0, 20)));
  }
};

}  // namespace quellaris

QTEST_MAIN(quellaris::DialogLayoutTest)
#include "dialog_layout_test.moc"
