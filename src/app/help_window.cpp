#include "app/help_window.h"

#include <QAction>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolBar>

#include <algorithm>
#include <array>

// The pages live in the static GUI library; naming their initialiser here makes the linker keep
// them in every program that opens the help. It must sit outside any namespace.
static void LoadQuellarisResources() { Q_INIT_RESOURCE(quellaris); }

namespace quellaris {

namespace {

constexpr QSize kInitialSize(720, 560);
// Room for the window manager's frame and title bar, which are not known before the window is
// shown (as the main window allows for them).
constexpr QSize kFrameAllowance(16, 48);

// One window per help file; QPointer forgets a window once it is closed and deleted.
std::array<QPointer<HelpWindow>, 2>& OpenWindows() {
  static std::array<QPointer<HelpWindow>, 2> windows;
  return windows;
}

QPointer<HelpWindow>& Slot(HelpFile file) { return OpenWindows()[file == HelpFile::Program ? 0 : 1]; }

// A new help window goes over the middle of its owner, moved and shrunk as far as needed to lie
// wholly inside the screen's available area: left to the window manager, it may be put where its
// lower part is below the screen.
void PlaceInsideScreen(HelpWindow* window, const QWidget* owner) {
  const QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect room = screen->availableGeometry();
  const QSize size = window->size().boundedTo((room.size() - kFrameAllowance).expandedTo(QSize(1, 1)));
  window->resize(size);
  QRect framed(QPoint(0, 0), size + kFrameAllowance);
  framed.moveCenter(owner != nullptr ? owner->window()->frameGeometry().center() : room.center());
  framed.moveLeft(std::clamp(framed.left(), room.left(), std::max(room.left(), room.right() + 1 - framed.width())));
  framed.moveTop(std::clamp(framed.top(), room.top(), std::max(room.top(), room.bottom() + 1 - framed.height())));
  // For a window, the position is that of its frame.
  window->move(framed.topLeft());
}

}  // namespace

HelpWindow::HelpWindow(HelpFile file, QWidget* parent) : QMainWindow(parent, Qt::Window), file_(file) {
  LoadQuellarisResources();
  setAttribute(Qt::WA_DeleteOnClose);
  // Help beside a closing main window must not keep the program alive.
  setAttribute(Qt::WA_QuitOnClose, false);
  setObjectName(file == HelpFile::Program ? QStringLiteral("HelpProgram") : QStringLiteral("HelpCalibration"));
  setWindowTitle(TitleOf(file));
  setWindowIcon(QIcon(QStringLiteral(":/icons/ICON_1.png")));

  browser_ = new QTextBrowser(this);
  browser_->setObjectName(QStringLiteral("browser"));
  browser_->setOpenLinks(true);
  browser_->setOpenExternalLinks(false);
  browser_->document()->setDocumentMargin(10);
  setCentralWidget(browser_);

  auto* bar = addToolBar(QStringLiteral("Navigation"));
  bar->setObjectName(QStringLiteral("navigation"));
  bar->setMovable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

  back_ = bar->addAction(style()->standardIcon(QStyle::SP_ArrowBack), QStringLiteral("&Back"));
  back_->setObjectName(QStringLiteral("back"));
  back_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
  back_->setEnabled(false);
  connect(back_, &QAction::triggered, browser_, &QTextBrowser::backward);
  connect(browser_, &QTextBrowser::backwardAvailable, back_, &QAction::setEnabled);

  forward_ = bar->addAction(style()->standardIcon(QStyle::SP_ArrowForward), QStringLiteral("&Forward"));
  forward_->setObjectName(QStringLiteral("forward"));
  forward_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Right));
  forward_->setEnabled(false);
  connect(forward_, &QAction::triggered, browser_, &QTextBrowser::forward);
  connect(browser_, &QTextBrowser::forwardAvailable, forward_, &QAction::setEnabled);

  QAction* home = bar->addAction(style()->standardIcon(QStyle::SP_DirHomeIcon), QStringLiteral("&Contents"));
  home->setObjectName(QStringLiteral("home"));
  home->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Home));
  connect(home, &QAction::triggered, this, &HelpWindow::ShowIndex);

  auto* close = new QAction(QStringLiteral("Close"), this);
  close->setObjectName(QStringLiteral("close"));
  close->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence::Close});
  connect(close, &QAction::triggered, this, &QWidget::close);
  addAction(close);

  resize(kInitialSize);
  ShowIndex();
}

void HelpWindow::ShowIndex() { browser_->setSource(IndexUrl(file_)); }

QUrl HelpWindow::IndexUrl(HelpFile file) {
  return QUrl(file == HelpFile::Program ? QStringLiteral("qrc:/help/quellari/index.html")
                                        : QStringLiteral("qrc:/help/ombrcal/index.html"));
}

QString HelpWindow::TitleOf(HelpFile file) {
  return file == HelpFile::Program ? QStringLiteral("Quellaris Help") : QStringLiteral("Quellaris Calibration Help");
}

void ShowHelpIndex(QWidget* owner, HelpFile file) {
  QPointer<HelpWindow>& slot = Slot(file);
  if (!slot) {
    slot = new HelpWindow(file, owner);
    PlaceInsideScreen(slot, owner);
  } else {
    if (slot->parentWidget() != owner) {
      // A window of another owner would be blocked by a modal owner; move it over, where it is.
      const QRect where = slot->geometry();
      slot->setParent(owner, Qt::Window);
      slot->setGeometry(where);
    }
    slot->ShowIndex();
  }
  slot->setWindowState(slot->windowState() & ~Qt::WindowMinimized);
  slot->show();
  slot->raise();
  slot->activateWindow();
}

HelpWindow* FindHelpWindow(HelpFile file) { return Slot(file).data(); }

}  // namespace quellaris
