/*
 * Draws an experiment's curve into a PNG file without a window. PlotCommand hands RunPlotCommand
 * to RunDrawingCommand, which sets up the application Qt needs. The run then goes from words to
 * PlotOptions, refuses an output that is an input, loads the experiment and the graph style,
 * checks typed axis limits, computes an optional Cottrell curve, renders, and writes the bytes.
 * The output is written last, so an error on the way leaves an existing file alone.
 */
#include "cli/plot_command.h"

#include <QBuffer>
#include <QByteArray>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis_constants_file.h"
#include "analysis/analysis_report.h"
#include "analysis/analysis_view.h"
#include "cli/command_report.h"
#include "cli/drawing_command.h"
#include "cli/output_path.h"
#include "cli/typed_texts.h"
#include "document/workspace.h"
#include "files/experiment_file.h"
#include "graph/plot_image.h"
#include "platform/file_access.h"
#include "platform/message_catalogue.h"
#include "platform/text_codec.h"
#include "settings/quantity.h"
#include "settings/settings_file.h"

namespace quellaris {

namespace {

struct PlotSize {
  int width = kPlotDefaultWidth;
  int height = kPlotDefaultHeight;
};

// Reads one side in pixels, from 1 to kPlotLargestSide; anything else gives nothing.
std::optional<int> ParseSide(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so the end must be reached too:
  // "640px" is refused. It takes no leading space or plus sign and reports overflow through `ec`.
  // A minus sign does parse, and the range test below refuses the result.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < 1 || value > kPlotLargestSide) return std::nullopt;
  return value;
}

// "WIDTHxHEIGHT", digits only.
std::optional<PlotSize> ParseSize(std::string_view text) {
  // Splits at the first small x: "800x600" gives 800 and 600. In "800x600x2" the second part is
  // "600x2", which ParseSide refuses, and "x600" fails on its empty first part.
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto width = ParseSide(text.substr(0, x));
  const auto height = ParseSide(text.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return PlotSize{*width, *height};
}

// The texts stay as typed until the experiment is loaded, because an axis limit given alone is
// checked together with the experiment's other one. An empty optional means "not given", which
// differs from an empty text.
struct PlotOptions {
  PlotSize size;
  std::optional<std::string> settings;
  std::optional<std::string> timeMin;
  std::optional<std::string> timeMax;
  std::optional<std::string> currentMin;
  std::optional<std::string> currentMax;
  std::optional<std::string> analysis;
  std::optional<std::string> from;
  std::optional<std::string> to;
};

// Maps an option's name to the field that receives its value, or null for a word that is no such
// option. The pointer leads into `options`, so the parsing loop can test for a repeat and store
// the value without a branch for each name.
std::optional<std::string>* TextOption(PlotOptions& options, std::string_view name) {
  if (name == "--settings") return &options.settings;
  if (name == "--time-min") return &options.timeMin;
  if (name == "--time-max") return &options.timeMax;
  if (name == "--current-min") return &options.currentMin;
  if (name == "--current-max") return &options.currentMax;
  if (name == "--analysis") return &options.analysis;
  if (name == "--from") return &options.from;
  if (name == "--to") return &options.to;
  return nullptr;
}

// The typed texts of one axis over the experiment's, checked as the axis dialog does on OK. Empty
// when the pair is good or nothing was typed (the experiment's own texts may fall back to the
// defaults when drawn); otherwise the line that refuses it.
std::optional<std::string> RefusedAxis(const TypedAxisTexts& texts, AxisParser parse, Message invalid) {
  if (!texts.minTyped && !texts.maxTyped) return std::nullopt;
  if (PutTypedAxis(texts, parse)) return std::nullopt;
  // The unit follows from the message: seconds for the time axis, microamperes for the current.
  const std::string_view unit = invalid == Message::InvalidTime ? "s" : "uA";
  return std::string(MessageText(invalid)) + " (" + ShownRefusedAxis(texts, unit) + ")";
}

// A window bound, read as analyze reads it; none when not given.
Result<std::optional<double>, std::string> WindowBound(const std::optional<std::string>& text, std::string_view name) {
  // A missing bound is a success with an empty optional, not an error; the failure is kept for a
  // text that cannot be read. "500 ms" comes back as 0.5.
  if (!text) return std::optional<double>();
  const auto seconds = TypedWindowTime(*text);
  if (!seconds) {
    return Failure("plot: " + std::string(name) + " " + *text +
                   ": expected a time of 0 or more, in seconds (0.5) or with its unit (500 ms)");
  }
  return std::optional<double>(*seconds);
}

// The fitted Cottrell current to draw over the curve, or why there is none.
Result<std::vector<DataPoint>, std::string> AnalysisOverlay(const PlotOptions& options, std::span<const DataPoint> points,
                                                            const std::string& file) {
  // Without --analysis the overlay is an empty vector and the plot shows the curve alone. A window
  // without an analysis is refused rather than ignored, since the user expects it to have an
  // effect.
  if (!options.analysis) {
    if (options.from || options.to) return Failure(std::string("plot: --from and --to need --analysis cottrell"));
    return std::vector<DataPoint>();
  }
  const auto kind = ParseAnalysisWord(*options.analysis);
  // An unknown word parses to an empty optional, which is unequal to any kind, so it gets the same
  // refusal as an analysis that the plot cannot draw. After this test `kind` holds a value and may
  // be dereferenced.
  if (kind != AnalysisKind::Cottrell) {
    return Failure("plot: --analysis " + *options.analysis + ": the plot draws the fit of cottrell only");
  }
  AnalysisRequest request;
  request.kind = *kind;
  auto from = WindowBound(options.from, "--from");
  if (!from) return Failure(from.error());
  auto to = WindowBound(options.to, "--to");
  if (!to) return Failure(to.error());
  // A bound that was not given stays empty in the request, which leaves that end of the window to
  // Analyze.
  request.from = *from;
  request.to = *to;
  auto report = Analyze(points, request);
  if (!report) return Failure(file + ": the Cottrell fit is not drawn: " + report.error());
  return CottrellCurve(*report, kCottrellCurvePoints);
}

}  // namespace

// Options and file names may be mixed in any order; the first file name is the experiment and the
// second the picture. `out` is unused because the result is a file and the notes go to `err`.
int RunPlotCommand(std::span<const std::string_view> args, std::ostream& /*out*/, std::ostream& err) {
  std::vector<std::string> files;
  PlotOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--size") {
      if (i + 1 >= args.size()) return Usage(err, "--size needs WIDTHxHEIGHT");
      // The index moves to the value here, so the error message below quotes the refused size and
      // not the option. A repeated --size replaces the earlier one, unlike the text options.
      const auto parsed = ParseSize(args[++i]);
      if (!parsed) return Usage(err, "--size " + std::string(args[i]) + ": expected WIDTHxHEIGHT, each 1..10000");
      options.size = *parsed;
    } else if (std::optional<std::string>* slot = TextOption(options, args[i])) {
      // Copied before the index moves on, because the messages name the option and not its value.
      const std::string name(args[i]);
      if (i + 1 >= args.size()) return Usage(err, "plot: " + name + " needs a value");
      if (slot->has_value()) return Usage(err, "plot: " + name + " given twice");
      *slot = std::string(args[++i]);
    } else if (args[i].starts_with("--")) {
      return Usage(err, "plot: unknown option " + std::string(args[i]));
    } else {
      files.emplace_back(args[i]);
    }
  }
  if (files.size() != 2) return Usage(err, "plot needs FILE.qls and OUT.png");
  const std::string& from = files[0];
  const std::string& to = files[1];
  if (const auto refused = OutputIsInput(to, from, "the experiment")) return Fail(err, *refused);
  if (options.settings) {
    // The settings file is read as well, so it too must not be overwritten by the picture.
    if (const auto refused = OutputIsInput(to, *options.settings, "the settings file")) return Fail(err, *refused);
  }

