#include "graph/plot_image.h"

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QPalette>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "graph/graph_painter.h"
#include "platform/file_access.h"
#include "platform/qt_canvas.h"
#include "settings/display_settings.h"
#include "settings/text_codec.h"

namespace quellaris {

namespace {

struct PlotSize {
  int width = kPlotDefaultWidth;
  int height = kPlotDefaultHeight;
};

std::optional<int> ParseSide(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < 1 || value > kPlotLargestSide) return std::nullopt;
  return value;
}

// "WIDTHxHEIGHT", digits only.
std::optional<PlotSize> ParseSize(std::string_view text) {
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto width = ParseSide(text.substr(0, x));
  const auto height = ParseSide(text.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return PlotSize{*width, *height};
}

int Usage(std::ostream& err, const std::string& problem) {
  err << "quellaris: " << problem << " (see quellaris --help)\n";
  return kExitUsage;
}

int Fail(std::ostream& err, const std::string& message) {
  err << "quellaris: " << message << '\n';
  return kExitFailure;
}

}  // namespace

ClientImage RenderClientImage(const Experiment& experiment, int width, int height) {
  ClientImage result;
  const MethodRecord defaults = MethodRecord::Defaults();
  // The labels show the texts of the axis actually drawn.
  MethodRecord shown = experiment.method;
  AxisRange timeAxis;
  AxisRange currentAxis;
  if (!ParseTimeAxis(shown.timeMinText.view(), shown.timeMaxText.view(), timeAxis)) {
    ParseTimeAxis(defaults.timeMinText.view(), defaults.timeMaxText.view(), timeAxis);
    shown.timeMinText = defaults.timeMinText;
    shown.timeMaxText = defaults.timeMaxText;
    result.timeAxisReplaced = true;
  }
  if (!ParseCurrentAxis(shown.currentMinText.view(), shown.currentMaxText.view(), currentAxis)) {
    ParseCurrentAxis(defaults.currentMinText.view(), defaults.currentMaxText.view(), currentAxis);
    shown.currentMinText = defaults.currentMinText;
    shown.currentMaxText = defaults.currentMaxText;
    result.currentAxisReplaced = true;
  }

  const DisplaySettings display;
  GraphScene scene;
  scene.timeAxis = &timeAxis;
  scene.currentAxis = &currentAxis;
  scene.method = &shown;
  scene.style = &display.graphStyle;
  scene.plotRect = PlotRectForClient(width, height);
  scene.system = SystemColoursOf(QGuiApplication::palette());

  result.image = QImage(width, height, QImage::Format_RGB32);
  result.image.fill(ToQColor(scene.system.window));
  QtCanvas canvas(&result.image, QGuiApplication::font());
  Paint(canvas, scene, experiment.points.points());
  return result;
}

int RunPlotCommand(std::span<const std::string_view> args, std::ostream& /*out*/, std::ostream& err) {
  std::vector<std::string> files;
  PlotSize size;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--size") {
      if (i + 1 >= args.size()) return Usage(err, "--size needs WIDTHxHEIGHT");
      const auto parsed = ParseSize(args[++i]);
      if (!parsed) return Usage(err, "--size " + std::string(args[i]) + ": expected WIDTHxHEIGHT, each 1..10000");
      size = *parsed;
    } else if (args[i].starts_with("--")) {
      return Usage(err, "plot: unknown option " + std::string(args[i]));
    } else {
      files.emplace_back(args[i]);
    }
  }
  if (files.size() != 2) return Usage(err, "plot needs FILE.qls and OUT.png");
  const std::string& from = files[0];
  const std::string& to = files[1];

  auto loaded = LoadExperiment(from);
  if (!loaded) return Fail(err, loaded.error().Text());
  const Experiment& e = loaded.value();
  const ClientImage picture = RenderClientImage(e, size.width, size.height);
  if (picture.timeAxisReplaced) {
    err << "quellaris: " << from << ": Invalid value of time (" << Windows1252ToUtf8(e.method.timeMinText.view())
        << " .. " << Windows1252ToUtf8(e.method.timeMaxText.view()) << "), drawn with the default axis\n";
  }
  if (picture.currentAxisReplaced) {
    err << "quellaris: " << from << ": Invalid value of current (" << Windows1252ToUtf8(e.method.currentMinText.view())
        << " .. " << Windows1252ToUtf8(e.method.currentMaxText.view()) << "), drawn with the default axis\n";
  }

  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!picture.image.save(&buffer, "PNG")) return Fail(err, to + ": the picture could not be encoded as PNG");
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(png.constData()),
                                            static_cast<std::size_t>(png.size()));
  auto written = WriteFileAtomically(to, bytes);
  if (!written) return Fail(err, written.error().Text());
  return kExitOk;
}

}  // namespace quellaris
