// The About box, the icons and the help pages in the resources, and the help windows.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDirIterator>
#include <QFile>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>

#include <memory>

#include "app/about_dialog.h"
#include "app/help_window.h"

namespace quellaris {
namespace {

// The box's dialog units worked out here from its font, independently of the dialog's own helper.
QRect Units(const QDialog& dialog, int x, int y, int w, int h) {
  // A horizontal unit is a quarter of the mean letter width, which is rounded to a whole pixel
  // first; a vertical one is an eighth of the font height. With letters 7 wide and a height of 16,
  // (79, 80, 48, 14) becomes (138, 160, 84, 28).
  const QFontMetrics m(dialog.font());
  const double letterWidth =
      qRound(m.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0);
  const auto sx = [&](int v) { return qRound(v * letterWidth / 4.0); };
  const auto sy = [&](int v) { return qRound(v * m.height() / 8.0); };
  return QRect(sx(x), sy(y), sx(w), sy(h));
}

// Matches the whole text exactly and gives null when no label has it, so callers check the pointer
// before using it.
QLabel* LabelWithText(const QWidget& parent, const QString& text) {
  for (QLabel* label : parent.findChildren<QLabel*>())
    if (label->text() == text) return label;
  return nullptr;
}

// A file that cannot be opened gives an empty string; the callers' checks for content or for an
// anchor then fail and name the page.
QString ReadResource(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// Hidden and minimised windows count too, so a closed help window is counted until it has been
// deleted.
int HelpWindowCount() {
  int count = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<HelpWindow*>(w)) ++count;
  return count;
}

}  // namespace

// Qt Test runs these slots in the order declared and feeds each one from the _data slot of the
// same name, where there is one. The help windows are found across the whole application, so a
// test that opens one must see it gone before it ends; a later test starts from a count of 0.
class AboutHelpTest : public QObject {
  Q_OBJECT

 private slots:
  void iconsLoad_data();
  void iconsLoad();
  void doubleSizeIconsMatch_data();
  void doubleSizeIconsMatch();
  void aboutLayout();
  void aboutCloses_data();
  void aboutCloses();
  void helpIndexLoads_data();
  void helpIndexLoads();
  void helpLinksResolve();
  void helpNavigationKeys();
  void showHelpIndexKeepsOneWindowPerFile();
  void helpWindowFollowsModalOwner();
};

void AboutHelpTest::iconsLoad_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<int>("pixels");
  QTest::newRow("cell") << ":/icons/ICON_1.png" << 32;
  QTest::newRow("cell, double size") << ":/icons/ICON_1@2x.png" << 64;
  QTest::newRow("curve") << ":/icons/ICON_2.png" << 32;
  QTest::newRow("curve, double size") << ":/icons/ICON_2@2x.png" << 64;
}

void AboutHelpTest::iconsLoad() {
  QFETCH(QString, path);
  QFETCH(int, pixels);
  const QImage image(path);
  QVERIFY2(!image.isNull(), qPrintable(path));
  QCOMPARE(image.size(), QSize(pixels, pixels));
  // A drawing, not an empty canvas: a good share of it is opaque and it has more than one colour.
  int opaque = 0;
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (qAlpha(p) == 255) ++opaque;
      colours.insert(p);
    }
  // More than a quarter: over 256 opaque pixels at 32 by 32, over 1024 at 64 by 64.
  QVERIFY(opaque > pixels * pixels / 4);
  // Colours are compared with their alpha, so two shades that differ only in transparency count as
  // two.
  QVERIFY(colours.size() > 8);
}

// Qt takes the @2x file on dense screens, so it must be the same drawing as the plain one.
void AboutHelpTest::doubleSizeIconsMatch_data() {
  QTest::addColumn<QString>("name");
  QTest::newRow("cell") << "ICON_1";
  QTest::newRow("curve") << "ICON_2";
}

