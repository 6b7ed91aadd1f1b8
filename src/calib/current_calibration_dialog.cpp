/*
 * Puts the current calibration on screen and runs its measurement on a worker thread, so that the
 * window keeps repainting. User clicks first store the typed zero and gain, then move the
 * procedure on and show its new values. Execute starts the worker, which posts FinishMeasuring
 * back to the dialog's thread; only there are the results shown and the controls freed. The
 * joinable worker thread is itself the busy flag, and the handlers that could disturb a
 * measurement test it first.
 */
#include "calib/current_calibration_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "instrument/instrument.h"
#include "platform/dialog_buttons.h"

namespace quellaris {

namespace {

constexpr int kZeroOnlyId = 101;
constexpr int kFullId = 102;
constexpr int kResistorId = 103;
constexpr int kRangeListId = 104;
constexpr int kHeadingId = 105;
constexpr int kZeroId = 106;
constexpr int kGainId = 107;

}  // namespace

CurrentCalibrationDialog::CurrentCalibrationDialog(Instrument& instrument, const CalibrationRecord& calibration,
                                                   CalibrationDialogHooks hooks, QWidget* parent,
                                                   CalibrationWait wait)
    : CalibrationDialog("CALIBR_CURRENT", kCurrentCalibrationTitle, std::move(hooks), parent),
      calibration_(*instrument.adc, *instrument.dac, *instrument.ombr, calibration, std::move(wait)) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(MakeHeading(kHeadingId));
  // One parent for the controls lets SetMeasuring disable them together while the heading above
  // still shows the progress text.
  body_ = new QWidget(this);
  auto* bodyLayout = new QVBoxLayout(body_);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(body_);

  const CommonControls common =
      MakeCommonControls(body_, "Current range", kRangeListId, calibration_.ranges(), {"Only zeroing", kZeroOnlyId},
                         {"Full calibration", kFullId}, kZeroId, kGainId);
  QGridLayout* grid = common.grid;
  ranges_ = common.ranges;
  zeroOnly_ = common.first;
  full_ = common.second;
  zero_ = common.zero;
  gain_ = common.gain;

  resistor_ = MakeBox(kResistorId, body_);
  auto* resistorLabel = new QLabel(QStringLiteral("Reference resistor"), body_);
  resistorLabel->setBuddy(resistor_);
  grid->addWidget(resistorLabel, 4, 0, 1, 2);
  grid->addWidget(resistor_, 5, 0, 1, 2);
  bodyLayout->addLayout(grid);
  potentialNote_ = new QLabel(body_);
  potentialNote_->setObjectName(QString::fromLatin1(kPotentialNoteName));
  potentialNote_->setWordWrap(true);
  potentialNote_->hide();
  bodyLayout->addWidget(potentialNote_);
  // The same room above the buttons as the potential calibration's unused text line leaves.
  bodyLayout->addSpacing(body_->fontMetrics().height());
  bodyLayout->addWidget(MakeButtons(body_));

  // These signals come from user actions only, so setChecked and setCurrentIndex below do not set
  // off OnStepOrRange while the dialog is being built.
  connect(zeroOnly_, &QRadioButton::clicked, this, [this] { OnStepOrRange(); });
  connect(full_, &QRadioButton::clicked, this, [this] { OnStepOrRange(); });
  connect(ranges_, &QComboBox::activated, this, [this] { OnStepOrRange(); });

  // Has to come before the texts are filled in: it picks the first range, whose values ShowValues
  // then reads.
  calibration_.Initialise();
  zeroOnly_->setChecked(true);
  resistor_->setText(Shown(calibration_.resistorText()));
  if (calibration_.ranges().empty()) {
    // The potentiostat offers no current range: the dialog shows so and only closes.
    for (QWidget* control : std::initializer_list<QWidget*>{ranges_, zeroOnly_, full_, resistor_, zero_, gain_, execute_}) {
      control->setEnabled(false);
    }
    ranges_->setCurrentIndex(-1);
  } else {
    ranges_->setCurrentIndex(0);
  }
  ShowValues();
  FitDialog(this);
}

void CurrentCalibrationDialog::ShowPotentialNote() {
  const std::string note = calibration_.UncalibratedPotentialNote(full_->isChecked());
  // Nothing to do when the label is already as wanted: no note and hidden, or a note and shown.
  // isHidden reports the label's own state, whereas isVisible would also be false while the dialog
  // is not yet on screen.
  if (note.empty() == potentialNote_->isHidden()) return;
  potentialNote_->setText(Shown(note));
  potentialNote_->setVisible(!note.empty());
  // The note wraps at the dialog's width and takes the height it needs, and gives it back.
  potentialNote_->setMaximumWidth(body_->width() > 0 ? body_->width() : potentialNote_->maximumWidth());
  // The inner layout is brought up to date before the outer one, so that sizeHint already counts
  // the note; the width stays as the user has it.
  body_->layout()->activate();
  layout()->activate();
  resize(width(), sizeHint().height());
}

