// ClientArea: the window's drawing surface, a back-buffer image the size of the widget.
#pragma once

#include <QImage>
#include <QWidget>

#include "platform/buffer_damage.h"
#include "platform/canvas.h"
#include "platform/qt_canvas.h"

namespace quellaris {

// All drawing goes into the buffer at once, as it went into the old window's device context, so
// inverted crosses and rubber bands work on the real pixels; paintEvent only copies the buffer to
// the screen. After a resize the buffer is new and blank: the owner redraws it on `resized`.
class ClientArea : public QWidget {
  Q_OBJECT

 public:
  explicit ClientArea(QWidget* parent = nullptr);

  // Format_RGB32, the size of the widget (at least 1 x 1) in the screen's pixels, with their
  // device pixel ratio, so a QtCanvas on it draws in the widget's coordinates. Draw into it with
  // a QtCanvas, then call update().
  QImage& buffer() { return buffer_; }
  const QImage& buffer() const { return buffer_; }
  // What has been drawn on the buffer since its owner last put a known picture back.
  BufferDamage& damage() { return damage_; }
  // A canvas on the buffer, in the widget's font, that reports what it draws to damage().
  QtCanvas OpenCanvas() { return QtCanvas(&buffer_, font(), &damage_); }

  // The colour a new buffer is filled with: the window colour of the system.
  CanvasColour fillColour() const { return fillColour_; }
  void setFillColour(CanvasColour colour) { fillColour_ = colour; }

 signals:
  // The buffer has been remade for a client area of this size.
  void resized(int width, int height);

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void RemakeBuffer(int width, int height);

  QImage buffer_;
  BufferDamage damage_;
  QSize logicalSize_;  // the widget's size the buffer was made for
  CanvasColour fillColour_ = SystemColours{}.window;
};

}  // namespace quellaris
