/*
 * Lets a user choose an analysis, its window and the cell constants, and recomputes the result at
 * each change. Edits of the fields, a drag on the plot and a change of kind all end in Update,
 * which calls Run and passes the outcome to the text box, the Copy button and the plot. The
 * transformed samples are cached in series_ with the kind they were built for in seriesKind_;
 * KindChosen and setValues replace the two together, before Update draws them. Code that changes
 * several inputs blocks their signals first, then updates once.
 */
#include "app/analysis_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>


#include "analysis/analysis_constants_file.h"
#include "app/analysis_plot.h"

namespace quellaris {

namespace {

// The box's items are added in this order, so an item's index is also its index here; kind() and
// setValues rely on that.
constexpr AnalysisKind kKinds[] = {AnalysisKind::Cottrell, AnalysisKind::Anson, AnalysisKind::Charge,
                                   AnalysisKind::Steady};

QString FieldText(const std::optional<double>& value) {
  return value ? QString::fromStdString(FieldNumberText(*value)) : QString();
}

// The field's number; a text that does not read counts as not given, and `problems` says so
// when the field is one this analysis uses.
std::optional<double> ReadField(const QLineEdit* field, const char* name, std::string* problems) {
  // The result has two layers: a failure for text that does not read, otherwise an optional that
  // may itself hold no number.
  auto parsed = ParseFieldNumber(field->text().toStdString());
  if (parsed) return *parsed;
  // A disabled field stays quiet: bad text left in r does not stop a Cottrell fit, which has no
  // use for it.
  if (problems != nullptr && field->isEnabled()) *problems += std::string(name) + ": " + parsed.error() + "\n";
  return std::nullopt;
}

// A constant that is a size or a count: the formulas need it above 0, and leave out what they
// cannot compute without saying why, so the dialog says it.
std::optional<double> ReadPositiveField(const QLineEdit* field, const char* name, std::string* problems) {
  const auto value = ReadField(field, name, problems);
  // The negated comparison turns away NaN along with zero and negative numbers.
  if (value && !(*value > 0)) {
    if (problems != nullptr && field->isEnabled()) *problems += std::string(name) + ": must be more than 0\n";
    return std::nullopt;
  }
  return value;
}

// Each field takes two grid columns, caption then edit, so callers step `column` by 2. The widgets
// start without a parent; the dialog becomes their owner once the grid joins its layout. The buddy
// link lets the caption's & key move the focus to the edit.
QLineEdit* AddField(QGridLayout* grid, int row, int column, const char* label, const char* name, const char* tip) {
  auto* edit = new QLineEdit;
  edit->setObjectName(QString::fromLatin1(name));
  edit->setToolTip(QString::fromUtf8(tip));
  auto* caption = new QLabel(QString::fromUtf8(label));
  caption->setBuddy(edit);
  grid->addWidget(caption, row, column);
  grid->addWidget(edit, row, column + 1);
  return edit;
}

}  // namespace

// The samples are copied, so the caller's span need not outlive the constructor. Widgets come
// first, connections after them, and the first computation last, because KindChosen and Update
// touch nearly every widget.
AnalysisDialog::AnalysisDialog(QWidget* parent, std::span<const DataPoint> points)
    : QDialog(parent), points_(points.begin(), points.end()) {
  setWindowTitle(QStringLiteral("Analysis"));

  kindBox_ = new QComboBox;
  kindBox_->setObjectName(QString::fromLatin1(kAnalysisKindBox));
  // Passed with its length, so the title need not end in a null character.
  for (AnalysisKind k : kKinds) kindBox_->addItem(QString::fromUtf8(AnalysisTitle(k).data(), static_cast<qsizetype>(AnalysisTitle(k).size())));
  auto* kindLabel = new QLabel(QStringLiteral("Anal&ysis:"));
  kindLabel->setBuddy(kindBox_);

  plot_ = new AnalysisPlot;
  plot_->setObjectName(QString::fromLatin1(kAnalysisPlot));
  plot_->setToolTip(QStringLiteral("Drag across the plot with the mouse to choose the window"));

  auto* fields = new QGridLayout;
  from_ = AddField(fields, 0, 0, "&From (s):", kAnalysisFromField, "Start of the window; empty: the default");
  to_ = AddField(fields, 0, 2, "&To (s):", kAnalysisToField, "End of the window; empty: the default");
  electrons_ = AddField(fields, 1, 0, "&n:", kAnalysisElectronsField, "Electrons per molecule");
  area_ = AddField(fields, 1, 2, "&A (cm\u00b2):", kAnalysisAreaField, "Electrode area");
  concentration_ = AddField(fields, 1, 4, "C (mol/&L):", kAnalysisConcentrationField, "Concentration");
  radius_ = AddField(fields, 2, 0, "&r (cm):", kAnalysisRadiusField, "Radius of a microdisc (steady state)");
  doubleLayer_ = AddField(fields, 2, 2, "&Qdl (C):", kAnalysisDoubleLayerField, "Double-layer charge (Anson)");

  results_ = new QPlainTextEdit;
  results_->setObjectName(QString::fromLatin1(kAnalysisResults));
  results_->setReadOnly(true);
  results_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  results_->setMinimumHeight(QFontMetrics(results_->font()).lineSpacing() * 7);

  fitOnGraph_ = new QCheckBox(QStringLiteral("&Show the fit on the graph"));
  fitOnGraph_->setObjectName(QString::fromLatin1(kAnalysisFitOnGraphBox));

  copy_ = new QPushButton(QStringLiteral("C&opy"));
  copy_->setObjectName(QString::fromLatin1(kAnalysisCopyButton));
  // Push buttons in a dialog are auto-default, so Enter in a field could press one; this is turned
  // off here and for Close.
  copy_->setAutoDefault(false);
  auto* buttons = new QDialogButtonBox;
  buttons->addButton(copy_, QDialogButtonBox::ActionRole);
  QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
  close->setText(QStringLiteral("&Close"));
  close->setAutoDefault(false);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);

