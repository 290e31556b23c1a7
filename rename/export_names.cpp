#include "rename/export_names.h"

#include "rename/folder_actions.h"

namespace qm {

std::string FormatDateTimeText(int year, int month, int day, int hour, int minute, int second, const Texts& texts) {
  std::string text = FillCounts(texts.date, {size_t(year), size_t(month), size_t(day)});
  auto field = [&text](const std::string& unit, int value) { text += FillCounts(unit, {size_t(value)}); };
  if (second != 0) {
    field(texts.hour, hour);
    field(texts.minute, minute);
    field(texts.second, second);
  } else if (minute != 0) {
    field(texts.hour, hour);
    field(texts.minute, minute);
  } else if (hour != 0) {
    field(texts.hour, hour);
  }
  return text;
}

void ExportNames(Env& env) {
  const Texts& texts = env.texts;
  // The list goes beside the files it names, unless the user chooses otherwise.
  const std::string start = env.controls.Text(Box::Folder);
  const std::string folder = FolderOfChosenPath(
      env.files, env.dialogs.ChooseFolder({texts.export_prompt, texts.export_prompt, start, true}), env.rules);
  if (folder.empty()) return;  // cancelled, or an item with no file-system path: nothing to write, nothing to say
  const LocalDateTime now = env.clock.Now();  // after the dialog: the name records when it closed
  const std::string name =
      Fill(texts.export_file_name,
           {FormatDateTimeText(now.year, now.month, now.day, now.hour, now.minute, now.second, texts)});

  std::string path = folder;
  path += env.rules.separator;
  path += name;

  const std::string content = env.controls.Text(Box::OldNames);
  std::string reason;
  if (env.files.WriteFile(path, content, &reason)) {
    env.dialogs.ShowMessage(Fill(texts.export_done, {name}), texts.notice_caption);
  } else {
    env.dialogs.ShowMessage(Fill(texts.export_failed, {path, reason}), texts.notice_caption);
  }
}

}  // namespace qm
