/*
 * Lets the user pick an instrument from a list or type its connection text, and ask it who it is
 * before choosing it. The connection field holds the result: selecting an entry writes into it,
 * and testing, accepting and reading back all parse its text. The list, the details and the answer
 * are kept in step with that field, so none of them describes another instrument. setValues fills
 * the dialog and values reads it back; the test itself is a callback from the caller.
 */
#include "app/instrument_dialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "cli/instrument_command.h"
#include "platform/dialog_buttons.h"

namespace quellaris {

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

// An empty model leaves the connection alone, as in "simulated"; a model "M" gives "simulated
// (M)".
QString ListingLine(const InstrumentListing& listing) {
  const InstrumentIdentity& id = listing.identity;
  return id.model.empty() ? Text(id.connection) : QStringLiteral("%1  (%2)").arg(Text(id.connection), Text(id.model));
}

}  // namespace

InstrumentDialog::InstrumentDialog(InstrumentTest test, QWidget* parent) : QDialog(parent), test_(std::move(test)) {
  setObjectName(QStringLiteral("INSTRUMENT"));
  setWindowTitle(QStringLiteral("Instrument"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setModal(true);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Instruments found:"), this));
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("instrumentList"));
  layout->addWidget(list_);
  details_ = new QLabel(this);
  details_->setObjectName(QStringLiteral("instrumentDetails"));
  // Plain text keeps Qt from reading markup into whatever an instrument or its listing says.
  details_->setTextFormat(Qt::PlainText);
  details_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(details_);

  auto* row = new QGridLayout;
  auto* connectionLabel = new QLabel(QStringLiteral("&Connection:"), this);
  connection_ = new QLineEdit(this);
  connection_->setObjectName(QStringLiteral("instrumentConnection"));
  connection_->setPlaceholderText(QStringLiteral("simulated or rodeostat:/dev/ttyACM0"));
  connectionLabel->setBuddy(connection_);
  testButton_ = new QPushButton(QStringLiteral("&Test"), this);
  testButton_->setObjectName(QStringLiteral("instrumentTest"));
  // Qt makes buttons in a dialog auto-default; without this, Enter could press Test instead of the
  // dialog's default button.
  testButton_->setAutoDefault(false);
  row->addWidget(connectionLabel, 0, 0);
  row->addWidget(connection_, 0, 1);
  row->addWidget(testButton_, 0, 2);
  layout->addLayout(row);

  answer_ = new QLabel(this);
  answer_->setObjectName(QStringLiteral("instrumentAnswer"));
  answer_->setTextFormat(Qt::PlainText);
  answer_->setWordWrap(true);
  answer_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  answer_->setMinimumHeight(fontMetrics().lineSpacing() * 4);
  answer_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  answer_->setFrameShape(QFrame::StyledPanel);
  layout->addWidget(answer_);
  layout->addWidget(MakeDialogButtons(this));

  // The selection, not the current row: a list that gets the focus makes its first row current
  // without selecting it, and that must not replace the text in the field.
  connect(list_, &QListWidget::itemSelectionChanged, this, [this] { ShowSelected(); });
  connect(testButton_, &QPushButton::clicked, this, [this] { Test(); });
  // A typed text is a new question: the last answer was about another one, and the entry
  // selected no longer names it.
  connect(connection_, &QLineEdit::textEdited, this, [this](const QString& text) {
    answer_->clear();
    const int row = SelectedRow();
    // Blanks around the text do not count: " simulated " still matches the entry "simulated" and
    // keeps it selected.
    if (row >= 0 && Text(listings_[static_cast<std::size_t>(row)].identity.connection) != text.trimmed()) {
      // With the list's signals blocked ShowSelected does not run, so the details are cleared by
      // hand below.
      const QSignalBlocker quiet(list_);
      list_->clearSelection();
      details_->clear();
    }
  });
  FitDialog(this, QSize(260, 200));
}

void InstrumentDialog::setValues(const InstrumentDialogValues& values) {
  listings_ = values.listings;
  list_->clear();
  // Items are added in the order of listings_, so a list row is also an index into it; sorting the
  // list would break SelectedRow.
  for (const InstrumentListing& listing : listings_) list_->addItem(ListingLine(listing));
  // The entry of the instrument in use is selected, where the list has it.
  for (std::size_t i = 0; i < listings_.size(); ++i) {
    if (listings_[i].identity.connection == values.connection) list_->setCurrentRow(static_cast<int>(i));
  }
  // Selecting a row above has already filled the field through ShowSelected; this covers a
  // connection that no entry has.
  connection_->setText(Text(values.connection));
  answer_->clear();
}

// Gives the registry's form of the text when it parses, otherwise the text as typed.
InstrumentDialogValues InstrumentDialog::values() const {
  InstrumentDialogValues values;
  values.listings = listings_;
  const auto parsed = ParseInstrumentConnection(connection_->text().toStdString());
  values.connection = parsed ? parsed->text : connection_->text().toStdString();
  return values;
}

int InstrumentDialog::SelectedRow() const {
  const QList<QListWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) return -1;
  const int row = list_->row(selected.front());
  // The sign is tested before the cast, since -1 as size_t would be a huge index.
  return row >= 0 && static_cast<std::size_t>(row) < listings_.size() ? row : -1;
}

void InstrumentDialog::ShowSelected() {
  const int row = SelectedRow();
  if (row < 0) {
    details_->clear();
    return;
  }
  const InstrumentListing& listing = listings_[static_cast<std::size_t>(row)];
  std::string text = DescribeIdentity(listing.identity, "");
  if (!listing.note.empty()) text += listing.note + '\n';
  // Drops one final newline, so "a\nb\n" shows as two lines without a blank third.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  details_->setText(Text(text));
  // setText does not emit textEdited, so the typing handler is not run by this.
  connection_->setText(Text(listing.identity.connection));
  answer_->clear();
}

void InstrumentDialog::Test() {
  const auto parsed = ParseInstrumentConnection(connection_->text().toStdString());
  if (!parsed) {
    answer_->setText(Text(parsed.error()));
    return;
  }
  // Asking may take a moment on a real device; the answer has a timeout of its own.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The instrument is asked with the parsed text, not the typed one; without a callback the answer
  // is empty.
  const std::string answer = test_ ? test_(parsed->text) : std::string();
  QApplication::restoreOverrideCursor();
  answer_->setText(Text(answer));
}

// Returning before QDialog::accept keeps the dialog open, with the reason shown and the field
// ready for correction.
void InstrumentDialog::accept() {
  const auto parsed = ParseInstrumentConnection(connection_->text().toStdString());
  if (!parsed) {
    answer_->setText(Text(parsed.error()));
    connection_->setFocus();
    return;
  }
  QDialog::accept();
}

}  // namespace quellaris
