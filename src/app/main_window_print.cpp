// MainWindow's Print command: the print dialog, then the printed page on the chosen printer.
#include "app/main_window.h"

#include <QDir>
#include <QFileInfo>
#include <QPrinter>

#include "app/window_ids.h"
#include "print/print_job.h"

namespace quellaris {

namespace {

// The file a print to file offers: the experiment's folder and name as a PDF, or the start
// directory for an experiment without a name.
std::string PdfFileFor(const Workspace& workspace) {
  if (workspace.untitled() || workspace.filePath().empty()) {
    return QDir(QString::fromStdString(workspace.startDirectory()))
        .absoluteFilePath(QString::fromLatin1(kPrintTitle) + QStringLiteral(".pdf"))
        .toStdString();
  }
  const QFileInfo experiment(QString::fromStdString(workspace.filePath()));
  return experiment.absoluteDir().absoluteFilePath(experiment.completeBaseName() + QStringLiteral(".pdf")).toStdString();
}

}  // namespace

void MainWindow::PrintExperiment() {
  QPrinter* printer = interaction_->ChoosePrinter(PdfFileFor(workspace_));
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
  // A printer reports nothing back once it has the job; but a job that could not even start (a
  // PDF into a folder that cannot be written) must not pass for printed.
  const bool started = PrintOnPrinter(*printer, page);

  SetStatus(kFieldActivity, "");
  interaction_->SetBusy(false);
  if (!started) {
    const QString name = printer->outputFormat() == QPrinter::PdfFormat ? printer->outputFileName() : printer->printerName();
    interaction_->ShowPrintFailure(name.toStdString());
  }
}

}  // namespace quellaris
