#pragma once
// What a journal read from the user's state folder must hold before anything acts on it. The store keeps out
// files that the user's own program did not write (platform/journal_store.h); these checks keep a damaged or
// crafted journal within the folders it names, so that no recovery or undo reaches a file outside them.
#include <memory>
#include <string>
#include <string_view>

#include "platform/journal_store.h"
#include "platform/path_rules.h"
#include "rename/journal.h"
#include "rename/texts.h"

namespace qm {

/// What in `batch`, read from the journal `name`, could lead recovery or undo outside the batch's folders, or
/// the empty text when nothing does:
/// - its folders are whole paths (from a root, not from the current folder or drive) with no ".." part;
/// - each pair's names stay inside them, relative, with no ".." part (as RunBatch allows them); a pair whose
///   names RunBatch refuses passes only as RunBatch writes one: nothing looked at, no step, never done;
/// - its tag is one that the program makes (letters and digits, and a "-"), and each temporary name that a step
///   went through lies inside its folders and carries that tag;
/// - the journal an undo undoes, and those that undid the batch, are journal names of the store's kind.
std::string ProblemOfJournal(const JournaledBatch& batch, std::string_view name, const PathRules& rules);

/// Checks the journal `name` of `store` just read into `batch`. When it fails, lets go of `file` (its lock),
/// sets the journal aside (see JournalStore::SetAside: never acted on again) and returns false.
bool KeepsToItsFolders(JournalStore& store, const PathRules& rules, const std::string& name,
                       const JournaledBatch& batch, std::unique_ptr<JournalFile>& file);

/// Adds to `message`, on lines of their own, which journals were set aside since this was last asked (the
/// first few by name, see kListedFailures).
void AddSetAsideNotice(JournalStore& store, const Texts& texts, std::string* message);

/// `*reason` is why a journal could not be started: where the store refused its folder, it becomes the text
/// that says which folder is not the user's alone.
void ExplainRefusedFolder(const JournalStore& store, const Texts& texts, std::string* reason);

}  // namespace qm
