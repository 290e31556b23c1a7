#include "rename/folder_actions.h"

namespace qm {

void ChooseSourceFolder(Env& env) {
  env.controls.SetText(Box::Folder, env.dialogs.ChooseFolder(env.texts.folder_prompt, true));
}

void ChooseTargetFolder(Env& env) {
  env.controls.SetText(Box::Target, env.dialogs.ChooseFolder(env.texts.folder_prompt, true));
}

}  // namespace qm