void AboutHelpTest::doubleSizeIconsMatch() {
  QFETCH(QString, name);
  // The mean absolute difference per channel, from 0 for equal images to 255. The loops follow the
  // size of `a`, so `b` must be at least as large; the callers pass 32 by 32 images.
  const auto difference = [](const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) {
        const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
        sum += qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q)) +
               qAbs(qAlpha(p) - qAlpha(q));
      }
    return sum / (a.width() * a.height() * 4);
  };
  const auto load = [](const QString& file) {
    return QImage(":/icons/" + file + ".png").convertToFormat(QImage::Format_ARGB32);
  };
  const QImage plain = load(name);
  // The 64-pixel drawing is averaged down to the plain size so that the two can be compared pixel
  // by pixel.
  const QImage reduced = load(name + "@2x").scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const QImage other = load(name == "ICON_1" ? "ICON_2" : "ICON_1");
  QVERIFY(difference(plain, reduced) < 4);
  // Measured against the other icon as well, because a low difference alone could come from two
  // drawings that look much alike: if the reduced icon differs by 2, the other one must differ by
  // more than 6.
  QVERIFY(difference(plain, other) > 3 * difference(plain, reduced));
}

void AboutHelpTest::aboutLayout() {
  AboutDialog dialog;
  QCOMPARE(dialog.objectName(), QStringLiteral("ABOUT"));
  QCOMPARE(dialog.windowTitle(), QStringLiteral("Quellaris"));
  QVERIFY(dialog.isModal());
  QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));

  // Equal minimum and maximum sizes make the box fixed. The expected values come from Units, and
  // the check of FromDialogUnits below shows that both conversions round the same way.
  const QSize size = Units(dialog, 0, 0, 141, 106).size();
  QCOMPARE(dialog.minimumSize(), size);
  QCOMPARE(dialog.maximumSize(), size);
  QCOMPARE(dialog.FromDialogUnits(QRect(79, 80, 48, 14)), Units(dialog, 79, 80, 48, 14));

  const struct {
    const char* text;
    int x, y;
  } texts[] = {{"Measuring system", 39, 9}, {"and program \"Quellaris\"", 12, 20}, {"v. 1.2", 39, 75}};
  for (const auto& t : texts) {
    QLabel* label = LabelWithText(dialog, QString::fromUtf8(t.text));
    QVERIFY2(label, t.text);
    // Only the position is given in dialog units; the label's size follows from its text, so it is
    // merely required to stay inside the box.
    QCOMPARE(label->pos(), Units(dialog, t.x, t.y, 0, 0).topLeft());
    QVERIFY2(dialog.rect().contains(label->geometry()), t.text);
  }

  const struct {
    int x, y;
  } icons[] = {{19, 71}, {97, 55}};
  QList<QImage> seen;
  for (QLabel* label : dialog.findChildren<QLabel*>()) {
    // Text labels carry no pixmap and were checked above.
    if (label->pixmap().isNull()) continue;
    seen.append(label->pixmap().toImage());
    bool placed = false;
    // The order in which findChildren returns the labels is not relied on, so an icon may match
    // either place. The overlap check at the end keeps both from standing at the same one.
    for (const auto& i : icons) placed = placed || label->pos() == Units(dialog, i.x, i.y, 0, 0).topLeft();
    QVERIFY(placed);
    QCOMPARE(label->size(), QSize(32, 32));
  }
  QCOMPARE(seen.size(), 2);
  // Two labels with the same picture would pass the position checks, so the images are compared as
  // well.
  QVERIFY(seen[0] != seen[1]);

  // Found by its object name, not by its text, which is checked separately.
  auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("1"));
  QVERIFY(ok);
  QCOMPARE(ok->text(), QStringLiteral("&OK"));
  QVERIFY(ok->isDefault());
  QCOMPARE(ok->geometry(), Units(dialog, 79, 80, 48, 14));
  QCOMPARE(dialog.findChildren<QPushButton*>().size(), 1);

  // Nothing overlaps: the icons keep their 32 pixels, so a too narrow unit would crowd them.
  const QList<QWidget*> parts = dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  // Three texts, two icons and one button; a part added to the dialog needs a new count here and a
  // check of its place above.
  QCOMPARE(parts.size(), 6);
  // Each pair is compared once, which makes 15 pairs for the six parts.
  for (int i = 0; i < parts.size(); ++i)
    for (int j = i + 1; j < parts.size(); ++j)
      QVERIFY(!parts[i]->geometry().intersects(parts[j]->geometry()));
}

