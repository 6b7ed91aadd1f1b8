// MainWindow's Print command: the print dialog, then the printed page on the chosen printer.
#include "app/main_window.h"

#include "app/window_ids.h"
#include "print/print_job.h"

namespace quellaris {

void MainWindow::PrintExperiment() {
  QPrinter* printer = interaction_->ChoosePrinter();
  // Cancelled: nothing is printed and nothing changes.
  if (printer == nullptr) return;
  interaction_->SetBusy(true);
  ShowActivity("  Printing");
  RepaintGraph();

  PrintPageInput page;
  page.layout = workspace_.display().pageLayout;
  page.method = workspace_.activeMethod();
  page.timeAxis = workspace_.timeAxis();
  page.currentAxis = workspace_.currentAxis();
  page.points = workspace_.points().points();
  page.untitled = workspace_.untitled();
  page.filePath = workspace_.filePath();
  // The printer reports nothing back, and nothing is reported.
  (void)PrintOnPrinter(*printer, page);

  SetStatus(kFieldActivity, "");
  interaction_->SetBusy(false);
}

}  // namespace quellaris
