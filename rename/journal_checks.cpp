#include "rename/journal_checks.h"

#include <vector>

#include "platform/file_system.h"
#include "rename/name_rules.h"
#include "rename/pair_runner.h"

namespace qm {
namespace {

// A folder named whole, from a root that the system does not take from the current folder or drive: "/..." on
// Linux; "C:\..." or "\\server\..." on Windows, where "C:x" and "\x" depend on where the program runs.
bool WholePath(const std::string& folder, const PathRules& rules) {
  if (rules.separator == '/') return !folder.empty() && folder[0] == '/';
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  return (folder.size() >= 3 && letter(folder[0]) && folder[1] == ':' && separator(folder[2])) ||
         (folder.size() >= 2 && separator(folder[0]) && separator(folder[1]));
}

// A folder of a batch: a whole path that the system takes as it stands, wherever the program runs.
bool SoundFolder(const std::string& folder, const PathRules& rules) {
  return HasNoNul(folder) && WholePath(folder, rules) && !HoldsDotDot(folder, rules);
}

// A name inside a batch's folder, as RunBatch lets it reach the system (`old`: it must name a file in it, not
// the folder itself).
bool SoundName(std::string_view name, bool old, const PathRules& rules) {
  if (!HasNoNul(name) || HoldsDotDot(name, rules)) return false;
  const NamePlace place = PlaceOfName(name, rules);
  return place == NamePlace::kInside || (!old && place == NamePlace::kFolderItself);
}

// A pair that never reached the file system: as RunBatch writes one whose names it refuses.
bool Untouched(const JournaledPair& pair) {
  return !pair.before.exists && !pair.target_before.exists && pair.state != JournaledPair::State::kDone &&
         !pair.has_after && !pair.replaced && !pair.crossing && pair.detours.empty();
}

// A tag as JournalWriter::Begin makes one (the random part of the journal's name, and a "-"): letters and
// digits, so that the batch's temporary names are a name of their own in a folder and no prefix of another's.
bool SoundTag(std::string_view tag) {
  if (tag.size() < 2 || tag.size() > 17 || tag.back() != '-') return false;
  for (size_t i = 0; i + 1 < tag.size(); ++i) {
    const char c = tag[i];
    if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z')) return false;
  }
  return true;
}

// Whether `path` is a temporary name of the batch tagged `tag` inside `folder`.
bool InsideAsTemporary(const std::string& path, const std::string& folder, const std::string& tag,
                       const PathRules& rules) {
  if (folder.empty() || path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 ||
      path[folder.size()] != rules.separator) {
    return false;
  }
  const std::string_view inside = std::string_view(path).substr(folder.size() + 1);
  if (!SoundName(inside, true, rules)) return false;
  const std::string above = CutBeforeLastSeparator(inside, rules);
  const std::string_view last = above.empty() ? inside : inside.substr(above.size() + 1);
  const std::string prefix = std::string(kTemporaryPrefix) + tag;
  return last.size() > prefix.size() && last.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string ProblemOfJournal(const JournaledBatch& batch, std::string_view name, const PathRules& rules) {
  if (!SoundFolder(batch.source, rules)) return "source " + batch.source;
  if (!batch.target.empty() && !SoundFolder(batch.target, rules)) return "target " + batch.target;
  if (!IsJournalName(name)) return "name";
  if (!SoundTag(batch.tag)) return "tag " + batch.tag;
  if (batch.kind == BatchKind::kUndo ? !IsJournalName(batch.undoes) : !batch.undoes.empty()) {
    return "undoes " + batch.undoes;
  }
  for (const std::string& by : batch.undone_by) {
    if (!IsJournalName(by)) return "undone " + by;
  }
  for (size_t i = 0; i < batch.pairs.size(); ++i) {
    const JournaledPair& pair = batch.pairs[i];
    const bool sound = SoundName(pair.old_name, true, rules) && SoundName(pair.new_name, false, rules);
    if (!sound && !Untouched(pair)) return "pair " + std::to_string(i);
    for (const std::string& detour : pair.detours) {
      if (!InsideAsTemporary(detour, batch.source, batch.tag, rules) &&
          !InsideAsTemporary(detour, batch.target, batch.tag, rules)) {
        return "step " + std::to_string(i) + " " + detour;
      }
    }
  }
  return {};
}

bool KeepsToItsFolders(JournalStore& store, const PathRules& rules, const std::string& name,
                       const JournaledBatch& batch, std::unique_ptr<JournalFile>& file) {
  if (ProblemOfJournal(batch, name, rules).empty()) return true;
  file.reset();  // its lock goes first: a journal is renamed only once nobody holds it
  store.SetAside(name);
  return false;
}

void AddSetAsideNotice(JournalStore& store, const Texts& texts, std::string* message) {
  const std::vector<std::string> set_aside = store.TakeSetAside();
  for (size_t i = 0; i < set_aside.size() && i <= kListedFailures; ++i) {
    if (!message->empty()) *message += '\n';
    *message += i < kListedFailures ? Fill(texts.journal_set_aside, {set_aside[i]}) : texts.more_not_shown;
  }
}

void ExplainRefusedFolder(const JournalStore& store, const Texts& texts, std::string* reason) {
  const std::string refused = store.RefusedFolder();
  if (!refused.empty()) *reason = Fill(texts.state_folder_not_yours, {refused});
}

}  // namespace qm