// The result column is read only in rows that close the box; in the last two it is a placeholder.
void AboutHelpTest::aboutCloses_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<bool>("closes");
  QTest::addColumn<int>("result");
  QTest::newRow("OK clicked") << "click" << true << int(QDialog::Accepted);
  QTest::newRow("Enter") << "enter" << true << int(QDialog::Accepted);
  QTest::newRow("Return") << "return" << true << int(QDialog::Accepted);
  QTest::newRow("Escape") << "escape" << true << int(QDialog::Rejected);
  QTest::newRow("click beside the button") << "beside" << false << int(QDialog::Rejected);
  QTest::newRow("a letter") << "letter" << false << int(QDialog::Rejected);
}

void AboutHelpTest::aboutCloses() {
  QFETCH(QString, action);
  QFETCH(bool, closes);
  QFETCH(int, result);
  AboutDialog dialog;
  // open() returns at once, where exec() would block here and the test could not send its events.
  dialog.open();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("1"));
  QVERIFY(ok);
  if (action == "click") QTest::mouseClick(ok, Qt::LeftButton);
  // Keys go to the dialog itself, so Enter and Return have to reach OK through its role as the
  // default button.
  if (action == "enter") QTest::keyClick(&dialog, Qt::Key_Enter);
  if (action == "return") QTest::keyClick(&dialog, Qt::Key_Return);
  if (action == "escape") QTest::keyClick(&dialog, Qt::Key_Escape);
  if (action == "beside") QTest::mouseClick(&dialog, Qt::LeftButton, {}, QPoint(4, 4));
  if (action == "letter") QTest::keyClick(&dialog, Qt::Key_X);
  if (closes) {
    QTRY_VERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), result);
  } else {
    // Gives a close that is merely queued the time to happen, so that the visibility check below
    // means something.
    QTest::qWait(50);
    QVERIFY(dialog.isVisible());
  }
}

// The expected word differs between the two rows, which shows that each value of HelpFile leads to
// the text of its own help and not just to a different title.
void AboutHelpTest::helpIndexLoads_data() {
  QTest::addColumn<HelpFile>("file");
  QTest::addColumn<QString>("url");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("mentions");
  QTest::newRow("program") << HelpFile::Program << "qrc:/help/quellari/index.html" << "Quellaris Help"
                           << "chronoamperometry";
  QTest::newRow("calibration") << HelpFile::Calibration << "qrc:/help/ombrcal/index.html"
                               << "Quellaris Calibration Help" << "gain";
}

void AboutHelpTest::helpIndexLoads() {
  QFETCH(HelpFile, file);
  QFETCH(QString, url);
  QFETCH(QString, title);
  QFETCH(QString, mentions);
  HelpWindow window(file);
  QCOMPARE(window.windowTitle(), title);
  QCOMPARE(window.size(), QSize(720, 560));
  // Nothing here sets a source: the constructor has to load the index page by itself.
  QCOMPARE(window.browser()->source(), QUrl(url));
  QTextDocument* page = window.browser()->document();
  QVERIFY(!page->metaInformation(QTextDocument::DocumentTitle).isEmpty());
  // A missing or nearly empty page would still leave the URL set, so the length of the text is
  // checked too.
  QVERIFY(page->toPlainText().size() > 500);
  QVERIFY(page->toPlainText().contains(mentions, Qt::CaseInsensitive));
}

