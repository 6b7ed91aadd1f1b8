#include "app/journal_health_field.h"

#include <QLabel>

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
  // Set only on a change: the timer calls this many times a second, and an open tooltip stays.
  if (field->text() != text) field->setText(text);
  if (const QString full = QString::fromStdString(tip + "."); field->toolTip() != full) field->setToolTip(full);
}

}  // namespace quellaris
