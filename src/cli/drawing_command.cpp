#include "cli/drawing_command.h"

#include <QGuiApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace quellaris {

namespace {

// The subcommand whose drawing is starting, for the message handler (which can hold no state).
std::string_view drawingName = "plot";

// A platform that cannot start ends in Qt's fatal message and an abort; here it becomes one line
// and exit 1 instead. The command reports its own outcome in one line, so Qt's other remarks (such
// as an unset XDG_RUNTIME_DIR) are dropped.
void CatchDrawingMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type != QtFatalMsg) return;
  const std::string line = "quellaris: " + std::string(drawingName) + ": the drawing cannot start (" +
                           text.section(QLatin1Char('\n'), 0, 0).trimmed().toStdString() + ")\n";
  std::cout.flush();
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  // Qt is half made: leave without running its destructors.
  std::_Exit(1);
}

}  // namespace

int RunDrawingCommand(const CommandCall& call, std::string_view name, DrawingCommand run) {
  if (QGuiApplication::instance() != nullptr) return run(call.args, call.out, call.err);
  // Drawing needs fonts but no screen: the offscreen platform works everywhere.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  drawingName = name;
  qInstallMessageHandler(CatchDrawingMessage);
  int ownArgc = 1;
  char ownName[] = "quellaris";
  char* ownArgv[] = {ownName, nullptr};
  int& argc = call.argc != nullptr ? *call.argc : ownArgc;
  char** argv = call.argv != nullptr ? call.argv : ownArgv;
  QGuiApplication app(argc, argv);
  if (call.argv == nullptr) return run(call.args, call.out, call.err);
  // The application took its own options out of the command line: the words after the
  // subcommand's name are what is left.
  const std::vector<std::string_view> args(argv + 2, argv + argc);
  return run(args, call.out, call.err);
}

}  // namespace quellaris