// Every page of both help files: it has a title and content, every link and image in it names a
// page or an anchor that exists in the resources, and it can be reached from its file's index page.
void AboutHelpTest::helpLinksResolve() {
  QStringList pages;
  QDirIterator it(QStringLiteral(":/help"), {QStringLiteral("*.html")}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) pages.append(it.next());
  QVERIFY(pages.contains(":/help/quellari/index.html"));
  QVERIFY(pages.contains(":/help/ombrcal/index.html"));
  // A floor for the directory walk, so that the loop below cannot pass by visiting hardly any
  // pages.
  QVERIFY(pages.size() >= 6);

  // Only lower-case attributes in double quotes are matched, so the pages must write their links
  // that way to be checked.
  const QRegularExpression reference(QStringLiteral("(?:href|src)\\s*=\\s*\"([^\"]*)\""));
  QHash<QString, QStringList> linksOf;
  int links = 0;
  for (const QString& page : pages) {
    const QString html = ReadResource(page);
    QVERIFY2(!html.isEmpty(), qPrintable(page));
    QTextBrowser browser;
    // Resource paths begin with ":/", so putting "qrc" in front gives the URL form "qrc:/help/..."
    // that the browser takes.
    browser.setSource(QUrl(QStringLiteral("qrc") + page));
    QVERIFY2(!browser.documentTitle().isEmpty(), qPrintable(page));
    QVERIFY2(browser.toPlainText().size() > 200, qPrintable(page));

    for (auto m = reference.globalMatch(html); m.hasNext();) {
      const QUrl link(m.next().captured(1));
      const QString where = page + " -> " + link.toString();
      // A link with a scheme is not relative, and one such as "//host/page" is relative but names
      // a host; both are refused, which keeps the help inside the resources.
      QVERIFY2(link.isRelative() && link.host().isEmpty(), qPrintable(where));
      // From :/help/quellari/index.html the link "menus.html#file" becomes
      // qrc:/help/quellari/menus.html#file; its path with ":" in front is the resource to look
      // for. A bare "#file" resolves to the page itself.
      const QUrl target = QUrl(QStringLiteral("qrc") + page).resolved(link);
      const QString targetPath = QStringLiteral(":") + target.path();
      QVERIFY2(QFile::exists(targetPath), qPrintable(where));
      if (target.hasFragment()) {
        // Anchors are recognised by a name attribute in double quotes; an id alone would not be
        // found.
        const QString anchor = QStringLiteral("name=\"%1\"").arg(target.fragment());
        QVERIFY2(ReadResource(targetPath).contains(anchor), qPrintable(where));
      }
      // Images are recorded as targets too; they have no entry of their own in linksOf, so the
      // walk below ends at them.
      linksOf[page].append(targetPath);
      ++links;
    }
  }
  // Guards the checks above against a pattern that matches little or nothing.
  QVERIFY(links > 100);

  QSet<QString> reached;
  QStringList queue = {":/help/quellari/index.html", ":/help/ombrcal/index.html"};
  while (!queue.isEmpty()) {
    const QString page = queue.takeFirst();
    // Pages link back to each other, so the walk would not end without skipping those already
    // reached.
    if (reached.contains(page)) continue;
    reached.insert(page);
    queue.append(linksOf.value(page));
  }
  for (const QString& page : pages) QVERIFY2(reached.contains(page), qPrintable(page + " is reached by no link"));
}

void AboutHelpTest::helpNavigationKeys() {
  // The window has no parent and must delete itself on closing; the QPointer turns null when it
  // does.
  QPointer<HelpWindow> window = new HelpWindow(HelpFile::Program);
  window->show();
  window->activateWindow();
  // The shortcuts work only in the active window, so the key presses must wait for it.
  QVERIFY(QTest::qWaitForWindowActive(window));
  const QUrl index = HelpWindow::IndexUrl(HelpFile::Program);
  const QUrl menus = index.resolved(QUrl(QStringLiteral("menus.html")));
  auto* back = window->findChild<QAction*>(QStringLiteral("back"));
  auto* forward = window->findChild<QAction*>(QStringLiteral("forward"));
  QVERIFY(back && forward);
  // The index is the only page visited so far, so there is nothing to go back to.
  QVERIFY(!back->isEnabled());

  // Loading a page adds it to the browser's history just as following a link would, and that is
  // what enables Back.
  window->browser()->setSource(menus);
  QVERIFY(back->isEnabled());
  QTest::keyClick(window, Qt::Key_Left, Qt::AltModifier);
  QCOMPARE(window->browser()->source(), index);
  QVERIFY(forward->isEnabled());
  QTest::keyClick(window, Qt::Key_Right, Qt::AltModifier);
  QCOMPARE(window->browser()->source(), menus);
  QTest::keyClick(window, Qt::Key_Home, Qt::AltModifier);
  QCOMPARE(window->browser()->source(), index);

  QTest::keyClick(window, Qt::Key_Escape);
  // Deletion comes after the close, through the event loop, hence the repeated check.
  QTRY_VERIFY(window.isNull());
}

