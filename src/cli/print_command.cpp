/*
 * Turns an experiment file into a one-page PDF without opening a window. The words are parsed
 * first, then the output name is compared with both input names, and only after that are the files
 * read. The experiment's method goes through a Workspace, and the page takes its method and axes
 * from there, while the points come from the file itself. The PDF is built whole in memory and
 * reaches the disk in one last step, so an earlier failure leaves the output path untouched.
 */
#include "cli/print_command.h"

#include <QBuffer>
#include <QByteArray>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_report.h"
#include "cli/drawing_command.h"
#include "cli/output_path.h"
#include "document/workspace.h"
#include "files/experiment_file.h"
#include "platform/file_access.h"
#include "platform/text_codec.h"
#include "print/print_job.h"
#include "settings/quantity.h"
#include "settings/settings_file.h"

namespace quellaris {

namespace {

// Takes a whole decimal number between the two limits and nothing else: "300" gives 300, "300dpi"
// stops before the end of the text, "2401" parses but is over the limit, and a number too large
// for int comes back as an error in `ec`.
std::optional<int> ParseResolution(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < kPrintLeastResolution || value > kPrintMostResolution) return std::nullopt;
  return value;
}

// A plain holder for what was typed. `files` keeps the order of the command line, experiment first
// and output second; `settings` stays empty when the option is absent, which leaves the page
// layout at its defaults.
struct PrintOptions {
  std::vector<std::string> files;
  std::optional<std::string> settings;
  bool selection = false;
  int resolution = kPrintDefaultResolution;
};

// The words after "print"; a usage problem as its line.
Result<PrintOptions, std::string> ParsePrintOptions(std::span<const std::string_view> args) {
  PrintOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string word(args[i]);
    if (word == "--settings") {
      if (i + 1 >= args.size()) return Failure{std::string("print: --settings needs a file")};
      if (options.settings) return Failure{std::string("print: --settings given twice")};
      options.settings = std::string(args[++i]);
    } else if (word == "--resolution") {
      if (i + 1 >= args.size()) return Failure{std::string("print: --resolution needs DPI")};
      const auto dpi = ParseResolution(args[++i]);
      if (!dpi) {
        // `i` was already moved on to the value, so `args[i]` is the refused text and not the
        // option's name.
        return Failure{"print: --resolution " + std::string(args[i]) + ": expected whole pixels per inch, " +
                       std::to_string(kPrintLeastResolution) + ".." + std::to_string(kPrintMostResolution)};
      }
      // A later --resolution replaces an earlier one, unlike --settings, which is refused when
      // repeated.
      options.resolution = *dpi;
    } else if (word == "--selection") {
      options.selection = true;
    } else if (word.starts_with("--")) {
      // Only two dashes mark an option here, so a file whose name begins with them has to be given
      // with a path, such as ./--page.pdf.
      return Failure{"print: unknown option " + word};
    } else {
      options.files.push_back(word);
    }
  }
  // Callers index `files[0]` and `files[1]` without a check of their own and rely on this count.
  if (options.files.size() != 2) return Failure{std::string("print needs FILE.qls and OUT.pdf")};
  return options;
}

// A note for an axis whose texts do not parse: the page shows the texts but is drawn with the
// axis the window would keep, the default one.
void NoteUnparsedAxis(std::ostream& err, const std::string& file, const char* axis, const QuantityText& minText,
                      const QuantityText& maxText, bool parses) {
  if (parses) return;
  Say(err, file + ": note: the " + axis + " axis (" + Windows1252ToUtf8(minText.view()) + " .. " +
               Windows1252ToUtf8(maxText.view()) + ") does not parse; the page is drawn with the default one");
}

}  // namespace

int RunPrintCommand(std::span<const std::string_view> args, std::ostream& /*out*/, std::ostream& err) {
  auto parsed = ParsePrintOptions(args);
  if (!parsed) return Usage(err, parsed.error());
  const PrintOptions& options = parsed.value();
  const std::string& from = options.files[0];
  const std::string& to = options.files[1];
  // Both comparisons come before any reading or writing, because the final write replaces `to` and
  // would destroy an input of the same name.
  if (const auto refused = OutputIsInput(to, from, "the experiment")) return Fail(err, *refused);
  if (options.settings) {
    if (const auto refused = OutputIsInput(to, *options.settings, "the settings file")) return Fail(err, *refused);
  }

  auto loaded = LoadExperiment(from);
  if (!loaded) return Fail(err, loaded.error().Text());
  const Experiment& e = loaded.value();

  PageLayout layout;
  if (options.settings) {
    auto settings = ReadSettingsFile(*options.settings);
    if (!settings) return Fail(err, settings.error().Text());
    // Repairs are only reported; the command goes on with the repaired settings.
    for (const std::string& repair : settings->repairs) Say(err, *options.settings + ": note: " + repair);
    layout = settings->display.pageLayout;
  }

  // The method and axes as the window has them once it opened the file.
  Workspace shown;
  (void)shown.UseMethod(e.method);
  const MethodRecord& m = e.method;
  NoteUnparsedAxis(err, from, "time", m.timeMinText, m.timeMaxText,
                   ParseTimeAxis(m.timeMinText.view(), m.timeMaxText.view()).has_value());
  NoteUnparsedAxis(err, from, "current", m.currentMinText, m.currentMaxText,
                   ParseCurrentAxis(m.currentMinText.view(), m.currentMaxText.view()).has_value());

  // The axes come from the workspace and not from the texts in `e.method`, so texts that do not
  // parse still leave usable axes to draw with.
  PrintPageInput page;
  page.layout = layout;
  page.method = shown.activeMethod();
  page.timeAxis = shown.timeAxis();
  page.currentAxis = shown.currentAxis();
  page.points = e.points.points();
  page.untitled = false;
  page.filePath = from;
  page.selection = options.selection;

  QByteArray pdf;
  {
    // The inner block ends the writer and the buffer before `pdf` is read, so nothing can still be
    // adding to the bytes when they are written out.
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setTitle(QString::fromLatin1(kPrintTitle));
    writer.setCreator(QString::fromLatin1(kPrintTitle));
    writer.setResolution(options.resolution);
    // A sheet of paper has no unprintable edge: the page's corner is the origin.
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    if (!PaintPrintedPage(writer, page)) return Fail(err, to + ": the page could not be drawn");
  }
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(pdf.constData()),
                                            static_cast<std::size_t>(pdf.size()));
  auto written = WriteFileAtomically(to, bytes);
  if (!written) return Fail(err, written.error().Text());
  return kExitOk;
}

int PrintCommand(const CommandCall& call) { return RunDrawingCommand(call, "print", RunPrintCommand); }

}  // namespace quellaris
