#include "app/gui_main.h"

#include <QApplication>
#include <QGuiApplication>

#include <iostream>
#include <string_view>
#include <vector>

#include "app/main_window.h"
#include "graph/plot_image.h"

namespace quellaris {

int RunWindow(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quellaris"));
  QApplication::setApplicationVersion(QStringLiteral(QUELLARIS_VERSION));
  MainWindow window;
  window.show();
  return app.exec();
}

int RunPlot(int argc, char** argv) {
  // Drawing needs fonts but no screen: the offscreen platform works everywhere.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  std::vector<std::string_view> args(argv + 2, argv + argc);
  return RunPlotCommand(args, std::cout, std::cerr);
}

}  // namespace quellaris