void AboutHelpTest::showHelpIndexKeepsOneWindowPerFile() {
  // Held by a unique_ptr so that the test can destroy the owner at a chosen moment further down.
  auto owner = std::make_unique<QWidget>();
  owner->show();
  QCOMPARE(HelpWindowCount(), 0);

  ShowHelpIndex(owner.get(), HelpFile::Program);
  QPointer<HelpWindow> program = FindHelpWindow(HelpFile::Program);
  QVERIFY(program);
  QVERIFY(program->isVisible());
  // It has a parent for ownership and is still a window of its own; as a plain child it would be
  // drawn inside the owner.
  QVERIFY(program->isWindow());
  QCOMPARE(program->parentWidget(), owner.get());
  QCOMPARE(program->windowTitle(), QStringLiteral("Quellaris Help"));
  QCOMPARE(HelpWindowCount(), 1);

  // Read another page, minimise: asking again brings the same window back, at the index.
  program->browser()->setSource(HelpWindow::IndexUrl(HelpFile::Program).resolved(QUrl("files.html")));
  program->showMinimized();
  ShowHelpIndex(owner.get(), HelpFile::Program);
  // The same pointer, not merely an equal title: a second window in its place would lose the first
  // one's position and size.
  QCOMPARE(FindHelpWindow(HelpFile::Program), program.data());
  QVERIFY(program->isVisible());
  QVERIFY(!program->isMinimized());
  QCOMPARE(program->browser()->source(), HelpWindow::IndexUrl(HelpFile::Program));
  QCOMPARE(HelpWindowCount(), 1);

  ShowHelpIndex(owner.get(), HelpFile::Calibration);
  QPointer<HelpWindow> calibration = FindHelpWindow(HelpFile::Calibration);
  QVERIFY(calibration);
  QVERIFY(calibration != program);
  QCOMPARE(calibration->windowTitle(), QStringLiteral("Quellaris Calibration Help"));
  QCOMPARE(calibration->browser()->source(), HelpWindow::IndexUrl(HelpFile::Calibration));
  QCOMPARE(HelpWindowCount(), 2);

  // Closing forgets the window; the next request opens a fresh one.
  program->close();
  QTRY_VERIFY(program.isNull());
  QVERIFY(!FindHelpWindow(HelpFile::Program));
  ShowHelpIndex(owner.get(), HelpFile::Program);
  QVERIFY(FindHelpWindow(HelpFile::Program));
  // The calibration window from before is still open, so the fresh program window makes two.
  QCOMPARE(HelpWindowCount(), 2);

  // The windows belong to their owner and go with it.
  owner.reset();
  // A parent deletes its children in its own destructor, so no waiting is needed here.
  QVERIFY(!FindHelpWindow(HelpFile::Program));
  QVERIFY(!FindHelpWindow(HelpFile::Calibration));
  QCOMPARE(HelpWindowCount(), 0);
}

// Help asked for from a modal dialog must not be blocked by that dialog.
void AboutHelpTest::helpWindowFollowsModalOwner() {
  auto main = std::make_unique<QWidget>();
  main->show();
  ShowHelpIndex(main.get(), HelpFile::Calibration);
  QPointer<HelpWindow> help = FindHelpWindow(HelpFile::Calibration);
  QVERIFY(help);

  // Owned by `main` and never deleted here, since main.reset() takes it along.
  auto* dialog = new QDialog(main.get());
  dialog->setModal(true);
  dialog->show();
  ShowHelpIndex(dialog, HelpFile::Calibration);
  QCOMPARE(FindHelpWindow(HelpFile::Calibration), help.data());
  // A modal dialog blocks other windows but not its own children, so the existing window has to
  // move under the dialog.
  QCOMPARE(help->parentWidget(), dialog);
  // Changing a widget's parent can drop its window flag and hides it, so being a window, being
  // visible and keeping the size are each checked after the move.
  QVERIFY(help->isWindow());
  QVERIFY(help->isVisible());
  QCOMPARE(help->size(), QSize(720, 560));
  QCOMPARE(HelpWindowCount(), 1);
  main.reset();
  // The deletion passes down the chain: main window, dialog, help window.
  QVERIFY(help.isNull());
}

}  // namespace quellaris

// Supplies main with a QApplication. The class is defined in a .cpp file, so its generated moc
// code has to be included after it.
QTEST_MAIN(quellaris::AboutHelpTest)
#include "about_help_test.moc"
