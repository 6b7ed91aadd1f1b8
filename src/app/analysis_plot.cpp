/*
 * Renders an analysis scene into an off-screen image and turns horizontal mouse drags over it into
 * time windows. Show and resizeEvent both lead to Redraw, which refits the frame to the widget's
 * size, renders into image_ and schedules a repaint; paintEvent only copies that image. Drag maps
 * columns back through the same stored frame. It does not move the shading itself: it emits
 * windowDragged, and the shading changes when Show brings a scene with another window. The series
 * pointer stays in scene_ between calls, so the series must live until another Show replaces it.
 */
#include "app/analysis_plot.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace quellaris {

namespace {

// Room for the tick texts and the axis labels.
constexpr int kLeftRoom = 64;
constexpr int kBottomRoom = 44;
constexpr int kTopRoom = 12;
constexpr int kRightRoom = 16;
constexpr int kTickLength = 4;
// A drag shorter than this is a click, which leaves the window as it is.
constexpr double kLeastDrag = 2;

QString TickText(double value) { return QString::fromStdString(FourDigitText(value)); }

}  // namespace

PlotFrame AnalysisPlotFrame(const PlotSeries& series, int width, int height) {
  // For a 480 by 300 image the edges passed are 64, 12, 464 and 256.
  return FrameFor(series, kLeftRoom, kTopRoom, width - kRightRoom, height - kBottomRoom);
}

void RenderAnalysisPlot(QImage& image, const AnalysisPlotScene& scene) {
  image.fill(Qt::white);
  QPainter painter(&image);
  const PlotFrame& f = scene.frame;
  const QRectF plot(QPointF(f.left, f.top), QPointF(f.right, f.bottom));
  // The larger magnitude of both ends picks the prefix, so a range from -5e-6 to 1e-6 is scaled by
  // 5e-6. The scale affects only texts; rows are still computed from unscaled values.
  const double largest = std::max(std::fabs(f.yMin), std::fabs(f.yMax));
  const double yScale = PrefixScale(largest);
  const PlotLabels labels = AxisLabels(scene.kind, yScale);

  // Keeps samples and the fitted line out of the margins; it is lifted before the ticks and
  // labels, which lie outside the plot.
  painter.setClipRect(plot);
  std::optional<std::pair<double, double>> shaded;
  if (scene.window) {
    shaded = ColumnsOfWindow(scene.kind, f, *scene.window);
    painter.fillRect(QRectF(QPointF(shaded->first, f.top), QPointF(shaded->second, f.bottom)), QColor(kPlotWindowShade));
  }

  if (scene.series != nullptr && !scene.series->x.empty()) {
    const PlotSeries& s = *scene.series;
    // One polyline per run of samples inside or outside the window, each in its own colour.
    QPolygonF run;
    run.reserve(static_cast<qsizetype>(s.x.size()));
    bool inside = false;
    // Uses the colour of the run just ended, so it must run before inside is updated. A lone
    // sample makes no polyline and is drawn as a dot.
    const auto flush = [&] {
      if (run.size() > 1) {
        painter.setPen(QPen(QColor(inside ? kPlotSampleColour : kPlotFaintSampleColour), inside ? 1.5 : 1.0));
        painter.drawPolyline(run);
      } else if (run.size() == 1) {
        painter.setPen(QPen(QColor(inside ? kPlotSampleColour : kPlotFaintSampleColour), 2.0));
        painter.drawPoint(run.front());
      }
    };
    for (std::size_t i = 0; i < s.x.size(); ++i) {
      // Compared in time, since x is transformed; both bounds belong to the window.
      const bool in = !scene.window || (s.time[i] >= scene.window->from && s.time[i] <= scene.window->to);
      const QPointF at(f.Column(s.x[i]), f.Row(s.y[i]));
      // With times 0, 0.5, 1, 1.5 and a window from 1 to 2, the faint run takes 0, 0.5 and 1, and
      // the next starts again at 1. The first sample has no run before it to close.
      if (i > 0 && in != inside) {
        // The two runs meet at this sample, so the curve has no gap.
        run.append(at);
        flush();
        run.clear();
      }
      inside = in;
      run.append(at);
    }
    flush();
  }

  if (scene.line && shaded) {
    painter.setPen(QPen(QColor(kPlotLineColour), 2.0));
    const double x0 = f.XAtColumn(shaded->first);
    const double x1 = f.XAtColumn(shaded->second);
    painter.drawLine(QPointF(shaded->first, f.Row(scene.line->slope * x0 + scene.line->intercept)),
                     QPointF(shaded->second, f.Row(scene.line->slope * x1 + scene.line->intercept)));
  }
  painter.setClipping(false);

  painter.setPen(QPen(Qt::black, 1));
  painter.drawRect(plot);
  const QFontMetrics metrics = painter.fontMetrics();
  for (double x : NiceTicks(f.xMin, f.xMax, 8)) {
    const double column = f.Column(x);
    painter.drawLine(QPointF(column, f.bottom), QPointF(column, f.bottom + kTickLength));
    const QString text = TickText(x);
    painter.drawText(QRectF(column - 40, f.bottom + kTickLength, 80, metrics.height()), Qt::AlignHCenter | Qt::AlignTop,
                     text);
  }
  for (double y : NiceTicks(f.yMin, f.yMax, 6)) {
    const double row = f.Row(y);
    painter.drawLine(QPointF(f.left - kTickLength, row), QPointF(f.left, row));
    painter.drawText(QRectF(0, row - metrics.height() / 2.0, f.left - kTickLength - 2, metrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, TickText(y / yScale));
  }
  painter.drawText(QRectF(f.left, f.bottom + kTickLength + metrics.height(), f.right - f.left, metrics.height() + 4),
                   Qt::AlignHCenter | Qt::AlignTop, QString::fromStdString(labels.x));
  // The current's label up the left side.
  painter.save();
  painter.translate(2, (f.top + f.bottom) / 2.0);
  painter.rotate(-90);
  // After the turn, x runs up the image, so the plot's height becomes the text's width, centred on
  // the origin.
  painter.drawText(QRectF(-(f.bottom - f.top) / 2.0, 0, f.bottom - f.top, metrics.height() + 2),
                   Qt::AlignHCenter | Qt::AlignTop, QString::fromStdString(labels.y));
  painter.restore();
}

AnalysisPlot::AnalysisPlot(QWidget* parent) : QWidget(parent) {
  setMinimumSize(480, 300);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::CrossCursor);
}

