/*
 * Rescues the samples of a run that was cut off, or clears its journal away. The words are sorted
 * into options and checked for combinations that make no sense before the state directory is
 * looked at. Then --list prints what is there and ends, while the other forms settle on one
 * journal, read it and go on only if the process that wrote it is gone. Saving comes before
 * removing, and a failed save returns at once, so the journal is not lost before its samples are
 * in the experiment file.
 */
#include "cli/recover_command.h"

#include <optional>
#include <string>
#include <vector>

#include "cli/command_report.h"
#include "document/workspace.h"
#include "measure/run_journal.h"

namespace quellaris {

namespace {

constexpr std::string_view kRecoverHelp = "quellaris recover --help";

// An empty `journal` means that ChooseJournal picks one; an empty `out` means that nothing is
// written, which is accepted only together with `discard` or `list`.
struct RecoverOptions {
  bool list = false;
  bool discard = false;
  std::optional<std::string> out;
  std::optional<std::string> journal;
};

// The length is compared first because the subtraction is unsigned: with a text shorter than `end`
// it would wrap round, and substr would throw.
bool HasSuffix(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// An entry's error is looked at before its process, so a journal that could not be read shows as
// unreadable whatever its process fate says.
std::string StateWord(const JournalEntry& entry) {
  if (!entry.error.empty()) return "unreadable";
  switch (entry.process) {
    case ProcessFate::Gone:
      return "ended";
    case ProcessFate::Running:
      return "running";
    case ProcessFate::Unknown:
      break;
  }
  return "unknown";
}

// Shows how far the run got: 120 samples of a planned 600 give "120 of 600 samples".
std::string SamplesText(std::size_t samples, std::uint32_t planned) {
  return std::to_string(samples) + " of " + std::to_string(planned) + " samples";
}

// An empty directory is an answer and not a failure, so the status is kExitOk either way. The
// header's fields are printed only for entries without an error; the others show the error text in
// their place.
int List(const std::string& directory, std::ostream& out) {
  const std::vector<JournalEntry> entries = ListJournals(directory);
  if (entries.empty()) out << "no run journals in " << directory << '\n';
  for (const JournalEntry& entry : entries) {
    out << entry.path << "  " << StateWord(entry);
    if (entry.error.empty()) {
      out << "  " << JournalStartText(entry.header) << "  " << SamplesText(entry.samples, entry.header.plannedSamples)
          << "  (process " << entry.header.pid << ")";
    } else {
      out << "  " << entry.error;
    }
    out << '\n';
  }
  return kExitOk;
}

// The journal named on the command line (a path, or a name in the state directory), else the
// newest one whose run's process has gone.
std::optional<std::string> ChooseJournal(const RecoverOptions& options, const std::string& directory,
                                         std::ostream& err) {
  if (options.journal) {
    // A slash makes the word a path. A bare name is looked up in the state directory, so a journal
    // in the current directory has to be given as ./NAME. Whether it exists shows only when it is
    // read.
    if (options.journal->find('/') != std::string::npos) return *options.journal;
    return directory + "/" + *options.journal;
  }
  const std::vector<JournalEntry> entries = ListJournals(directory);
  // Walking from the back finds the newest journal first, which relies on ListJournals returning
  // the oldest first. Entries that are not orphaned are passed over.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->orphaned()) return it->path;
  }
  Say(err, "no journal of an unfinished run in " + directory + " (quellaris recover --list shows them all)");
  return std::nullopt;
}

}  // namespace

void PrintRecoverUsage(std::ostream& out) {
  out << "Usage: quellaris recover --list\n"
         "       quellaris recover OUT.qls [JOURNAL] [--discard]\n"
         "       quellaris recover --discard [JOURNAL]\n"
         "While a run goes on, its samples are kept in a journal in $XDG_STATE_HOME/quellaris\n"
         "(default ~/.local/state/quellaris); a normal end removes it. After a crash the journal\n"
         "stays: --list shows the journals, OUT.qls writes one as an experiment file (the newest\n"
         "one whose run did not end, unless JOURNAL names one by path or by name), and --discard\n"
         "removes it, after writing OUT.qls when that is given. A running run's journal is left alone.\n";
}

int RunRecoverCommand(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  RecoverOptions options;
  for (const std::string_view word : args) {
    // Help ends the command as soon as it is met, but a wrong word before it has already been
    // refused.
    if (word == "--help" || word == "-h") {
      PrintRecoverUsage(out);
      return kExitOk;
    }
    if (word == "--list") {
      options.list = true;
    } else if (word == "--discard") {
      options.discard = true;
    } else if (word.starts_with("-")) {
      return Usage(err, "recover: unknown option '" + std::string(word) + "'", kRecoverHelp);
    } else if (HasSuffix(word, kJournalSuffix)) {
      // Journals are named so: a word that ends so names one, any other word the output.
      if (options.journal) return Usage(err, "recover: more than one journal named", kRecoverHelp);
      options.journal = std::string(word);
    } else {
      if (options.out) return Usage(err, "recover: more than one output file named", kRecoverHelp);
      options.out = std::string(word);
    }
  }
  if (options.list && (options.out || options.journal || options.discard)) {
    return Usage(err, "recover: --list takes nothing else", kRecoverHelp);
  }
  // A journal name alone is not enough, since it does not say whether to write or to remove. Past
  // this check, a command without --list has an output, --discard or both.
  if (!options.list && !options.out && !options.discard) {
    return Usage(err, "recover: say where to write the experiment (OUT.qls), or --list or --discard", kRecoverHelp);
  }

  const std::string directory = JournalDirectory();
  if (directory.empty()) return Fail(err, "no state directory: neither XDG_STATE_HOME nor HOME is set");
  if (options.list) return List(directory, out);

  const std::optional<std::string> path = ChooseJournal(options, directory, err);
  // ChooseJournal has already told the user why, so only the status is left to return.
  if (!path) return kExitFailure;
  auto journal = ReadJournal(*path);
  if (!journal) return Fail(err, journal.error());
  const JournalHeader& header = journal->header;
  // This check also covers a journal named by the user, which ChooseJournal returns without
  // looking at its process. The start time goes with the pid because the system reuses pids, and a
  // later process could have the same number. Anything but Gone refuses, Unknown included.
  if (FateOfProcess(header.pid, header.processStartTime) != ProcessFate::Gone) {
    return Fail(err, "the run of " + *path + " still goes on (process " + std::to_string(header.pid) +
                         "); it removes its journal when it ends");
  }

  if (options.out) {
    Workspace workspace;
    // A potential that does not parse is still the method the samples were measured with.
    (void)workspace.TakeRecoveredRun(*journal);
    auto saved = workspace.SaveExperimentTo(*options.out);
    // Returning here skips the removal below, so with --discard a failed save still leaves the
    // journal to try again.
    if (!saved) return Fail(err, saved.error().Text());
    out << "recovered: the measurement of " << JournalStartText(header) << ", "
        << SamplesText(journal->points.size(), header.plannedSamples) << ", into " << *options.out << '\n';
    // The two notes report different losses: samples over the limit of an experiment, and bytes at
    // the journal's end that could not be used. Neither changes the exit status.
    if (journal->leftOut > 0) {
      Say(err, "note: " + std::to_string(journal->leftOut) + (journal->leftOut == 1 ? " sample" : " samples") +
                   " beyond the " + std::to_string(kJournalMostSamples) + " an experiment holds left out");
    }
    if (journal->droppedBytes > 0) {
      Say(err, "note: a damaged end of " + std::to_string(journal->droppedBytes) + " bytes was left out");
    }
  }
  // Reached only when the save succeeded or none was asked for. The other branch therefore implies
  // that an output was written, and it tells the user how to clear the journal later.
  if (options.discard) {
    if (auto removed = RemoveJournal(*path); !removed) return Fail(err, removed.error());
    out << "removed: " << *path << '\n';
  } else {
    out << "kept: " << *path << " (quellaris recover --discard removes it)\n";
  }
  return kExitOk;
}

int RecoverCommand(const CommandCall& call) { return RunRecoverCommand(call.args, call.out, call.err); }

}  // namespace quellaris
