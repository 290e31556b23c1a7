/*
 * Handles the two browse actions: each reads a box's text as the dialog's starting folder, asks
 * the user for a path, reduces it with FolderOfChosenPath and writes the result back into the same
 * box.
 */
#include "rename/folder_actions.h"

namespace qm {

std::string FolderOfChosenPath(FileSystem& files, const std::string& path, const PathRules& rules) {
  FileId id;
  // A folder returns before Identify is asked, so only an existing non-folder gets cut to the
  // folder that holds it.
  if (path.empty() || files.IsFolder(path) || !files.Identify(path, &id)) return path;
  return FolderOfPath(path, rules);
}

void ChooseSourceFolder(Env& env) {
  const std::string folder = env.controls.Text(Box::Folder);
  const std::string chosen =
      env.dialogs.ChooseFolder({env.texts.folder_prompt, env.texts.folder_browse_hint, folder, true});
  env.controls.SetText(Box::Folder, FolderOfChosenPath(env.files, chosen, env.rules));
}

void ChooseTargetFolder(Env& env) {
  // An empty target means the folder the names are in: the chooser opens there.
  std::string start = env.controls.Text(Box::Target);
  if (start.empty()) start = env.controls.Text(Box::Folder);
  // The prompt is shared with the source chooser; only the hint differs.
  const std::string chosen =
      env.dialogs.ChooseFolder({env.texts.folder_prompt, env.texts.target_browse_hint, start, true});
  env.controls.SetText(Box::Target, FolderOfChosenPath(env.files, chosen, env.rules));
}

}  // namespace qm
