#include "print/print_job.h"

#include <QGuiApplication>
#include <QPaintDevice>
#include <QPrinter>

#include "platform/qt_canvas.h"

namespace quellaris {

bool PaintPrintedPage(QPaintDevice& device, PrintPageInput page) {
  page.dpiX = device.logicalDpiX();
  page.dpiY = device.logicalDpiY();
  // The page selects its own font; the application's stands in only for what that leaves open.
  QtCanvas canvas(&device, QGuiApplication::font());
  if (!canvas.active()) return false;
  DrawPrintPage(canvas, page);
  return true;
}

bool PrintOnPrinter(QPrinter& printer, PrintPageInput page) {
  printer.setDocName(QString::fromLatin1(kPrintTitle));
  page.selection = printer.printRange() == QPrinter::Selection;
  // The layout's margins count from the paper's edge, as on the command line's PDF; from the
  // printable area's corner the frame would move by the printer's own margins.
  printer.setFullPage(true);
  return PaintPrintedPage(printer, page);
}

}  // namespace quellaris
