// CalibrationDialog: what the potential and the current calibration dialogs share.
#pragma once

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

#include "calib/calibration_record.h"
#include "calib/calibration_texts.h"
#include "calib/potential_calibration.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace quellaris {

// What the dialogs leave to their owner: writing ombr.cal when the user agrees (a failure is
// the owner's to report), and the calibration help.
struct CalibrationDialogHooks {
  std::function<void(const CalibrationRecord&)> save;
  std::function<void(QWidget* dialog)> help;
};

// The control ids both dialogs carry as object names.
inline constexpr int kCalibrationExecuteId = 110;
inline constexpr int kCalibrationHelpId = 111;
// The object name of the dialogs' warning box and of the save question, for tests and tools.
inline constexpr const char* kCalibrationWarningName = "calibration-warning";
inline constexpr const char* kCalibrationQuestionName = "calibration-save";

// A modal dialog captioned "Potentiostat" that works on a copy of the calibration. OK stores
// the boxes, asks whether to save the file (Yes saves through the hooks) and closes with the
// copy as the result, whatever the answer; Cancel discards it.
class CalibrationDialog : public QDialog {
  Q_OBJECT
 public:
  // The copy as OK leaves it (and as it stands before).
  virtual const CalibrationRecord& workingCopy() const = 0;

 public slots:
  void accept() override;

 protected:
  // `title` captions the warnings and the question, and is the heading while nothing runs.
  CalibrationDialog(const char* resource, const char* title, CalibrationDialogHooks hooks, QWidget* parent);

  // The Zero and Cal boxes into the working copy, as OK and Execute store them.
  virtual void StoreValueBoxes() = 0;
  virtual void Execute() = 0;

  // The heading, and the Execute, Help, OK and Cancel buttons (Execute the default).
  QLabel* MakeHeading(int id);
  QWidget* MakeButtons(QWidget* parent);
  // A number box: the zero, the gain, the measured potential, the resistor.
  QLineEdit* MakeBox(int id, QWidget* parent);

  // What both dialogs lay out alike: the labelled range list on top, the two steps on the left
  // and the Zero and Cal boxes on the right; rows 4 and 5 of the grid are left to the dialog.
  struct StepButton {
    const char* text;
    int id;
  };
  struct CommonControls {
    QGridLayout* grid;
    QComboBox* ranges;
    QRadioButton* first;
    QRadioButton* second;
    QLineEdit* zero;
    QLineEdit* gain;
  };
  CommonControls MakeCommonControls(QWidget* parent, const char* rangeLabel, int rangeListId,
                                    const std::vector<CalibrationRangeEntry>& entries, StepButton first,
                                    StepButton second, int zeroId, int gainId);

  void ShowProblem(CalibrationProblem problem);

  // A box's text as the procedures read it: record bytes (Windows-1252).
  static std::string Typed(const QLineEdit* box);
  static QString Shown(const std::string& recordBytes);

  const char* title_;
  QLabel* heading_ = nullptr;
  QPushButton* execute_ = nullptr;

 private:
  CalibrationDialogHooks hooks_;
};

}  // namespace quellaris
