#include "calib/potential_calibration_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "instrument/instrument.h"
#include "platform/dialog_buttons.h"

namespace quellaris {

namespace {

// 101, 102 and 104 also serve as OnStepOrRange's argument, telling it which control was clicked.
constexpr int kZeroStepId = 101;
constexpr int kRangeStepId = 102;
constexpr int kMeasuredId = 103;
constexpr int kRangeListId = 104;
constexpr int kUnusedTextId = 105;
constexpr int kHeadingId = 106;
constexpr int kZeroId = 107;
constexpr int kGainId = 108;

}  // namespace

PotentialCalibrationDialog::PotentialCalibrationDialog(Instrument& instrument, const CalibrationRecord& calibration,
                                                       CalibrationDialogHooks hooks, QWidget* parent)
    : CalibrationDialog("CALIBR_POTENTIAL", kPotentialCalibrationTitle, std::move(hooks), parent),
      calibration_(*instrument.dac, *instrument.ombr, calibration) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(MakeHeading(kHeadingId));

  const CommonControls common =
      MakeCommonControls(this, "Potential range", kRangeListId, calibration_.ranges(), {"Zero", kZeroStepId},
                         {"Range", kRangeStepId}, kZeroId, kGainId);
  QGridLayout* grid = common.grid;
  ranges_ = common.ranges;
  zeroStep_ = common.first;
  rangeStep_ = common.second;
  zero_ = common.zero;
  gain_ = common.gain;

  measured_ = MakeBox(kMeasuredId, this);
  auto* measuredLabel = new QLabel(QStringLiteral("Real potential"), this);
  measuredLabel->setBuddy(measured_);
  auto* measuredRow = new QHBoxLayout;
  measuredRow->addWidget(measured_, 1);
  measuredRow->addWidget(new QLabel(QStringLiteral("[mV]"), this));
  grid->addWidget(measuredLabel, 4, 0, 1, 2);
  grid->addLayout(measuredRow, 5, 0, 1, 2);
  layout->addLayout(grid);

  auto* unused = new QLabel(this);
  unused->setObjectName(QString::number(kUnusedTextId));
  layout->addWidget(unused);
  layout->addWidget(MakeButtons(this));

  connect(zeroStep_, &QRadioButton::clicked, this, [this] { OnStepOrRange(kZeroStepId); });
  connect(rangeStep_, &QRadioButton::clicked, this, [this] { OnStepOrRange(kRangeStepId); });
  // Every choice in the list, the same entry again too, puts out the test point anew.
  connect(ranges_, &QComboBox::activated, this, [this] { OnStepOrRange(kRangeListId); });

  calibration_.Initialise();
  // setChecked emits no clicked signal, so OnStepOrRange does not run and the point Initialise put
  // out stands.
  zeroStep_->setChecked(true);
  if (calibration_.ranges().empty()) {
    // Nothing to calibrate below the potentiostat's limit: the dialog shows so and only closes.
    for (QWidget* control : std::initializer_list<QWidget*>{ranges_, zeroStep_, rangeStep_, measured_, zero_, gain_, execute_}) {
      control->setEnabled(false);
    }
    ranges_->setCurrentIndex(-1);
  } else {
    ranges_->setCurrentIndex(0);
    measured_->setText(Shown(calibration_.testText()));
  }
  ShowValues();
  // With the text selected, the first key typed replaces the shown test point by the measured
  // value.
  measured_->setFocus();
  measured_->selectAll();
  FitDialog(this);
}

void PotentialCalibrationDialog::StoreValueBoxes() { (void)StoreTypedValues(); }

bool PotentialCalibrationDialog::StoreTypedValues() {
  const CalibrationProblem problem = calibration_.StoreBoxes(Typed(zero_), Typed(gain_));
  if (problem == CalibrationProblem::None) return true;
  // The refused value is replaced by the stored one, so the boxes show what is in effect.
  ShowProblem(problem);
  ShowValues();
  return false;
}

void PotentialCalibrationDialog::accept() {
  // A zero or gain beyond what a calibration can be keeps the dialog open, as a bad measured
  // value does.
  if (!StoreTypedValues()) return;
  CalibrationDialog::accept();
}

void PotentialCalibrationDialog::ShowValues() {
  zero_->setText(Shown(calibration_.ZeroText()));
  gain_->setText(Shown(calibration_.GainText()));
}

void PotentialCalibrationDialog::OnStepOrRange(int control) {
  if (control == kRangeListId) {
    (void)StoreTypedValues();
    if (ranges_->currentIndex() >= 0) calibration_.ChooseRange(static_cast<std::size_t>(ranges_->currentIndex()));
    ShowValues();
  } else {
    // ChooseStep puts out the test point itself; a choice of the range put it out already.
    calibration_.ChooseStep(control == kZeroStepId);
  }
  measured_->setText(Shown(calibration_.testText()));
}

void PotentialCalibrationDialog::Execute() {
  if (calibration_.ranges().empty()) return;
  heading_->setText(QString::fromLatin1(kPotentialProcessing));
  if (!StoreTypedValues()) {
    heading_->setText(QString::fromLatin1(title_));
    return;
  }
  const CalibrationProblem problem = calibration_.Execute(Typed(measured_));
  if (problem != CalibrationProblem::None) {
    ShowProblem(problem);
    heading_->setText(QString::fromLatin1(title_));
    return;
  }
  measured_->setText(Shown(calibration_.testText()));
  ShowValues();
  heading_->setText(QString::fromLatin1(title_));
}

}  // namespace quellaris
