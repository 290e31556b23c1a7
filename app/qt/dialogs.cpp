#include "app/qt/dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "app/qt/byte_text.h"
#include "app/qt/folder_dialog.h"

namespace qm {
namespace {

// The window that was active when a dialog opened is made active again when it closes, whichever way it was
// closed; that window gives the focus back to the control that had it.
class ActiveWindowKeeper {
 public:
  ActiveWindowKeeper() : window_(QApplication::activeWindow()) {}
  ~ActiveWindowKeeper() {
    if (window_ && window_->isVisible()) window_->activateWindow();
  }

 private:
  QPointer<QWidget> window_;
};

}  // namespace

std::string QtDialogs::ChooseFolder(const FolderQuestion& question) {
  ActiveWindowKeeper keeper;
  const std::string start = question.start.empty() ? start_folder_ : std::string(question.start);
  // Bytes as the program's own listing gave them.
  return ChooseFolderPath(FromUtf8(question.prompt), FromUtf8(question.title), start, question.include_files,
                          texts_);
}

void QtDialogs::ShowMessage(std::string_view text, std::string_view caption) {
  ActiveWindowKeeper keeper;
  QMessageBox box(QMessageBox::NoIcon, FromUtf8(caption), FromUtf8(text), QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.setTextFormat(Qt::PlainText);
  box.button(QMessageBox::Ok)->setText(FromUtf8(texts_.ok));  // Qt's own word would stay English
  box.exec();
}

bool QtDialogs::Ask(std::string_view text, std::string_view caption) {
  ActiveWindowKeeper keeper;
  QMessageBox box(QMessageBox::Question, FromUtf8(caption), FromUtf8(text), QMessageBox::Ok | QMessageBox::Cancel);
  box.setWindowModality(Qt::ApplicationModal);
  box.setTextFormat(Qt::PlainText);
  box.button(QMessageBox::Ok)->setText(FromUtf8(texts_.ok));
  box.button(QMessageBox::Cancel)->setText(FromUtf8(texts_.cancel));
  box.setDefaultButton(QMessageBox::Cancel);  // Enter held down from the last box does not undo anything
  box.setEscapeButton(QMessageBox::Cancel);
  return box.exec() == QMessageBox::Ok;
}

}  // namespace qm
