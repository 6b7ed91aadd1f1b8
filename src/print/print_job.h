// Printing the page on a Qt paint device: a printer the user chose, or a PDF writer.
#pragma once

#include "print/printed_page.h"

class QPaintDevice;
class QPrinter;

namespace quellaris {

// Draws `page` (or only its curve, as it says) on `device` at the device's own resolution, from
// the device's origin; the device must be set up and not painted on yet. Ending the painting ends the document. False when painting could not start.
bool PaintPrintedPage(QPaintDevice& device, PrintPageInput page);

// The Print command's job on `printer`: the document "Quellaris", one page placed from the
// paper's corner (as `quellaris print` places it, whatever margins the printer has), the curve
// alone when the print dialog's range was Selection. Printers report nothing back, so neither does this
// beyond whether the job could start.
bool PrintOnPrinter(QPrinter& printer, PrintPageInput page);

}  // namespace quellaris
