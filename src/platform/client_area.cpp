#include "platform/client_area.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

#include "platform/qt_canvas.h"

namespace quellaris {

ClientArea::ClientArea(QWidget* parent) : QWidget(parent) {
  // paintEvent covers every pixel from the buffer; Qt need not clear the widget first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  RemakeBuffer(width(), height());
}

void ClientArea::RemakeBuffer(int width, int height) {
  // A buffer of at least one pixel, so a painter can always be opened on it. It holds the
  // screen's own pixels: drawn at the widget's size, lines and text come out sharp instead of
  // being enlarged afterwards.
  const qreal ratio = devicePixelRatioF();
  logicalSize_ = QSize(std::max(1, width), std::max(1, height));
  buffer_ = QImage(static_cast<int>(std::ceil(logicalSize_.width() * ratio)),
                   static_cast<int>(std::ceil(logicalSize_.height() * ratio)), QImage::Format_RGB32);
  buffer_.setDevicePixelRatio(ratio);
  buffer_.fill(ToQColor(fillColour_));
  damage_.Reset(logicalSize_.width(), logicalSize_.height());
}

void ClientArea::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  RemakeBuffer(event->size().width(), event->size().height());
  emit resized(event->size().width(), event->size().height());
}

bool ClientArea::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // On a screen with another pixel ratio the buffer no longer matches the screen's pixels.
  if (event->type() == QEvent::ScreenChangeInternal && buffer_.devicePixelRatio() != devicePixelRatioF()) {
    RemakeBuffer(width(), height());
    emit resized(width(), height());
  }
  return handled;
}

void ClientArea::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QRect area = event->rect();
  // Pixel for pixel from the buffer: the part of it under `area`, counted in its own pixels.
  const qreal ratio = buffer_.devicePixelRatio();
  const QRectF source(area.x() * ratio, area.y() * ratio, area.width() * ratio, area.height() * ratio);
  painter.drawImage(QRectF(area), buffer_, source);
  // Beyond the buffer (only while a resize is on its way) show the fill colour, not garbage.
  const QRegion outside = QRegion(area).subtracted(QRect(QPoint(0, 0), logicalSize_));
  for (const QRect& r : outside) painter.fillRect(r, ToQColor(fillColour_));
}

}  // namespace quellaris
