#include "app/help_window.h"

#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QPointer>
#include <QStyle>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolBar>

#include <array>

// The pages live in the static GUI library; naming their initialiser here makes the linker keep
// them in every program that opens the help. It must sit outside any namespace.
static void LoadQuellarisResources() { Q_INIT_RESOURCE(quellaris); }

namespace quellaris {

namespace {

constexpr QSize kInitialSize(720, 560);

// One window per help file; QPointer forgets a window once it is closed and deleted.
std::array<QPointer<HelpWindow>, 2>& OpenWindows() {
  static std::array<QPointer<HelpWindow>, 2> windows;
  return windows;
}

QPointer<HelpWindow>& Slot(HelpFile file) { return OpenWindows()[file == HelpFile::Program ? 0 : 1]; }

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
