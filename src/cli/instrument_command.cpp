/*
 * Chooses, lists, describes and halts instruments from the command line. RunInstrumentCommand
 * splits off the first word and passes the rest to one handler. `use` parses a connection and
 * saves it, while `show` and `stop` first settle the choice through ChooseForWord and then build
 * the instrument to talk to it. The environment's value and the saved file's path travel in
 * InstrumentPlaces, so the handlers do not look them up themselves; InstrumentCommand fills them
 * from the process.
 */
#include "cli/instrument_command.h"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "cli/command_report.h"
#include "cli/instrument_option.h"
#include "instrument/instrument_choice.h"
#include "instrument/registry.h"

namespace quellaris {

namespace {

// Passed to Usage with each usage error here, so that the user is pointed to this subcommand's
// help rather than the general one.
constexpr std::string_view kInstrumentHelp = "quellaris instrument --help";

// `use` checks a device's path only as far as it costs nothing: whether something is there now.
// Who answers there is asked when the instrument is used, so a device unplugged today can still
// be chosen for tomorrow.
void SayAboutDevice(const std::string& device, std::ostream& out) {
  // stat follows symbolic links, so a link that leads to a character device counts as a device.
  // The device is not opened, which could disturb an instrument in use.
  struct stat status {};
  if (::stat(device.c_str(), &status) != 0) {
    out << "note: " << device << " is not there now; it is checked when the instrument is used\n";
  } else if (!S_ISCHR(status.st_mode)) {
    out << "note: " << device << " is not a device; it is checked again when the instrument is used\n";
  } else {
    out << "the device is asked who it is when the instrument is used (quellaris instrument show)\n";
  }
}

// Saves first and comments afterwards: the notes about the device and the environment are
// information, and neither undoes the choice nor changes the exit status.
int UseCommand(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
               const InstrumentPlaces& places) {
  if (args.size() != 1) return Usage(err, "instrument use takes one instrument: simulated or rodeostat:DEVICE", kInstrumentHelp);
  auto parsed = ParseInstrumentConnection(args[0]);
  if (!parsed) return Usage(err, "instrument use: " + parsed.error(), kInstrumentHelp);
  // What is saved is the text the parser returns, not the raw argument, and what is reported is
  // the text the save returns.
  auto saved = SaveInstrumentChoice(places.savedFile, parsed->text);
  if (!saved) return Fail(err, "instrument use: " + saved.error());
  out << "instrument: " << *saved << " (saved in " << places.savedFile << ")\n";
  // A connection without a device path leaves `device` empty, and there is then nothing to look
  // for on disk.
  if (!parsed->device.empty()) SayAboutDevice(parsed->device, out);
  // An unset or empty variable does not compete with the saved choice, and one with the same text
  // changes nothing, so the note appears just when the user would otherwise get another instrument
  // than the one saved. The null test must come before the pointer is read.
  if (places.environment != nullptr && places.environment[0] != '\0' && *saved != places.environment) {
    out << "note: " << kInstrumentVariable << "=" << places.environment
        << " is set here and wins over the saved choice\n";
  }
  return kExitOk;
}

// Prints the connection flush left, in the form `use` takes, and its details indented by two
// spaces below it. A listing's note is added when it has one.
int ListCommand(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  if (!args.empty()) return Usage(err, "instrument list takes no arguments", kInstrumentHelp);
  for (const InstrumentListing& listing : ListInstruments()) {
    out << listing.identity.connection << '\n' << DescribeIdentity(listing.identity, "  ");
    if (!listing.note.empty()) out << "  " << listing.note << '\n';
  }
  return kExitOk;
}

// The instrument `show` and `stop` work on: --instrument, else the environment, the saved choice
// or simulated. An exit status when the words are wrong or the choice is refused.
std::optional<int> ChooseForWord(std::string_view word, std::span<const std::string_view> args, std::ostream& err,
                                 const InstrumentPlaces& places, InstrumentChoice& choice) {
  std::optional<std::string> option;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string problem;
    switch (ReadInstrumentOption(args, i, option, problem)) {
      // `continue` goes on with the for loop, not the switch. ReadInstrumentOption has left `i` on
      // the option's last word, so the loop's own step lands on the next unread one.
      case OptionRead::Taken: continue;
      case OptionRead::Wrong: return Usage(err, "instrument " + std::string(word) + ": " + problem, kInstrumentHelp);
      // This leaves the switch and falls into the refusal below: `show` and `stop` accept no word
      // besides the option.
      case OptionRead::NotThis: break;
    }
    return Usage(err, "instrument " + std::string(word) + ": unknown argument '" + std::string(args[i]) + "'",
                 kInstrumentHelp);
  }
  // Reached when all words are read; an empty `option` lets the environment, the saved file or the
  // default decide.
  return ChooseCommandInstrument(option, places.environment, places.savedFile, err, choice, kInstrumentHelp);
}

// The choice and its source are printed before the instrument is asked, so the user still learns
// which one is meant when it does not answer and the command fails.
int ShowCommand(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
                const InstrumentPlaces& places) {
  InstrumentChoice choice;
  if (const auto ended = ChooseForWord("show", args, err, places, choice)) return *ended;
  out << "instrument: " << choice.connection << '\n' << "source: " << ChoiceSourceName(choice.source);
  // The file is named just for a saved choice, because for other sources it did not decide.
  if (choice.source == ChoiceSource::Saved) out << " (" << places.savedFile << ")";
  out << '\n';
  auto identity = AskInstrument(choice.connection);
  if (!identity) return Fail(err, identity.error());
  out << DescribeIdentity(*identity, "");
  return kExitOk;
}

// Builds the chosen instrument and halts it without starting anything, so it also works on a test
// begun by another program. The success line is printed after Halt has reported success, never
// before.
int StopCommand(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
                const InstrumentPlaces& places) {
  InstrumentChoice choice;
  if (const auto ended = ChooseForWord("stop", args, err, places, choice)) return *ended;
  auto made = MakePotentiostat(choice.connection);
  if (!made) return Fail(err, made.error());
  // `made` is a result holding a pointer, hence the double dereference. `halted` lives through the
  // whole if, so its error can still be read in the message.
  if (auto halted = (*made)->Halt(); !halted) {
    return Fail(err, choice.connection + " not stopped: " +
                         MessageWithDetail(halted.error().message, halted.error().detail));
  }
  out << "instrument: " << choice.connection << " stopped, at 0 V, the cell switched out\n";
  return kExitOk;
}

}  // namespace

