/*
 * Puts a run's note into a label, choosing the wording by measured pixel width, and the full
 * figures into its tooltip.
 */
#include "measure/run_report_field.h"

#include <QFontMetrics>
#include <QLabel>
#include <QString>

#include <string>
#include <vector>

namespace quellaris {

void ShowRunReport(QLabel& field, const RunReport& report) {
  const std::vector<std::string> forms = RunNoteForms(report);
  const QFontMetrics metrics(field.font());
  // A label draws its text inside its margins.
  const int room = field.contentsRect().width() - 2 * field.margin();
  QString shown;
  // Forms go from fullest to shortest; if none fits, `shown` is left holding the shortest, which
  // is then elided.
  for (const std::string& form : forms) {
    shown = QString::fromStdString(form);
    if (metrics.horizontalAdvance(shown) <= room) break;
  }
  if (metrics.horizontalAdvance(shown) > room) shown = metrics.elidedText(shown, Qt::ElideRight, room);
  field.setText(shown);
  field.setToolTip(QString::fromStdString(RunQualityText(report)));
}

}  // namespace quellaris
