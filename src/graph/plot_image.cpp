#include "graph/plot_image.h"

#include <QGuiApplication>
#include <QPalette>

#include "graph/graph_painter.h"
#include "platform/qt_canvas.h"

namespace quellaris {

ClientImage RenderClientImage(const MethodRecord& method, std::span<const DataPoint> points, const GraphStyle& style,
                              int width, int height, std::span<const DataPoint> overlay) {
  ClientImage result;
  const MethodRecord defaults = MethodRecord::Defaults();
  // The labels show the texts of the axis actually drawn.
  MethodRecord shown = method;
  // The default method's texts always parse.
  AxisRange timeAxis = *ParseTimeAxis(defaults.timeMinText.view(), defaults.timeMaxText.view());
  AxisRange currentAxis = *ParseCurrentAxis(defaults.currentMinText.view(), defaults.currentMaxText.view());
  if (auto own = ParseTimeAxis(shown.timeMinText.view(), shown.timeMaxText.view())) {
    timeAxis = *own;
  } else {
    shown.timeMinText = defaults.timeMinText;
    shown.timeMaxText = defaults.timeMaxText;
    result.timeAxisReplaced = true;
  }
  if (auto own = ParseCurrentAxis(shown.currentMinText.view(), shown.currentMaxText.view())) {
    currentAxis = *own;
  } else {
    shown.currentMinText = defaults.currentMinText;
    shown.currentMaxText = defaults.currentMaxText;
    result.currentAxisReplaced = true;
  }

  GraphScene scene;
  scene.timeAxis = &timeAxis;
  scene.currentAxis = &currentAxis;
  scene.method = &shown;
  scene.style = &style;
  scene.plotRect = PlotRectForClient(width, height);
  scene.system = SystemColoursOf(QGuiApplication::palette());

  result.image = QImage(width, height, QImage::Format_RGB32);
  result.image.fill(ToQColor(scene.system.window));
  QtCanvas canvas(&result.image, QGuiApplication::font());
  Paint(canvas, scene, points, overlay);
  return result;
}

ClientImage RenderClientImage(const Experiment& experiment, int width, int height) {
  return RenderClientImage(experiment.method, experiment.points.points(), GraphStyle{}, width, height);
}

}  // namespace quellaris
