#include "rename/folder_actions.h"

#include "rename/texts.h"

namespace qm {

void ChooseSourceFolder(Env& env) {
  env.controls.SetText(Box::Folder, env.dialogs.ChooseFolder(texts::kSourceTargetPrompt, true));
}

void ChooseTargetFolder(Env& env) {
  env.controls.SetText(Box::Target, env.dialogs.ChooseFolder(texts::kSourceTargetPrompt, true));
}

}  // namespace qm
