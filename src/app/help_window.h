// HelpWindow: the viewer of the program's help and of the calibration help; ShowHelpIndex opens it.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QUrl>

class QAction;
class QTextBrowser;

namespace quellaris {

// The two help files: the program's own ("quellari") and the calibration's ("OMBRCAL").
enum class HelpFile { Program, Calibration };

// A non-modal window browsing the HTML pages of one help file in the resources, with Back
// (Alt+Left), Forward (Alt+Right) and Contents (Alt+Home, the index page); Escape closes it.
class HelpWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit HelpWindow(HelpFile file, QWidget* parent = nullptr);

  HelpFile file() const { return file_; }
  QTextBrowser* browser() const { return browser_; }

  // Goes to the index page of the window's help file.
  void ShowIndex();

  // "qrc:/help/quellari/index.html" or "qrc:/help/ombrcal/index.html".
  static QUrl IndexUrl(HelpFile file);
  // "Quellaris Help" or "Quellaris Calibration Help".
  static QString TitleOf(HelpFile file);

 private:
  HelpFile file_;
  QTextBrowser* browser_ = nullptr;
  QAction* back_ = nullptr;
  QAction* forward_ = nullptr;
};

// Opens the help window of `file` at its index page, or brings the one already open to the front
// and back to the index. There is at most one window per file. It belongs to `owner` and closes
// with it; a modal dialog passes itself, so its help stays usable while the dialog is open.
void ShowHelpIndex(QWidget* owner, HelpFile file);

// The open help window of `file`, or nullptr when none is open.
HelpWindow* FindHelpWindow(HelpFile file);

}  // namespace quellaris