void AnalysisPlot::Show(const AnalysisPlotScene& scene) {
  scene_ = scene;
  Redraw();
}

void AnalysisPlot::Redraw() {
  if (width() < 1 || height() < 1) return;
  if (image_.size() != size()) image_ = QImage(size(), QImage::Format_RGB32);
  // Replaces the frame given in the scene; without a series that frame is kept.
  if (scene_.series != nullptr) scene_.frame = AnalysisPlotFrame(*scene_.series, width(), height());
  RenderAnalysisPlot(image_, scene_);
  update();
}

void AnalysisPlot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(0, 0, image_);
}

void AnalysisPlot::resizeEvent(QResizeEvent*) { Redraw(); }

void AnalysisPlot::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragStart_ = event->position().x();
}

void AnalysisPlot::mouseMoveEvent(QMouseEvent* event) {
  if (dragStart_ && (event->buttons() & Qt::LeftButton)) Drag(event->position().x());
}

void AnalysisPlot::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !dragStart_) return;
  // Must come before the reset, because Drag dereferences dragStart_.
  Drag(event->position().x());
  dragStart_.reset();
}

void AnalysisPlot::Drag(double column) {
  if (std::fabs(column - *dragStart_) < kLeastDrag || scene_.series == nullptr || scene_.series->time.empty()) return;
  const PlotFrame& f = scene_.frame;
  // A drag into the margins counts up to the plot's edge: with left at 64, a press at 30 is taken
  // as 64.
  const auto clamp = [&](double c) { return std::clamp(c, static_cast<double>(f.left), static_cast<double>(f.right)); };
  const auto window = WindowOfDrag(scene_.kind, f, clamp(*dragStart_), clamp(column), scene_.series->time.back());
  if (window) emit windowDragged(window->from, window->to);
}

}  // namespace quellaris
