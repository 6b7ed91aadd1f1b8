// ShowJournalHealth: a run journal that cannot be written is said in the run's field while the run goes on.
#pragma once

class QLabel;

namespace quellaris {

class JournalWriter;

// Called at every redraw of a run: while the journal fails, the field says so and its tooltip
// says why and how much the journal holds; once it has caught up, it says that too. A journal
// that never failed leaves the field as it is. Either argument may be null.
void ShowJournalHealth(QLabel* field, const JournalWriter* journal);

}  // namespace quellaris
