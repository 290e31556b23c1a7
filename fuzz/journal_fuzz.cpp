// A journal as a crash, a full disk or a hand may leave it, read: nothing crashes; what reads has its records
// within its pairs; a journal cut anywhere reads as far as its last whole record (never further, never fails
// where the whole read); every text escapes to one line that reads back to it, and escaping is one-to-one.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rename/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  qm::JournaledBatch whole;
  const bool read = qm::ParseJournal(text, &whole);
  if (read) {
    if (whole.CountDone() > whole.pairs.size()) std::abort();
    // Cut anywhere after its version line, as a crash cuts it: still a journal, and never more than the whole.
    const size_t version_line = text.find('\n') + 1;
    qm::JournaledBatch cut;
    if (!qm::ParseJournal(text.substr(0, version_line + (text.size() - version_line) / 2), &cut)) std::abort();
    // A later `unrecorded` record takes the pairs from it on out of the whole; the cut may not have it yet.
    if (cut.pairs.size() > whole.pairs.size() && whole.unrecorded_from == SIZE_MAX) std::abort();
    if (cut.ended && !whole.ended) std::abort();
  }

  const std::string escaped = qm::EscapeName(text);
  if (escaped.find_first_of(std::string(" \n\r\0", 4)) != std::string::npos) std::abort();
  std::string back;
  if (!qm::UnescapeName(escaped, &back) || back != text) std::abort();
  if (qm::UnescapeName(text, &back) && qm::EscapeName(back) != text) std::abort();
  return 0;
}