  auto loaded = LoadExperiment(from);
  if (!loaded) return Fail(err, loaded.error().Text());
  const Experiment& e = loaded.value();

  GraphStyle style;
  if (options.settings) {
    auto settings = ReadSettingsFile(*options.settings);
    if (!settings) return Fail(err, settings.error().Text());
    // Repairs are notes on `err`; the plot goes on with the repaired settings.
    for (const std::string& repair : settings->repairs) Say(err, *options.settings + ": note: " + repair);
    style = settings->display.graphStyle;
  } else {
    // The style the window started here shows: the start directory's settings, or the defaults,
    // taken the way the window takes them, with what it would tell about them as notes.
    Workspace here;
    const Workspace::StartNotes notes = here.Start(CurrentDirectory());
    for (const IoError& error : notes.ioErrors) Say(err, "note: " + error.Text());
    for (const std::string& repair : notes.repairs) Say(err, "note: " + repair);
    style = here.display().graphStyle;
  }

  // The experiment is const, so the axis texts are handled in a copy of its method; the drawing
  // and the messages below use this copy.
  MethodRecord method = e.method;
  const auto timeRefused = RefusedAxis({options.timeMin, options.timeMax, method.timeMinText, method.timeMaxText},
                                       ParseTimeAxis, Message::InvalidTime);
  // The current axis is checked just when the time axis was accepted, so two bad axes still give
  // one line, the one about time.
  const auto currentRefused =
      timeRefused ? std::nullopt
                  : RefusedAxis({options.currentMin, options.currentMax, method.currentMinText, method.currentMaxText},
                                ParseCurrentAxis, Message::InvalidCurrent);
  if (timeRefused || currentRefused) {
    Say(err, timeRefused ? *timeRefused : *currentRefused);
    return kExitUsage;
  }

