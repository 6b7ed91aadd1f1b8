// AnalysisDialog: one analysis of the experiment: its plot, its window and cell constants, its
// results with their uncertainties, and the fitted current for the main graph.
#pragma once

#include <QDialog>

#include <optional>
#include <span>
#include <vector>

#include "analysis/analysis_report.h"
#include "app/analysis_dialog_values.h"
#include "analysis/analysis_view.h"
#include "files/data_point.h"
#include "platform/result.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace quellaris {

class AnalysisPlot;

// The fields and buttons by name, for whoever drives the dialog.
inline constexpr const char* kAnalysisKindBox = "kind";
inline constexpr const char* kAnalysisFromField = "from";
inline constexpr const char* kAnalysisToField = "to";
inline constexpr const char* kAnalysisElectronsField = "electrons";
inline constexpr const char* kAnalysisAreaField = "area";
inline constexpr const char* kAnalysisConcentrationField = "concentration";
inline constexpr const char* kAnalysisRadiusField = "radius";
inline constexpr const char* kAnalysisDoubleLayerField = "doubleLayer";
inline constexpr const char* kAnalysisResults = "results";
inline constexpr const char* kAnalysisCopyButton = "copy";
inline constexpr const char* kAnalysisFitOnGraphBox = "fitOnGraph";
inline constexpr const char* kAnalysisPlot = "plot";

class AnalysisDialog : public QDialog {
  Q_OBJECT

 public:
  // The samples are copied: the dialog analyses them as they were when it opened.
  AnalysisDialog(QWidget* parent, std::span<const DataPoint> points);

  // What the fields hold: a field that does not read as a number counts as not given.
  AnalysisDialogValues values() const;
  void setValues(const AnalysisDialogValues& values);

 private:
  // The fields read, the analysis run, the results and the plot shown anew.
  void Update();
  void KindChosen();
  void WindowDragged(double from, double to);
  void CopyResults();
  // The text of the results: the report's lines, or why there are none.
  struct Outcome {
    std::optional<AnalysisReport> report;
    std::string text;
  };
  Outcome Run() const;
  AnalysisKind kind() const;

  std::vector<DataPoint> points_;
  PlotSeries series_;
  AnalysisKind seriesKind_ = AnalysisKind::Cottrell;
  std::string reportText_;

  QComboBox* kindBox_ = nullptr;
  AnalysisPlot* plot_ = nullptr;
  QLineEdit* from_ = nullptr;
  QLineEdit* to_ = nullptr;
  QLineEdit* electrons_ = nullptr;
  QLineEdit* area_ = nullptr;
  QLineEdit* concentration_ = nullptr;
  QLineEdit* radius_ = nullptr;
  QLineEdit* doubleLayer_ = nullptr;
  QPlainTextEdit* results_ = nullptr;
  QPushButton* copy_ = nullptr;
  QCheckBox* fitOnGraph_ = nullptr;
};

// The dialog shown modally; it always gives back what the fields held when it was closed, so
// the constants are kept whichever way it closes.
AnalysisDialogValues RunAnalysisDialog(QWidget* parent, std::span<const DataPoint> points,
                                       const AnalysisDialogValues& values);

}  // namespace quellaris
