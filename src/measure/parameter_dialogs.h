// The measurement parameter dialogs: PARAMETERS (all at once), POTENTIAL and PERIOD_MS.
#pragma once

#include <QDialog>

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "measure/parameter_rules.h"
#include "settings/real48.h"

class QLineEdit;

namespace quellaris {

// "PARAMETERS": fields 101..107 are edited, 108..111 only show the hardware texts computed before
// the dialog opened. Closing with OK applies nothing; the caller passes values() to ApplyParameters.
// With a check, OK first shows what the check finds, each message in its own box (named
// "message-N"): a value that would be refused keeps the dialog open with every text as typed and
// the field concerned in focus; the too-many-points warning keeps it open once, with the period in
// focus, so the period or the time can still be changed, and OK again on the same texts closes it.
class ParametersDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ParametersDialog(QWidget* parent = nullptr);

  // Texts longer than a field holds are cut to 20 characters.
  void setValues(const ParameterValues& values);
  ParameterValues values() const;
  void setCheck(ParameterCheck check) { check_ = std::move(check); }

  void accept() override;

 private:
  enum Field { kTimeMin, kTimeMax, kCurrentMin, kCurrentMax, kPotential, kPeriod, kElectrodes,
               kAdcInput, kAdcRange, kDacRange, kOmbrRange, kFieldCount };
  std::array<QLineEdit*, kFieldCount> fields_{};
  ParameterCheck check_;
  std::optional<ParameterValues> warnedValues_;  // the texts the points warning was shown for
};

// "POTENTIAL": the potential text alone. OK refuses a text that is no potential with the text of
// message 7 in a box of its own (named kInvalidBoxName) and stays open with the text as typed.
class PotentialDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr const char* kInvalidBoxName = "potential-invalid";

  explicit PotentialDialog(QWidget* parent = nullptr);

  // Record bytes (Windows-1252) in and out.
  void setPotentialText(const std::string& recordBytes);
  std::string potentialText() const;

  void accept() override;

 private:
  QLineEdit* edit_ = nullptr;
};

// "PERIOD_MS": the period typed in milliseconds. OK refuses a text that is not a positive number
// with its own box and stays open; Cancel leaves period() as it was set.
class PeriodDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr const char* kInvalidBoxName = "period-invalid";

  explicit PeriodDialog(QWidget* parent = nullptr);

  // Seconds; also fills the edit with the period's text.
  void setPeriod(const Real48& period);
  Real48 period() const { return period_; }

  void accept() override;

 private:
  QLineEdit* edit_ = nullptr;
  Real48 period_;
};

}  // namespace quellaris
