#pragma once
// The folder chooser of the Linux program: a prompt above a tree of the file system that starts at "/", a field
// in which a path may be typed, a button for the home folder, OK and Cancel, all in the window's language. The
// tree is filled through the program's own listing, folder by folder as it is opened, so that it shows every
// name whatever its bytes (a name that is not valid UTF-8 too) and hands back the path's exact bytes. With files
// included, a file can be chosen as well as a folder.
#include <QDialog>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "rename/texts.h"

class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace qm {

class FolderDialog : public QDialog {
 public:
  FolderDialog(const QString& prompt, bool include_files, const Texts& texts, QWidget* parent = nullptr);
  ~FolderDialog() override;

  /// The chosen path's bytes: what the path field holds, a relative name taken inside the selected folder; the
  /// empty text when the field is empty.
  std::string chosenPath() const;

  /// Opens the tree down to `path` (bytes), selects the deepest part of it that exists and shows `path` in the
  /// path field.
  void select(const std::string& path);
  void select(const QString& path);

  QLineEdit* pathField() const { return path_; }
  QTreeWidget* tree() const { return tree_; }

 private:
  /// Lists the folder that `item` stands for into it, once.
  void Fill(QTreeWidgetItem* item);

  std::unique_ptr<FileSystem> files_;
  bool include_files_;
  QTreeWidget* tree_;
  QLineEdit* path_;
  std::string selected_;  // the bytes of the selected item's path
};

/// Shows the dialog modally for the whole program, titled `title` (what is chosen; the chooser's own title when
/// empty) and open at `start` (bytes). Returns the bytes of the full path of the choice, or the empty text when
/// the dialog is cancelled.
std::string ChooseFolderPath(const QString& prompt, const QString& title, const std::string& start,
                             bool include_files, const Texts& texts);

}  // namespace qm
