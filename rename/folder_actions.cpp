#include "rename/folder_actions.h"

namespace qm {

std::string FolderOfChosenPath(FileSystem& files, const std::string& path, const PathRules& rules) {
  FileId id;
  if (path.empty() || files.IsFolder(path) || !files.Identify(path, &id)) return path;
  std::string folder = CutBeforeLastSeparator(path, rules);
  if (folder.empty() && path.front() != rules.separator) return ".";  // a name alone: the current folder
  if (folder.empty() || (rules.separator == '\\' && folder.back() == ':')) folder += rules.separator;  // a root
  return folder;
}

void ChooseSourceFolder(Env& env) {
  const std::string chosen = env.dialogs.ChooseFolder(env.texts.folder_prompt, true);
  env.controls.SetText(Box::Folder, FolderOfChosenPath(env.files, chosen, env.rules));
}

void ChooseTargetFolder(Env& env) {
  const std::string chosen = env.dialogs.ChooseFolder(env.texts.folder_prompt, true);
  env.controls.SetText(Box::Target, FolderOfChosenPath(env.files, chosen, env.rules));
}

}  // namespace qm
