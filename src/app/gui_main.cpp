#include "app/gui_main.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "cli/instrument_option.h"

namespace quellaris {

namespace {

// --- Qt's messages --------------------------------------------------------------------------------

// A platform that cannot start (no display, or one that does not answer) ends in Qt's fatal
// message and an abort. While the application object is made, Qt's messages are caught here: the
// fatal one becomes one line that says what to do instead and the program exits with 1; the
// window's other messages are held and passed on once the application stands.
struct HeldMessage {
  QtMsgType type;
  std::string category;
  QString text;
};

struct CaughtMessages {
  QtMessageHandler previous = nullptr;
  QString displayNote;  // Qt's words when it found no display to talk to
  std::vector<HeldMessage> held;
};
CaughtMessages caught;

std::string FirstLine(const QString& text) { return text.section(QLatin1Char('\n'), 0, 0).trimmed().toStdString(); }

bool VariableSet(const char* name) { return !qEnvironmentVariableIsEmpty(name); }

[[noreturn]] void EndWithOneLine(const QString& fatal) {
  std::string line;
  if (!caught.displayNote.isEmpty() || (!VariableSet("DISPLAY") && !VariableSet("WAYLAND_DISPLAY"))) {
    const std::string reason = VariableSet("DISPLAY") || VariableSet("WAYLAND_DISPLAY")
                                   ? FirstLine(caught.displayNote)
                                   : "DISPLAY and WAYLAND_DISPLAY are not set";
    line = "quellaris: no display to open the window on (" + reason +
           "); the command line needs none: see quellaris --help";
  } else {
    line = "quellaris: the window cannot open (" + FirstLine(fatal) +
           "); the command line needs no window: see quellaris --help";
  }
  line += '\n';
  std::cout.flush();
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  // Qt is half made: leave without running its destructors.
  std::_Exit(1);
}

void CatchMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) EndWithOneLine(text);
  if (text.contains(QLatin1String("could not connect to display"))) caught.displayNote = text;
  caught.held.push_back({type, context.category != nullptr ? context.category : "", text});
}

void CatchMessages() {
  caught.previous = qInstallMessageHandler(CatchMessage);
}

// The application stands: the held messages go where they would have gone, and so does every
// later one.
void PassMessagesOn() {
  qInstallMessageHandler(caught.previous);
  for (const HeldMessage& message : caught.held) {
    const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
    qt_message_output(message.type, context, message.text);
  }
  caught.held.clear();
}

// --- termination signals --------------------------------------------------------------------------

// SIGTERM, SIGHUP and SIGINT reach the window through a pipe: the handler only writes a byte, and
// the message loop reads it and lets the window stop a run, release the instrument and quit.
int terminationPipe[2] = {-1, -1};

extern "C" void WriteTerminationByte(int) {
  const int saved = errno;
  const char byte = 1;
  // A full pipe already holds a request; nothing more to say.
  if (::write(terminationPipe[1], &byte, 1) < 0) {
  }
  errno = saved;
}

// Installed before the application object is made, so a signal that comes while the window is
// being built waits in the pipe instead of ending the program.
bool CatchTerminationSignals() {
  if (::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = WriteTerminationByte;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) sigaction(signal, &action, nullptr);
  return true;
}

}  // namespace

int RunWindow(int argc, char** argv) { return RunWindow(argc, argv, std::string()); }

int RunWindow(int argc, char** argv, const std::string& file) { return RunWindow(argc, argv, file, std::nullopt); }

int RunWindow(int argc, char** argv, const std::string& file, const std::optional<std::string>& instrument) {
  // Before any window: a refused --instrument is a wrong command line, said on the terminal.
  InstrumentChoice choice;
  if (const auto ended = ChooseCommandInstrument(instrument, std::cerr, choice)) return *ended;
  const bool signalsCaught = CatchTerminationSignals();
  CatchMessages();
  QApplication app(argc, argv);
  PassMessagesOn();
  QApplication::setApplicationName(QStringLiteral("Quellaris"));
  QApplication::setApplicationVersion(QStringLiteral(QUELLARIS_VERSION));
  // The desktop entry this window belongs to, for a shell that groups windows by it.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.quellaris.Quellaris"));
  MainWindowOptions options;
  options.instrumentConnection = choice.connection;
  MainWindow window(std::move(options));
  std::unique_ptr<QSocketNotifier> notifier;
  if (signalsCaught) {
    notifier = std::make_unique<QSocketNotifier>(terminationPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, &window, [&notifier, &window] {
      // Once is enough: stopping waits for the run, and a second signal meanwhile must not start
      // the stop again from inside that wait.
      notifier->setEnabled(false);
      window.OnTerminationSignal();
    });
  }
  window.show();
  // Once the window stands and has painted, so the question has its window behind it.
  QTimer::singleShot(0, &window, [&window] { window.OfferRecovery(); });
  // Once the loop runs, so the window is up before any message about the file.
  if (!file.empty()) {
    QMetaObject::invokeMethod(&window, [&window, file] { window.OpenExperimentFile(file); }, Qt::QueuedConnection);
  }
  return app.exec();
}

}  // namespace quellaris
