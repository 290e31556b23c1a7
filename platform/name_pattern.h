#pragma once
// Which entries of a folder a listing shows for a suffix, decided by the program on both systems (Windows's own
// search would also match the entries' short 8.3 names), and the listing order where the system gives none
// (Linux).
#include <string>
#include <string_view>

#include "platform/path_rules.h"

namespace qm {

/// Whether `name` matches the last part of a search pattern. "*.*" and "*" match every name, also one without
/// a dot; otherwise "*" matches any run of characters and "?" one character, characters as NextCharacter walks
/// them under `rules` (a lead byte with its trail byte, or a UTF-8 sequence), and ASCII letters are compared
/// without regard to case; the second byte of a two-byte character is compared as it is, and only with the
/// second byte of one.
bool MatchNamePattern(std::string_view pattern, std::string_view name, const PathRules& rules);

/// The entries that a listing filtered by a suffix shows: those whose names match "*." and the suffix
/// (MatchNamePattern: "*" and "?" in the suffix match as wildcards), every entry for the empty suffix, none for a
/// suffix holding a separator ("/" or "\", found with the lead-byte rule), so that it never leads into another
/// folder.
class SuffixFilter {
 public:
  /// `rules` must outlive the filter.
  SuffixFilter(std::string_view suffix, const PathRules& rules);
  /// False when the filter shows no entry whatever the folder holds.
  bool ShowsAny() const { return shows_any_; }
  bool Shows(std::string_view name) const { return shows_any_ && MatchNamePattern(pattern_, name, rules_); }

 private:
  std::string pattern_;
  const PathRules& rules_;
  bool shows_any_ = true;
};

/// The order in which a search lists names: byte order with ASCII letters compared as capitals; names that differ
/// only in case follow byte order. Close to how Windows lists an NTFS folder, which also folds letters beyond
/// ASCII.
bool ListsBefore(std::string_view a, std::string_view b);

}  // namespace qm
