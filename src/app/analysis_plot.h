// AnalysisPlot: the transformed data of an analysis with its fitted line and its window, which
// the mouse drags out.
#pragma once

#include <QImage>
#include <QWidget>

#include <optional>

#include "analysis/analysis_view.h"

namespace quellaris {

// Everything one drawing of the plot reads; `series` is borrowed for the call.
struct AnalysisPlotScene {
  AnalysisKind kind = AnalysisKind::Cottrell;
  const PlotSeries* series = nullptr;
  PlotFrame frame;
  std::optional<TimeWindow> window;  // shaded; the samples outside it drawn fainter
  std::optional<PlotLine> line;      // drawn across the window
};

// Where the data goes in a plot image of this size: room left and below for the ticks and labels.
PlotFrame AnalysisPlotFrame(const PlotSeries& series, int width, int height);

// The whole plot into `image` (its size as it is): background, shaded window, axes with their
// ticks, labels and units, the samples, the fitted line.
void RenderAnalysisPlot(QImage& image, const AnalysisPlotScene& scene);

// The colours the plot draws with, so tests can find them in its pixels.
inline constexpr QRgb kPlotWindowShade = 0xFFFFF3C4;
inline constexpr QRgb kPlotSampleColour = 0xFF1F4E9A;
inline constexpr QRgb kPlotFaintSampleColour = 0xFFB4C3DC;
inline constexpr QRgb kPlotLineColour = 0xFFD02020;

class AnalysisPlot : public QWidget {
  Q_OBJECT

 public:
  explicit AnalysisPlot(QWidget* parent = nullptr);

  // The data and what to show over it; drawn at once.
  void Show(const AnalysisPlotScene& scene);
  const PlotFrame& frame() const { return scene_.frame; }
  const QImage& image() const { return image_; }

 signals:
  // While the left button drags and when it is let go: the window the drag covers, in seconds.
  void windowDragged(double from, double to);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Redraw();
  void Drag(double column);

  AnalysisPlotScene scene_;
  QImage image_;
  std::optional<double> dragStart_;
};

}  // namespace quellaris
