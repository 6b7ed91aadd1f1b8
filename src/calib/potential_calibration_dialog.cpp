#include "calib/potential_calibration_dialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "instrument/instrument.h"
#include "platform/dialog_buttons.h"

namespace quellaris {

namespace {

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

  auto* grid = new QGridLayout;
  ranges_ = new QComboBox(this);
  ranges_->setObjectName(QString::number(kRangeListId));
  for (const CalibrationRangeEntry& entry : calibration_.ranges()) ranges_->addItem(Shown(entry.name));
  auto* rangeLabel = new QLabel(QStringLiteral("Potential range"), this);
  rangeLabel->setBuddy(ranges_);
  grid->addWidget(rangeLabel, 0, 0, 1, 2);
  grid->addWidget(ranges_, 1, 0, 1, 2);

  auto* steps = new QGroupBox(this);
  auto* stepLayout = new QVBoxLayout(steps);
  zeroStep_ = new QRadioButton(QStringLiteral("Zero"), steps);
  zeroStep_->setObjectName(QString::number(kZeroStepId));
  rangeStep_ = new QRadioButton(QStringLiteral("Range"), steps);
  rangeStep_->setObjectName(QString::number(kRangeStepId));
  stepLayout->addWidget(zeroStep_);
  stepLayout->addWidget(rangeStep_);
  auto* group = new QButtonGroup(this);
  group->addButton(zeroStep_, kZeroStepId);
  group->addButton(rangeStep_, kRangeStepId);
  grid->addWidget(steps, 2, 0, 2, 1);

  zero_ = MakeBox(kZeroId, this);
  gain_ = MakeBox(kGainId, this);
  auto* values = new QGridLayout;
  auto* zeroLabel = new QLabel(QStringLiteral("Zero"), this);
  auto* gainLabel = new QLabel(QStringLiteral("Cal"), this);
  zeroLabel->setBuddy(zero_);
  gainLabel->setBuddy(gain_);
  values->addWidget(zeroLabel, 0, 0);
  values->addWidget(zero_, 0, 1);
  values->addWidget(gainLabel, 1, 0);
  values->addWidget(gain_, 1, 1);
  grid->addLayout(values, 2, 1, 2, 1);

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
  measured_->setFocus();
  measured_->selectAll();
  FitDialog(this);
}

void PotentialCalibrationDialog::StoreValueBoxes() { calibration_.StoreBoxes(Typed(zero_), Typed(gain_)); }

void PotentialCalibrationDialog::ShowValues() {
  zero_->setText(Shown(calibration_.ZeroText()));
  gain_->setText(Shown(calibration_.GainText()));
}

void PotentialCalibrationDialog::OnStepOrRange(int control) {
  if (control == kRangeListId) {
    StoreValueBoxes();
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
  StoreValueBoxes();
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