  auto* top = new QHBoxLayout;
  top->addWidget(kindLabel);
  top->addWidget(kindBox_);
  top->addStretch();
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(fitOnGraph_);
  bottom->addStretch();
  bottom->addWidget(buttons);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(plot_, 1);
  layout->addLayout(fields);
  layout->addWidget(results_);
  layout->addLayout(bottom);
  resize(720, 640);

  // Connected only now: adding the first item already selected it, and KindChosen would have run
  // before the fields existed. That is why it is called by hand below.
  connect(kindBox_, &QComboBox::currentIndexChanged, this, &AnalysisDialog::KindChosen);
  for (QLineEdit* field : {from_, to_, electrons_, area_, concentration_, radius_, doubleLayer_}) {
    connect(field, &QLineEdit::textChanged, this, &AnalysisDialog::Update);
  }
  connect(plot_, &AnalysisPlot::windowDragged, this, &AnalysisDialog::WindowDragged);
  connect(copy_, &QPushButton::clicked, this, &AnalysisDialog::CopyResults);
  KindChosen();
  // What a user changes first is the window.
  from_->setFocus();
}

AnalysisKind AnalysisDialog::kind() const {
  const int index = kindBox_->currentIndex();
  // An index of -1, which the box gives when nothing is selected, falls back to Cottrell.
  return index >= 0 && index < static_cast<int>(std::size(kKinds)) ? kKinds[index] : AnalysisKind::Cottrell;
}

// Reads the fields without reporting problems: text that does not read comes back as not given.
// The constants are not checked for sign here, so a typed 0 is returned although Run leaves it
// out.
AnalysisDialogValues AnalysisDialog::values() const {
  AnalysisDialogValues v;
  v.request.kind = kind();
  v.request.from = ReadField(from_, "from", nullptr);
  v.request.to = ReadField(to_, "to", nullptr);
  v.request.cell.electrons = ReadField(electrons_, "n", nullptr);
  v.request.cell.areaCm2 = ReadField(area_, "A", nullptr);
  v.request.cell.molPerL = ReadField(concentration_, "C", nullptr);
  v.request.cell.radiusCm = ReadField(radius_, "r", nullptr);
  v.request.cell.doubleLayerC = ReadField(doubleLayer_, "Qdl", nullptr);
  // The tick stays in the box when another kind disables it, so the kind has to be tested as well.
  v.fitOnGraph = v.request.kind == AnalysisKind::Cottrell && fitOnGraph_->isChecked();
  return v;
}

// Fills in a whole request. The order matters: the kind is set first, then the series for it, then
// the fields, and KindChosen comes last.
void AnalysisDialog::setValues(const AnalysisDialogValues& values) {
  // One update at the end, not one per field.
  {
    const QSignalBlocker blockKind(kindBox_);
    for (std::size_t i = 0; i < std::size(kKinds); ++i) {
      if (kKinds[i] == values.request.kind) kindBox_->setCurrentIndex(static_cast<int>(i));
    }
  }
  // The window given is for this kind: it stays.
  if (seriesKind_ != kind()) {
    // Bringing seriesKind_ up to date here makes KindChosen see no change of kind; otherwise it
    // would clear the from and to filled in below.
    series_ = TransformedSeries(kind(), points_);
    seriesKind_ = kind();
  }
  const auto put = [](QLineEdit* field, const std::optional<double>& value) {
    const QSignalBlocker block(field);
    field->setText(FieldText(value));
  };
  put(from_, values.request.from);
  put(to_, values.request.to);
  put(electrons_, values.request.cell.electrons);
  put(area_, values.request.cell.areaCm2);
  put(concentration_, values.request.cell.molPerL);
  put(radius_, values.request.cell.radiusCm);
  put(doubleLayer_, values.request.cell.doubleLayerC);
  fitOnGraph_->setChecked(values.fitOnGraph);
  // The blocked box sent no signal, so the enabled states, the title and the results are brought
  // up to date by this call.
  KindChosen();
}

