// The measurement parameter dialogs: PARAMETERS (all at once), POTENTIAL and PERIOD_MS.
#pragma once

#include <QDialog>

#include <array>
#include <string>

#include "measure/parameter_rules.h"
#include "settings/real48.h"

class QLineEdit;

namespace quellaris {

// "PARAMETERS": fields 101..107 are edited, 108..111 only show the hardware texts computed before
// the dialog opened. Closing with OK applies nothing; the caller passes values() to ApplyParameters.
class ParametersDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ParametersDialog(QWidget* parent = nullptr);

  // Texts longer than a field holds are cut to 20 characters.
  void setValues(const ParameterValues& values);
  ParameterValues values() const;

 private:
  enum Field { kTimeMin, kTimeMax, kCurrentMin, kCurrentMax, kPotential, kPeriod, kElectrodes,
               kAdcInput, kAdcRange, kDacRange, kOmbrRange, kFieldCount };
  std::array<QLineEdit*, kFieldCount> fields_{};
};

// "POTENTIAL": the potential text alone; the caller parses it after OK (message 7 when invalid).
class PotentialDialog : public QDialog {
  Q_OBJECT
 public:
  explicit PotentialDialog(QWidget* parent = nullptr);

  // Record bytes (Windows-1252) in and out.
  void setPotentialText(const std::string& recordBytes);
  std::string potentialText() const;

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
