#pragma once
// The message box and the folder chooser of the Linux program.
#include <string>
#include <utility>

#include "app/qt/start_folder.h"
#include "rename/env.h"

namespace qm {

class QtDialogs : public Dialogs {
 public:
  /// The folder chooser and the message box speak `texts`, which must outlive the dialogs.
  explicit QtDialogs(const Texts& texts = ChineseTexts()) : texts_(texts) {}
  explicit QtDialogs(const Texts&&) = delete;
  /// The chooser is titled with what is chosen and opens at the question's folder, else at start_folder().
  std::string ChooseFolder(const FolderQuestion& question) override;
  /// A message box with the caption and the text and one OK button, modal for the whole program, no owner.
  void ShowMessage(std::string_view text, std::string_view caption) override;
  /// The same box with OK and Cancel (the program's own words); Esc and the close box answer Cancel.
  bool Ask(std::string_view text, std::string_view caption) override;

  /// The folder the program started in (the one it first showed in 编辑框2).
  const std::string& start_folder() const { return start_folder_; }
  void set_start_folder(std::string folder) { start_folder_ = std::move(folder); }

 private:
  const Texts& texts_;
  std::string start_folder_ = WorkingDirectory();
};

}  // namespace qm