  // Done before rendering, so a fit that cannot be computed ends the command instead of giving a
  // picture without it. The window applies to the fit; the curve is still drawn from all points.
  const auto overlay = AnalysisOverlay(options, e.points.points(), from);
  if (!overlay) return Fail(err, overlay.error());

  const ClientImage picture =
      RenderClientImage(method, e.points.points(), style, options.size.width, options.size.height, *overlay);
  // Only the experiment's own texts can still fail here: typed ones were checked above.
  if (picture.timeAxisReplaced) {
    // A replaced axis is a warning: the picture is still written and the exit status stays
    // kExitOk. The texts are converted because the record holds them in Windows-1252.
    Say(err, from + ": Invalid value of time (" + Windows1252ToUtf8(method.timeMinText.view()) + " .. " +
                 Windows1252ToUtf8(method.timeMaxText.view()) + "), drawn with the default axis");
  }
  if (picture.currentAxisReplaced) {
    Say(err, from + ": Invalid value of current (" + Windows1252ToUtf8(method.currentMinText.view()) + " .. " +
                 Windows1252ToUtf8(method.currentMaxText.view()) + "), drawn with the default axis");
  }

  // The PNG is built in memory first, so a picture that cannot be encoded does not touch the
  // output file. The buffer writes into `png`, which must therefore outlive it.
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!picture.image.save(&buffer, "PNG")) return Fail(err, to + ": the picture could not be encoded as PNG");
  // A view of the encoded bytes, not a copy: `png` must stay alive and unchanged until they are
  // written.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(png.constData()),
                                            static_cast<std::size_t>(png.size()));
  // Written as one atomic step, so a failed write does not leave half a picture under the final
  // name.
  auto written = WriteFileAtomically(to, bytes);
  if (!written) return Fail(err, written.error().Text());
  return kExitOk;
}

int PlotCommand(const CommandCall& call) { return RunDrawingCommand(call, "plot", RunPlotCommand); }

}  // namespace quellaris
