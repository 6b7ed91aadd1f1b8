// Driving a modal dialog in exec() from a test: a polling timer that hands the active modal widget
// to the test, and clicks that run from the event loop.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace quellaris::testing {

// Runs `drive` on the active modal widget every few milliseconds while `dialog` is in exec(), so a
// test can type into it, answer the boxes it opens and close it. `drive` returns true when it has
// closed the dialog. A test that went wrong leaves through QVERIFY in the lambda, which only leaves
// the lambda: the dialog is then rejected here, or exec() would never return.
inline int ExecDriven(QDialog& dialog, const std::function<bool(QWidget*)>& drive) {
  QTimer timer;
  timer.setInterval(10);
  bool closed = false;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (closed) return;
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr) closed = drive(modal);
    if (QTest::currentTestFailed() && !closed) {
      if (modal != nullptr && modal != &dialog) modal->close();
      dialog.reject();
      closed = true;
    }
  });
  timer.start();
  return dialog.exec();
}

// Clicks a button from the event loop rather than from inside the timer's slot, so a box the click
// opens (with a loop of its own) still sees the timer fire.
inline void ClickLater(QWidget* window, const char* id) {
  auto* button = window->findChild<QPushButton*>(QString::fromLatin1(id));
  QVERIFY(button != nullptr);
  QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);
}

}  // namespace quellaris::testing