CurrentCalibrationDialog::~CurrentCalibrationDialog() {
  // The worker uses calibration_ and this object, so it must end before the members go; destroying
  // a joinable std::thread would also end the program.
  if (worker_.joinable()) worker_.join();
  // The override cursor belongs to the whole application and would outlive the dialog.
  if (busyCursor_) QApplication::restoreOverrideCursor();
}

void CurrentCalibrationDialog::StoreValueBoxes() { calibration_.StoreBoxes(Typed(zero_), Typed(gain_)); }

void CurrentCalibrationDialog::ShowValues() {
  zero_->setText(Shown(calibration_.ZeroText()));
  gain_->setText(Shown(calibration_.GainText()));
}

void CurrentCalibrationDialog::OnStepOrRange() {
  if (measuring()) return;
  // The list already shows the new entry here, but the procedure is still on the old range, which
  // is where the typed values belong. Choose comes after for that reason.
  StoreValueBoxes();
  const int entry = ranges_->currentIndex();
  // No entry (no range offered) keeps the range; the step is taken all the same.
  calibration_.Choose(entry >= 0 ? static_cast<std::size_t>(entry) : calibration_.ranges().size(), full_->isChecked());
  resistor_->setText(Shown(calibration_.resistorText()));
  ShowValues();
  ShowPotentialNote();
}

void CurrentCalibrationDialog::Execute() {
  if (measuring() || calibration_.ranges().empty()) return;
  if (calibration_.fullCalibration()) {
    // Checked before the boxes are stored or the instrument is touched, so a refused resistor
    // changes neither.
    const CalibrationProblem problem = calibration_.CheckResistor(Typed(resistor_));
    if (problem != CalibrationProblem::None) {
      ShowProblem(problem);
      return;
    }
  }
  heading_->setText(QString::fromLatin1(kCurrentProcessing));
  // A typed gain thus survives only zeroing or a refused full-scale reading, while the typed zero
  // is replaced by the measured one.
  StoreValueBoxes();
  SetMeasuring(true);
  // Nothing else touches the procedure or the instrument until FinishMeasuring has joined this
  // thread: the dialog takes no input meanwhile, and the window behind it is blocked by it.
  worker_ = std::thread([this] {
    measured_ = calibration_.Measure();
    // Widgets may be used only on the dialog's thread, so the call is queued to it. The thread
    // stays joinable after this, and measuring() therefore stays true until FinishMeasuring has
    // joined it.
    QMetaObject::invokeMethod(this, [this] { FinishMeasuring(); }, Qt::QueuedConnection);
  });
}

void CurrentCalibrationDialog::FinishMeasuring() {
  if (!worker_.joinable()) return;
  // The join makes the worker's writes to measured_ and the working copy visible here, and turns
  // measuring() false.
  worker_.join();
  SetMeasuring(false);
  ShowProblem(measured_);
  heading_->setText(QString::fromLatin1(title_));
  ShowValues();
}

void CurrentCalibrationDialog::SetMeasuring(bool measuring) {
  if (measuring) {
    // Disabling the body takes the focus away from the control that has it, so that control is
    // remembered first.
    focusBefore_ = focusWidget();
    body_->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    busyCursor_ = true;
    return;
  }
  body_->setEnabled(true);
  // Works only after the body is enabled again, since a disabled widget cannot take the focus. The
  // QPointer is null if the control is gone.
  if (focusBefore_) focusBefore_->setFocus();
  if (busyCursor_) QApplication::restoreOverrideCursor();
  // Cleared so that the destructor does not restore a second time and remove a cursor set
  // elsewhere.
  busyCursor_ = false;
}

void CurrentCalibrationDialog::accept() {
  if (measuring()) return;
  CalibrationDialog::accept();
}

void CurrentCalibrationDialog::reject() {
  // Escape and the window's close wait until the measurement has ended.
  if (measuring()) return;
  CalibrationDialog::reject();
}

void CurrentCalibrationDialog::closeEvent(QCloseEvent* event) {
  if (measuring()) {
    // An ignored close event leaves the window open.
    event->ignore();
    return;
  }
  CalibrationDialog::closeEvent(event);
}

}  // namespace quellaris
