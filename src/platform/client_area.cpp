#include "platform/client_area.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>

#include "platform/qt_canvas.h"

namespace quellaris {

ClientArea::ClientArea(QWidget* parent) : QWidget(parent) {
  // paintEvent covers every pixel from the buffer; Qt need not clear the widget first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  RemakeBuffer(width(), height());
}

void ClientArea::RemakeBuffer(int width, int height) {
  // A buffer of at least one pixel, so a painter can always be opened on it.
  buffer_ = QImage(std::max(1, width), std::max(1, height), QImage::Format_RGB32);
  buffer_.fill(ToQColor(fillColour_));
}

void ClientArea::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  RemakeBuffer(event->size().width(), event->size().height());
  emit resized(event->size().width(), event->size().height());
}

void ClientArea::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QRect area = event->rect();
  painter.drawImage(area, buffer_, area);
  // Beyond the buffer (only while a resize is on its way) show the fill colour, not garbage.
  const QRegion outside = QRegion(area).subtracted(QRect(QPoint(0, 0), buffer_.size()));
  for (const QRect& r : outside) painter.fillRect(r, ToQColor(fillColour_));
}

}  // namespace quellaris