// The instrument exists just for this question: it is owned by `made` and destroyed on return, so
// callers get a plain identity and keep no connection. A failure to build passes on its own text;
// a failure to answer is prefixed with the connection.
Result<InstrumentIdentity, std::string> AskInstrument(std::string_view connection) {
  auto made = MakePotentiostat(connection);
  if (!made) return Failure(made.error());
  auto identity = (*made)->Identify();
  if (!identity) {
    return Failure(std::string(connection) + " does not answer: " +
                   MessageWithDetail(identity.error().message, identity.error().detail));
  }
  return *identity;
}

// Goes through the fields in a fixed order and skips empty ones, so an identity with nothing
// filled in gives an empty string. The table holds pointers into `identity`, which outlives it, to
// avoid copying the strings.
std::string DescribeIdentity(const InstrumentIdentity& identity, std::string_view indent) {
  std::string text;
  const std::pair<const char*, const std::string*> fields[] = {
      {"family", &identity.family},     {"model", &identity.model},        {"variant", &identity.variant},
      {"firmware", &identity.firmware}, {"device id", &identity.deviceId},
  };
  for (const auto& [name, value] : fields) {
    if (value->empty()) continue;
    text += std::string(indent) + name + ": " + *value + '\n';
  }
  return text;
}

// The list of connections comes from InstrumentFamilies, so a family added there shows up in the
// help without a change here.
void PrintInstrumentUsage(std::ostream& out) {
  out << "Usage: quellaris instrument use CONNECTION | list | show [--instrument CONNECTION]\n"
         "                           | stop [--instrument CONNECTION]\n"
         "Chooses the instrument that the window, run and calibrate use.\n"
         "  use CONNECTION  save CONNECTION as the choice (" << SavedInstrumentPath() << ")\n"
         "  list            the instruments that can be chosen now\n"
         "  show            the instrument in use, why, and who it says it is\n"
         "  stop            stop what the instrument does, also a test left running by a program that\n"
         "                  ended without stopping it, and leave it at 0 V (refused while a program holds it)\n"
         "The instruments (CONNECTION):\n";
  for (const InstrumentFamily& family : InstrumentFamilies()) {
    std::string form(family.form);
    // Pads the form to 18 columns but keeps at least one space after it: a form of 9 characters
    // grows to 18, one of 20 to 21. The help texts line up for the short forms and do not run into
    // a long one.
    form.resize(std::max<std::size_t>(form.size() + 1, 18), ' ');
    out << "  " << form << family.help << '\n';
  }
  out << "The first that is given wins: --instrument CONNECTION on the command line, the environment variable\n"
         "QUELLARIS_INSTRUMENT, the saved choice, else simulated.\n";
}

int RunInstrumentCommand(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
                         const InstrumentPlaces& places) {
  // Must come before args[0], which is undefined on an empty span. With a single word, subspan(1)
  // below is valid and gives an empty `rest`.
  if (args.empty()) return Usage(err, "instrument: say what to do: use CONNECTION, list, show or stop", kInstrumentHelp);
  const std::string_view word = args[0];
  const auto rest = args.subspan(1);
  if (word == "--help" || word == "-h") {
    PrintInstrumentUsage(out);
    return kExitOk;
  }
  if (word == "use") return UseCommand(rest, out, err, places);
  if (word == "list") return ListCommand(rest, out, err);
  if (word == "show") return ShowCommand(rest, out, err, places);
  if (word == "stop") return StopCommand(rest, out, err, places);
  return Usage(err, "instrument: unknown command '" + std::string(word) + "': use CONNECTION, list, show or stop",
               kInstrumentHelp);
}

// getenv returns null for an unset variable, which is what InstrumentPlaces expects for "not set".
int InstrumentCommand(const CommandCall& call) {
  return RunInstrumentCommand(call.args, call.out, call.err,
                              InstrumentPlaces{std::getenv(kInstrumentVariable), SavedInstrumentPath()});
}

}  // namespace quellaris
