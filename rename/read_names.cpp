#include "rename/read_names.h"

#include <memory>
#include <string>
#include <vector>

#include "rename/name_list.h"
#include "rename/name_rules.h"

namespace qm {

void ReadNames(Env& env) {
  const std::string folder = env.controls.Text(Box::Folder);
  if (folder.empty()) {  // a cancelled folder dialog: the search would list the root
    env.dialogs.ShowMessage(env.texts.choose_folder_first, env.texts.notice_caption);
    return;
  }
  const std::string suffix = env.controls.Text(Box::Suffix);
  env.controls.SetText(Box::OldNames, "");

  // The whole listing goes into the box in one step: one insertion per name costs time that grows with the
  // square of the listing in an edit box. The text the box ends with is the same.
  std::string listing;
  size_t left_out = 0;
  std::vector<std::string> shown_left_out;
  std::string failure;
  FindEntry entry;
  const std::unique_ptr<DirectorySearch> search = env.files.FindFirst(folder, suffix, &entry, &failure);
  for (bool more = search != nullptr; more; more = search->Next(&entry, &failure)) {
    if (entry.is_directory) continue;
    if (!entry.exact || !FitsOneRow(entry.name)) {
      if (++left_out <= kShownLeftOut) shown_left_out.push_back(ShownName(entry.name, env.rules, env.texts.name_cut));
      continue;
    }
    listing += entry.name;
    listing += kNameSeparator;
  }
  if (!listing.empty()) env.controls.Append(Box::OldNames, listing);

  std::string message;
  if (!failure.empty()) {
    message += Fill(env.texts.listing_failed, {folder, failure});
  }
  if (left_out > 0) {
    if (!message.empty()) message += "\n\n";
    message += FillCounts(env.texts.left_out, {left_out});
    for (const std::string& name : shown_left_out) {
      message += '\n';
      message += name;
    }
    if (left_out > shown_left_out.size()) {
      message += '\n';
      message += env.texts.more_not_shown;
    }
  }
  if (!message.empty()) env.dialogs.ShowMessage(message, env.texts.notice_caption);
}

}  // namespace qm
