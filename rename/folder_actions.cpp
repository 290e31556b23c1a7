#include "rename/folder_actions.h"

namespace qm {

void ChooseSourceFolder(Env& env) {
  const std::string folder = env.controls.Text(Box::Folder);
  env.controls.SetText(Box::Folder,
                       env.dialogs.ChooseFolder({env.texts.folder_prompt, env.texts.folder_browse_hint, folder, true}));
}

void ChooseTargetFolder(Env& env) {
  // An empty target means the folder the names are in: the chooser opens there.
  std::string start = env.controls.Text(Box::Target);
  if (start.empty()) start = env.controls.Text(Box::Folder);
  env.controls.SetText(Box::Target,
                       env.dialogs.ChooseFolder({env.texts.folder_prompt, env.texts.target_browse_hint, start, true}));
}

}  // namespace qm