// Adapts the dialog to the selected kind. It is also called when the kind may not have changed,
// and then keeps the window and a series that is not empty.
void AnalysisDialog::KindChosen() {
  const AnalysisKind k = kind();
  if (series_.x.empty() || seriesKind_ != k) {
    // Another kind has another default window: the one typed for the last does not carry over.
    if (seriesKind_ != k) {
      // Unblocked, clear() would run Update while series_ still belongs to the old kind, drawing
      // the new kind's fit over the old kind's data.
      const QSignalBlocker blockFrom(from_);
      const QSignalBlocker blockTo(to_);
      from_->clear();
      to_->clear();
    }
    series_ = TransformedSeries(k, points_);
    seriesKind_ = k;
  }
  // The enabled states also decide which fields may report problems, so they must be set before
  // Update runs.
  const bool fits = k != AnalysisKind::Charge;
  electrons_->setEnabled(fits);
  area_->setEnabled(k == AnalysisKind::Cottrell || k == AnalysisKind::Anson);
  concentration_->setEnabled(fits);
  radius_->setEnabled(k == AnalysisKind::Steady);
  doubleLayer_->setEnabled(k == AnalysisKind::Anson);
  fitOnGraph_->setEnabled(k == AnalysisKind::Cottrell);
  setWindowTitle(QStringLiteral("Analysis: ") + kindBox_->currentText());
  Update();
}

// Collects the problems of all the fields before giving up, one line each: n = 0 and an unreadable
// A are both named at once. The report is present only when the analysis succeeded; the text is
// filled either way, with the report or with the reason.
AnalysisDialog::Outcome AnalysisDialog::Run() const {
  std::string problems;
  AnalysisRequest request;
  request.kind = kind();
  // The window's ends and Qdl are read without the sign check: a window may start at 0, and Qdl
  // enters its formula as a difference.
  request.from = ReadField(from_, "from", &problems);
  request.to = ReadField(to_, "to", &problems);
  request.cell.electrons = ReadPositiveField(electrons_, "n", &problems);
  request.cell.areaCm2 = ReadPositiveField(area_, "A", &problems);
  request.cell.molPerL = ReadPositiveField(concentration_, "C", &problems);
  request.cell.radiusCm = ReadPositiveField(radius_, "r", &problems);
  request.cell.doubleLayerC = ReadField(doubleLayer_, "Qdl", &problems);
  if (!problems.empty()) return {std::nullopt, problems};
  auto report = Analyze(points_, request);
  if (!report) return {std::nullopt, "Not computed: " + report.error() + "\n"};
  return {*report, ReportText(*report)};
}

void AnalysisDialog::Update() {
  const Outcome outcome = Run();
  // Emptied on failure, so that an error message or an earlier report cannot be copied.
  reportText_ = outcome.report ? outcome.text : std::string();
  results_->setPlainText(QString::fromStdString(outcome.text));
  copy_->setEnabled(outcome.report.has_value());

  AnalysisPlotScene scene;
  // The kind the series was built for, so that the scene's kind and data agree.
  scene.kind = seriesKind_;
  // Points at the member, which outlives this call, and not at a local copy.
  scene.series = &series_;
  if (outcome.report) {
    // Taken from the report and not from the fields, which may be empty where a default applies.
    scene.window = TimeWindow{outcome.report->window.from, outcome.report->window.to};
    scene.line = FittedLine(*outcome.report);
  } else {
    // A refused window is still shown where it was asked for, so the user sees why it is too small.
    const auto from = ParseFieldNumber(from_->text().toStdString());
    const auto to = ParseFieldNumber(to_->text().toStdString());
    // Each end is tested twice, for text that reads and then for a number in it. With either end
    // missing, no window is set.
    if (from && to && *from && *to) scene.window = TimeWindow{**from, **to};
  }
  plot_->Show(scene);
}

// Puts a dragged window into the fields as if typed. Without the blockers, a drag from a window of
// 2 to 4 s to one of 6 to 9 s would first be computed as 6 to 4 and refused.
void AnalysisDialog::WindowDragged(double from, double to) {
  {
    // The two fields change as one: a single update follows.
    const QSignalBlocker blockFrom(from_);
    const QSignalBlocker blockTo(to_);
    // To four digits: a pixel of the plot is coarser than that, and the field then reads as a
    // user would type it.
    from_->setText(QString::fromStdString(FourDigitText(from)));
    to_->setText(QString::fromStdString(FourDigitText(to)));
  }
  Update();
}

void AnalysisDialog::CopyResults() {
  // Copies the stored report, not the box's contents, which can be an error message.
  if (!reportText_.empty()) QGuiApplication::clipboard()->setText(QString::fromStdString(reportText_));
}

// Blocks until the dialog closes. The result of exec() is not consulted, so the values come back
// the same whether the user presses Close or Escape.
AnalysisDialogValues RunAnalysisDialog(QWidget* parent, std::span<const DataPoint> points,
                                       const AnalysisDialogValues& values) {
  AnalysisDialog dialog(parent, points);
  dialog.setValues(values);
  dialog.exec();
  return dialog.values();
}

}  // namespace quellaris
