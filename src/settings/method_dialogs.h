// The Insert method and Delete method dialogs of the Methods menu.
#pragma once

#include <QDialog>

#include <string>

class QLineEdit;

namespace quellaris {

// "METHOD_INSERT": the name of the new method, up to 20 characters.
class MethodInsertDialog : public QDialog {
  Q_OBJECT
 public:
  explicit MethodInsertDialog(QWidget* parent = nullptr);
  // The typed name as record bytes (Windows-1252; other characters become "?").
  std::string name() const;
  void setName(const std::string& recordBytes);

 private:
  QLineEdit* edit_ = nullptr;
};

// "METHOD_DELETE": the number of the method to delete, as typed.
class MethodDeleteDialog : public QDialog {
  Q_OBJECT
 public:
  explicit MethodDeleteDialog(QWidget* parent = nullptr);
  std::string numberText() const;
  void setNumberText(const std::string& text);

 private:
  QLineEdit* edit_ = nullptr;
};

}  // namespace quellaris
