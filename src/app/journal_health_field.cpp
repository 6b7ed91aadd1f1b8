#include "app/journal_health_field.h"

#include <QLabel>
#include <QProgressBar>

#include <cctype>
#include <string>

#include "measure/run_journal.h"

namespace quellaris {

void ShowJournalHealth(QLabel* field, const JournalWriter* journal) {
  if (field == nullptr || journal == nullptr) return;
  const JournalHealth health = journal->health();
  if (health.failures == 0) return;
  std::string tip = JournalChangeText(health);
  tip[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(tip[0])));
  const QString text = health.failing ? QStringLiteral("journal failing") : QStringLiteral("journal recovered");
  const QString full = QString::fromStdString(tip + ".");
  // Set only on a change: the timer calls this many times a second, and an open tooltip stays.
  const auto show = [&](QWidget* widget) {
    if (widget->toolTip() != full) widget->setToolTip(full);
  };
  if (field->text() != text) field->setText(text);
  show(field);
  // The run's progress bar may lie over the field while the run goes on: it says the same.
  if (QWidget* area = field->parentWidget()) {
    for (QProgressBar* bar : area->findChildren<QProgressBar*>()) {
      if (!bar->isVisible() || !bar->geometry().intersects(field->geometry())) continue;
      if (bar->format() != text) bar->setFormat(text);
      bar->setTextVisible(true);
      show(bar);
    }
  }
}

}  // namespace quellaris
