#include "rename/journal.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <random>
#include <unordered_map>
#include <unordered_set>

#include "platform/clock.h"

namespace qm {
namespace {

constexpr std::string_view kVersionPrefix = "quindrel-morvask journal ";
constexpr unsigned kVersion = 2;
// The records handed to the system are flushed to disk once this many bytes went since the last flush.
constexpr size_t kBytesPerFlush = 1024 * 1024;
// Room kept after the records of the pairs planned, for `unrecorded` and `end`.
constexpr size_t kSlack = 256;

bool NeedsEscape(unsigned char byte) { return byte < 0x21 || byte == 0x7f || byte == '%'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendNumber(std::string& line, uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  line.append(digits, end);
}
void AppendNumber(std::string& line, int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  line.append(digits, end);
}

void AppendFacts(std::string& line, const FileFacts& facts) {
  if (!facts.exists) {
    line += '-';
    return;
  }
  line += facts.directory ? 'd' : 'f';
  line += ' ';
  AppendNumber(line, facts.id.volume);
  line += ' ';
  AppendNumber(line, facts.id.file);
  line += ' ';
  AppendNumber(line, facts.size);
  line += ' ';
  AppendNumber(line, facts.modified);
  if (facts.changed != 0) {  // the change time, where the system gave one
    line += ' ';
    AppendNumber(line, facts.changed);
  }
}

// The fields of one record, split at single spaces.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t space = line.find(' ', start);
    fields.push_back(line.substr(start, space - start));
    if (space == std::string_view::npos) return fields;
    start = space + 1;
  }
}

template <typename Number>
bool ParseNumber(std::string_view text, Number* value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Reads <facts> from `fields` at `*at`, moving past it.
bool ParseFacts(const std::vector<std::string_view>& fields, size_t* at, FileFacts* facts) {
  *facts = {};
  if (*at >= fields.size()) return false;
  const std::string_view kind = fields[(*at)++];
  if (kind == "-") return true;
  if ((kind != "f" && kind != "d") || *at + 4 > fields.size()) return false;
  facts->exists = true;
  facts->directory = kind == "d";
  const bool read = ParseNumber(fields[*at], &facts->id.volume) && ParseNumber(fields[*at + 1], &facts->id.file) &&
                    ParseNumber(fields[*at + 2], &facts->size) && ParseNumber(fields[*at + 3], &facts->modified);
  *at += 4;
  // The change time follows where it was known (journals of version 1 never have it); what follows facts
  // otherwise is other facts ("f", "d", "-") or a word ("replaced"), never a number.
  if (read && *at < fields.size() && ParseNumber(fields[*at], &facts->changed)) ++*at;
  return read;
}

// Reads "<first>-<last>", a run of pairs of a batch of `count`: first below last, both below count.
bool ParseRange(std::string_view text, size_t count, size_t* first, size_t* last) {
  const size_t dash = text.find('-');
  return dash != std::string_view::npos && ParseNumber(text.substr(0, dash), first) &&
         ParseNumber(text.substr(dash + 1), last) && *first < *last && *last < count;
}

// Applies one record after the plan to `batch`; false for one that does not read.
bool ApplyRecord(const std::vector<std::string_view>& fields, JournaledBatch* batch) {
  const std::string_view kind = fields[0];
  if (kind == "end") {
    batch->ended = true;
    batch->shown = false;
    if (fields.size() > 1) ParseNumber(fields[1], &batch->end_done);
    if (fields.size() > 2) ParseNumber(fields[2], &batch->end_failed);
    return true;
  }
  if (kind == "shown" && fields.size() == 1) {
    batch->shown = true;
    for (JournaledPair& pair : batch->pairs) pair.untold = false;
    return true;
  }
  if (kind == "undone" && fields.size() == 2) {
    batch->undone_by.emplace_back(fields[1]);
    return true;
  }
  if (kind == "restarted" && fields.size() == 1) {
    ForgetRecords(batch);
    return true;
  }
  if (kind == "probe" && fields.size() == 2) {
    std::string path;
    if (!UnescapeName(fields[1], &path)) return false;
    batch->probes.push_back(std::move(path));
    return true;
  }
  if (kind == "unrecorded" && fields.size() == 2) {
    size_t from = 0;
    if (!ParseNumber(fields[1], &from)) return false;
    batch->unrecorded_from = std::min(batch->unrecorded_from, from);
    return true;
  }
  size_t index = 0;
  // A run of pairs that a compacted journal records at once: done as the plan says, or failed.
  size_t first = 0, last = 0;
  if ((kind == "did" || kind == "failed") && fields.size() == 2 &&
      ParseRange(fields[1], batch->pairs.size(), &first, &last)) {
    for (size_t i = first; i <= last; ++i) {
      JournaledPair& pair = batch->pairs[i];
      pair.state = kind == "did" ? JournaledPair::State::kDone : JournaledPair::State::kFailed;
      pair.has_after = false;
      pair.replaced = false;
      pair.untold = false;
    }
    return true;
  }
  if (fields.size() < 2 || !ParseNumber(fields[1], &index) || index >= batch->pairs.size()) return false;
  JournaledPair& pair = batch->pairs[index];
  if (kind == "failed") {
    pair.state = JournaledPair::State::kFailed;
    pair.reason.clear();
    pair.untold = fields.size() == 3;
    return fields.size() == 2 || (fields.size() == 3 && UnescapeName(fields[2], &pair.reason));
  }
  if (kind == "left" && (fields.size() == 2 || fields.size() == 3)) {
    pair.state = JournaledPair::State::kLeft;
    return fields.size() == 2 || UnescapeName(fields[2], &pair.left_at);
  }
  if (kind == "did") {
    pair.state = JournaledPair::State::kDone;
    size_t at = 2;
    if (at < fields.size() && fields[at] != "replaced") {
      if (!ParseFacts(fields, &at, &pair.after)) return false;
      pair.has_after = true;
    }
    pair.replaced = at < fields.size() && fields[at] == "replaced";
    return true;
  }
  if (kind == "step" && fields.size() == 4) {
    std::string path;
    if (!UnescapeName(fields[3], &path)) return false;
    if (fields[2] == "detour") pair.detours.push_back(std::move(path));
    if (fields[2] == "crossing") pair.crossing = true;
    if (fields[2] == "replacing") pair.replaced = true;
    return true;
  }
  return false;
}

}  // namespace

std::string EscapeName(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (NeedsEscape(byte)) {
      text += '%';
      text += kHex[byte >> 4];
      text += kHex[byte & 15];
    } else {
      text += c;
    }
  }
  return text;
}

bool UnescapeName(std::string_view text, std::string* name) {
  name->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '%') {
      if (i + 2 >= text.size()) return false;
      const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
      if (high < 0 || low < 0 || !NeedsEscape(static_cast<unsigned char>(high * 16 + low))) return false;
      *name += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (NeedsEscape(byte)) {
      return false;
    } else {
      *name += text[i];
    }
  }
  return true;
}

size_t JournaledBatch::CountDone() const {
  return size_t(std::count_if(pairs.begin(), pairs.end(),
                              [](const JournaledPair& pair) { return pair.state == JournaledPair::State::kDone; }));
}

size_t JournalTextEnd(std::string_view contents) {
  // No record holds a zero byte: zeros are room written ahead that a crash left, and whatever follows them was
  // never flushed. The text ends at the first, and at the last line end before it.
  contents = contents.substr(0, contents.find('\0'));
  const size_t last = contents.rfind('\n');
  return last == std::string_view::npos ? 0 : last + 1;
}

void ForgetRecords(JournaledBatch* batch) {
  for (JournaledPair& pair : batch->pairs) {
    pair.state = JournaledPair::State::kPlanned;
    pair.left_at.clear();
    pair.has_after = false;
    pair.untold = false;
  }
}

bool ParseJournal(std::string_view text, JournaledBatch* batch) { return ParseJournalText(text, false, batch); }

bool ParseJournalText(std::string_view text, bool header_only, JournaledBatch* batch) {
  *batch = {};
  text = text.substr(0, JournalTextEnd(text));
  bool versioned = false;
  size_t planned_count = 0;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!versioned) {
      if (line.substr(0, kVersionPrefix.size()) != kVersionPrefix ||
          !ParseNumber(line.substr(kVersionPrefix.size()), &batch->version) || batch->version < 1 ||
          batch->version > kVersion) {
        return false;
      }
      versioned = true;
      continue;
    }
    const std::vector<std::string_view> fields = Fields(line);
    const std::string_view kind = fields[0];
    if (header_only && (kind == "pair" || kind == "planned")) return true;
    // A version 2 journal with the number of its pairs: the plan follows, and records only after its first part.
    if (header_only && batch->counted && kind != "pair" && kind != "planned") {
      if (kind == "unrecorded") ApplyRecord(fields, batch);
      return true;
    }
    // After the header: the plan's pairs, in parts, between the records of the pairs already planned.
    if ((batch->planned || !batch->pairs.empty() || (batch->counted && (kind == "unrecorded" || kind == "probe"))) &&
        kind != "pair" && kind != "planned") {
      if (!ApplyRecord(fields, batch)) return false;
      continue;
    }
    std::string value;
    const bool one_value = fields.size() == 2 && UnescapeName(fields[1], &value);
    if (kind == "batch" && one_value) {
      if (value == "rename")
        batch->kind = BatchKind::kRename;
      else if (value == "copy")
        batch->kind = BatchKind::kCopy;
      else if (value == "undo")
        batch->kind = BatchKind::kUndo;
      else
        return false;
    } else if (kind == "time" && line.size() > 5) {
      batch->time = line.substr(5);
    } else if (kind == "order" && batch->version >= 2 && fields.size() == 2) {
      if (!ParseNumber(fields[1], &batch->order)) return false;
    } else if (kind == "utc" && batch->version >= 2 && fields.size() == 2) {
      if (!ParseNumber(fields[1], &batch->utc)) return false;
    } else if (kind == "pairs" && batch->version >= 2 && fields.size() == 2 && batch->pairs.empty()) {
      if (!ParseNumber(fields[1], &batch->pair_count)) return false;
      batch->counted = true;
    } else if (kind == "source" && one_value) {
      batch->source = std::move(value);
    } else if (kind == "target" && one_value) {
      batch->target = std::move(value);
    } else if (kind == "tag" && one_value) {
      batch->tag = std::move(value);
    } else if (kind == "undoes" && one_value) {
      batch->undoes = std::move(value);
    } else if (kind == "boot" && one_value) {
      batch->boot = std::move(value);
    } else if (kind == "codepage" && fields.size() == 2) {
      if (!ParseNumber(fields[1], &batch->code_page)) return false;
    } else if (kind == "identities" && one_value) {
      batch->keeps_identities = value == "kept";
    } else if (kind == "pair" && fields.size() >= 4 && (!batch->counted || batch->pairs.size() < batch->pair_count)) {
      JournaledPair pair;
      size_t at = 3;
      if (!UnescapeName(fields[1], &pair.old_name) || !UnescapeName(fields[2], &pair.new_name) ||
          !ParseFacts(fields, &at, &pair.before) ||
          (at < fields.size() && !ParseFacts(fields, &at, &pair.target_before)) || at != fields.size()) {
        return false;
      }
      batch->pairs.push_back(std::move(pair));
    } else if (kind == "planned" && fields.size() == 2 && ParseNumber(fields[1], &planned_count)) {
      if (planned_count != batch->pairs.size() || (batch->counted && planned_count != batch->pair_count)) return false;
      batch->planned = true;
    } else {
      return false;
    }
  }
  // Pairs from an `unrecorded` one on ran without records: the journal tells nothing of them.
  if (batch->pairs.size() > batch->unrecorded_from) {
    batch->pairs.resize(batch->unrecorded_from);
    batch->planned = false;
  }
  return versioned;
}

std::string CompactJournalText(std::string_view text) {
  text = text.substr(0, JournalTextEnd(text));
  // What each pair came to, as the records say: the last record of a pair counts, and "restarted" forgets those
  // before it, as ParseJournalText reads them.
  enum : unsigned char { kPlanned, kDone, kFailed, kKept };
  std::vector<unsigned char> states;
  std::unordered_map<size_t, std::string_view> kept;  // a did record with facts or "replaced", a left record
  // The header and the plan go into the compact text as they come (every header line comes before the first pair);
  // the rest is added after them.
  std::string compact, planned, tail;
  compact.reserve(text.size());
  std::string_view end;
  size_t unrecorded = SIZE_MAX;
  bool versioned = false, in_plan = false;
  bool shown = false;  // a `shown` record follows the last end record
  for (size_t start = 0; start < text.size();) {
    const size_t stop = text.find('\n', start);
    const std::string_view line = text.substr(start, stop + 1 - start);  // with its line end
    start = stop + 1;
    const std::string_view kind = line.substr(0, std::min(line.find(' '), line.size() - 1));
    if (!versioned) {
      unsigned version = 0;
      if (line.substr(0, kVersionPrefix.size()) != kVersionPrefix ||
          !ParseNumber(line.substr(kVersionPrefix.size(), line.size() - 1 - kVersionPrefix.size()), &version) ||
          version < 1 || version > kVersion) {
        return {};
      }
      versioned = true;
      compact += line;
      continue;
    }
    if (kind == "pair") {
      in_plan = true;
      compact += line;
      states.push_back(kPlanned);
      continue;
    }
    if (kind == "planned") {
      planned = line;
      continue;
    }
    if (!in_plan && kind != "unrecorded" && kind != "end" && kind != "undone" && kind != "probe" &&
        kind != "shown") {  // the header
      compact += line;
      continue;
    }
    const std::vector<std::string_view> fields = Fields(line.substr(0, line.size() - 1));
    size_t index = 0, first = 0, last = 0;
    if (kind == "step") continue;  // what a step was about to do: the pair's own record says what came of it
    // A test of a folder's letter case: only recovery acts on it, and a journal that ended is not recovered (its
    // file was removed, and its folder flushed, before the end was written).
    if (kind == "probe") continue;
    if (kind == "restarted" && fields.size() == 1) {
      std::fill(states.begin(), states.end(), kPlanned);
      kept.clear();
    } else if (kind == "unrecorded" && fields.size() == 2 && ParseNumber(fields[1], &index)) {
      unrecorded = std::min(unrecorded, index);
    } else if (kind == "end") {
      end = line;
      shown = false;
    } else if (kind == "shown" && fields.size() == 1) {
      // The failures told so far need their reasons no longer: each becomes a plain failed pair.
      for (auto at = kept.begin(); at != kept.end();) {
        if (at->second.substr(0, 7) == "failed ") {
          states[at->first] = kFailed;
          at = kept.erase(at);
        } else {
          ++at;
        }
      }
      shown = true;
    } else if (kind == "undone" && fields.size() == 2) {
      tail += line;
    } else if ((kind == "did" || kind == "failed") && fields.size() == 2 &&
               ParseRange(fields[1], states.size(), &first, &last)) {
      for (size_t i = first; i <= last; ++i) {
        states[i] = kind == "did" ? kDone : kFailed;
        kept.erase(i);
      }
    } else if ((kind == "did" || kind == "failed" || kind == "left") && fields.size() >= 2 &&
               ParseNumber(fields[1], &index) && index < states.size()) {
      const bool plain = fields.size() == 2 && kind != "left";
      states[index] = !plain ? kKept : kind == "did" ? kDone : kFailed;
      if (plain) {
        if (!kept.empty()) kept.erase(index);
      } else {
        kept[index] = line;
      }
    } else {
      return {};  // a record this program does not write: the journal stays as it is
    }
  }
  if (end.empty()) return {};  // only a batch that ended: one that runs, or died, goes on in its journal
  compact += planned;
  for (size_t i = 0; i < states.size();) {
    size_t j = i + 1;
    if (states[i] == kKept) {
      compact += kept[i];
    } else if (states[i] != kPlanned) {
      while (j < states.size() && states[j] == states[i]) ++j;
      compact += states[i] == kDone ? "did " : "failed ";
      AppendNumber(compact, uint64_t{i});
      if (j - i > 1) {
        compact += '-';
        AppendNumber(compact, uint64_t{j - 1});
      }
      compact += '\n';
    }
    i = j;
  }
  if (unrecorded != SIZE_MAX) {
    compact += "unrecorded ";
    AppendNumber(compact, uint64_t{unrecorded});
    compact += '\n';
  }
  compact += end;
  if (shown) compact += "shown\n";
  compact += tail;
  if (compact.size() >= text.size()) return {};  // compact already
  return compact;
}

bool SameFile(const FileFacts& then, const FileFacts& now, bool keeps_identities) {
  if (!then.exists || !now.exists || then.directory != now.directory) return false;
  if (then.directory) return then.id == now.id;
  if (then.size != now.size) return false;
  if (keeps_identities) return then.id == now.id && then.modified == now.modified;
  // FAT keeps modification times in steps of two seconds: a copy may land up to two seconds from its source.
  const int64_t apart = then.modified > now.modified ? then.modified - now.modified : now.modified - then.modified;
  return apart <= 2 * kModifiedPerSecond;
}

namespace {

// The batch's tag: six random letters and digits and a dash, so that the temporary names of two batches differ.
std::string DrawTag() {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string tag;
  uint64_t bits = random();
  for (int i = 0; i < 6; ++i, bits /= 36) tag += kDigits[bits % 36];
  return tag + "-";
}

}  // namespace

bool JournalWriter::Begin(JournalStore& store, std::string_view stem, JournaledBatch& batch, bool whole,
                          std::string* reason) {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::string problem;
  if (!store.DrawNumber(&batch.order, &problem)) {
    if (reason) *reason = problem;
    return false;
  }
  file_ = store.Create(stem, reason);
  if (!file_) return false;
  batch.name = file_->name();
  batch.version = kVersion;
  batch.tag = DrawTag();
  record_room_ = batch.kind == BatchKind::kCopy ? 96 : 32;  // a copy's record gives what its copy holds
  std::string text(kVersionPrefix);
  text += std::to_string(kVersion);
  text += "\nbatch ";
  text += batch.kind == BatchKind::kRename ? "rename" : batch.kind == BatchKind::kCopy ? "copy" : "undo";
  text += "\norder ";
  text += std::to_string(batch.order);
  text += "\ntime ";
  text += batch.time;
  text += "\nutc ";
  text += std::to_string(batch.utc);
  text += "\nsource ";
  text += EscapeName(batch.source);
  if (!batch.target.empty()) {
    text += "\ntarget ";
    text += EscapeName(batch.target);
  }
  text += "\ncodepage ";
  text += std::to_string(batch.code_page);
  text += batch.keeps_identities ? "\nidentities kept" : "\nidentities lost";
  text += "\ntag ";
  text += EscapeName(batch.tag);
  if (!batch.undoes.empty()) {
    text += "\nundoes ";
    text += EscapeName(batch.undoes);
  }
  if (!batch.boot.empty()) {
    text += "\nboot ";
    text += EscapeName(batch.boot);
  }
  text += "\npairs ";
  text += std::to_string(batch.pairs.size());
  text += '\n';
  if (whole) {
    text += PlanText(batch, 0, batch.pairs.size(), true);
    planned_ = batch.pairs.size();
  }
  // A plan that comes in parts is flushed with its first part: each flush also commits the file system's own
  // journal, which holds the batch's renames up while it runs.
  if (!Write(text, whole)) {
    if (reason) *reason = error_;
    file_.reset();
    store.Remove(batch.name);
    return false;
  }
  return true;
}

std::string JournalWriter::PlanText(const JournaledBatch& batch, size_t from, size_t to, bool whole) const {
  std::string text;
  for (size_t i = from; i < to; ++i) {
    const JournaledPair& pair = batch.pairs[i];
    text += "pair ";
    text += EscapeName(pair.old_name);
    text += ' ';
    text += EscapeName(pair.new_name);
    text += ' ';
    AppendFacts(text, pair.before);
    if (batch.kind == BatchKind::kCopy || (batch.kind == BatchKind::kUndo && !batch.target.empty())) {
      text += ' ';
      AppendFacts(text, pair.target_before);
    }
    text += '\n';
  }
  if (whole) {
    text += "planned ";
    text += std::to_string(batch.pairs.size());
    text += '\n';
  }
  return text;
}

void JournalWriter::Reserve(size_t pairs) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // A pair's line of the plan and its record, names of a few dozen bytes: the room is an estimate, and a journal
  // that outgrows it asks for more.
  if (file_) room_ = file_->Reserve(4096 + pairs * 128);
}

bool JournalWriter::AddPlan(const JournaledBatch& batch, size_t from, size_t to, bool whole) {
  const std::string text = PlanText(batch, from, to, whole);  // the planner's own pairs: no lock needed
  JournalFile* file = nullptr;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!file_ || unrecorded_from_ != SIZE_MAX) return false;
    // The part, the records of its pairs and of every pair planned before it, and the last records: on the disk
    // before the part goes in, so that a full disk never leaves a planned pair without room for its end.
    const size_t needed = text.size() + (to - from) * record_room_ + kept_ + kSlack;
    if (room_ != SIZE_MAX && room_ < needed) room_ = file_->Reserve(needed + (to - from) * 128);
    if (room_ < needed) {
      if (error_.empty()) error_ = "no room left on the disk";
      Unrecorded(from);
      return false;
    }
    if (!Write(text, false)) {
      Unrecorded(from);  // the part is not there: the room it would have taken is the records'
      return false;
    }
    kept_ += (to - from) * record_room_;
    planned_ = to;
    file = file_.get();
  }
  // Flushed without the lock: the pairs planned before go on meanwhile, their records into the room. None of the
  // part's pairs is touched before this returns.
  std::string problem;
  const bool flushed = file->Flush(&problem);
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!flushed) {
    if (error_.empty()) error_ = problem;
    Unrecorded(from);  // its pairs are in the text, and go with this record
    return false;
  }
  unflushed_ -= std::min(unflushed_, text.size());
  return true;
}

void JournalWriter::Continue(std::unique_ptr<JournalFile> file, std::string_view contents) {
  const std::lock_guard<std::mutex> lock(mutex_);
  file_ = std::move(file);
  error_.clear();
  room_ = SIZE_MAX;
  kept_ = 0;
  planned_ = SIZE_MAX;  // the plan is the journal's
  unrecorded_from_ = SIZE_MAX;
  pair_records_ = 0;
  ended_ = false;
  if (file_) file_->Cut(JournalTextEnd(contents), &error_);
}

size_t JournalWriter::UnrecordedFrom() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return unrecorded_from_;
}

const std::string& JournalWriter::name() const {
  static const std::string kNone;
  return file_ ? file_->name() : kNone;
}

bool JournalWriter::Write(std::string_view bytes, bool flush) {
  if (!file_) return false;
  std::string problem;
  if (!file_->Append(bytes, &problem)) {  // a record that failed is not there at all
    if (error_.empty()) error_ = problem;
    return false;
  }
  room_ = room_ == SIZE_MAX ? room_ : room_ - std::min(room_, bytes.size());
  unflushed_ += bytes.size();
  if (flush || unflushed_ >= kBytesPerFlush) {
    if (!file_->Flush(&problem)) {
      if (error_.empty()) error_ = problem;
      return false;
    }
    unflushed_ = 0;
  }
  return true;
}

void JournalWriter::Unrecorded(size_t from) {
  if (unrecorded_from_ != SIZE_MAX) return;
  unrecorded_from_ = from;
  std::string line = "unrecorded ";
  AppendNumber(line, uint64_t{from});
  line += '\n';
  Write(line, true);  // into the room kept for it
}

void JournalWriter::Record(std::string_view line, size_t pair) {
  if (pair != SIZE_MAX && (pair >= unrecorded_from_ || pair >= planned_)) return;  // of a pair the plan lacks
  kept_ -= std::min(kept_, record_room_);
  ++pair_records_;
  if (!Write(line, false) && pair != SIZE_MAX) Unrecorded(pair);
}

void JournalWriter::Current(size_t pair) {
  const std::lock_guard<std::mutex> lock(mutex_);
  current_ = pair;
  stepped_ = replacing_ = false;
}

void JournalWriter::Did(size_t pair, const FileFacts* after, bool replaced) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return;
  std::string line = "did ";
  AppendNumber(line, uint64_t{pair});
  if (after) {
    line += ' ';
    AppendFacts(line, *after);
  }
  if (replaced) line += " replaced";
  line += '\n';
  Record(line, pair);
  recorded_done_ += pair < unrecorded_from_ && pair < planned_;
}

void JournalWriter::Failed(size_t pair, std::string_view reason) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return;
  std::string line = "failed ";
  AppendNumber(line, uint64_t{pair});
  if (!reason.empty()) {
    line += ' ';
    line += EscapeName(reason);
  }
  line += '\n';
  Record(line, pair);
  recorded_failed_ += pair < unrecorded_from_ && pair < planned_;
}

void JournalWriter::Left(size_t pair, const std::string& path) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return;
  std::string line = "left ";
  AppendNumber(line, uint64_t{pair});
  if (!path.empty()) {
    line += ' ';
    line += EscapeName(path);
  }
  line += '\n';
  Record(line, pair);
}

void JournalWriter::Restarted() {
  const std::lock_guard<std::mutex> lock(mutex_);
  Write("restarted\n", true);
}

void JournalWriter::Taking(Step step, const std::string& path) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (step == Step::kProbe) {
    // Of the batch, not of a pair, and on the disk before the file is made. Where it cannot be written, the probe
    // goes on unrecorded: a start that finds its file names it instead of removing it.
    if (file_) Write("probe " + EscapeName(path) + "\n", true);
    return;
  }
  stepped_ = true;
  replacing_ = replacing_ || step == Step::kReplacing;
  if (!file_) return;
  std::string line = "step ";
  AppendNumber(line, uint64_t{current_});
  line += step == Step::kDetour ? " detour " : step == Step::kCrossing ? " crossing " : " replacing ";
  line += EscapeName(path);
  line += '\n';
  // With the system before the step is taken: a kill in it leaves the name on record. A step's record takes
  // no room of its own from the pair's: the pair's end may then not fit, and the pairs from it on are unrecorded.
  if (current_ >= unrecorded_from_ || current_ >= planned_) return;
  ++pair_records_;
  if (!Write(line, false)) Unrecorded(current_);
}

bool JournalWriter::End(size_t done, size_t failed, std::string* reason) {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::string line = "end ";
  AppendNumber(line, uint64_t{done});
  line += ' ';
  AppendNumber(line, uint64_t{failed});
  line += '\n';
  const bool written = Write(line, true);
  if (!written && reason) *reason = error_.empty() ? std::string("?") : error_;
  ended_ = written;
  return written;
}

void JournalWriter::Close() {
  const std::lock_guard<std::mutex> lock(mutex_);
  // A run of two pairs is the least that a range shortens.
  if (file_ && ended_ && pair_records_ > 1) {
    std::string text, ignored;
    if (file_->ReadBack(&text)) {
      const std::string compact = CompactJournalText(text);
      text = std::string();  // the long form's memory goes before the compact one is written
      if (!compact.empty()) file_->Replace(compact, &ignored);
    }
  }
  file_.reset();
}

bool JournalWriter::Shown() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return file_ && Write("shown\n", true);
}

bool JournalWriter::Undone(const std::string& by, std::string* reason) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const bool written = Write("undone " + EscapeName(by) + "\n", true);
  if (!written && reason) *reason = error_;
  return written;
}

void JournalWriter::Discard(JournalStore& store) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return;
  const std::string name = file_->name();
  file_.reset();  // the lock is let go first: the store removes only a journal that nobody holds
  store.Remove(name);
}

std::string JournalTime(const LocalDateTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

std::string JournalStem(JournalStore& store, const LocalDateTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  // Batches within one second keep their order: each takes the next number of that second.
  size_t number = 0;
  for (const std::string& name : store.List()) number += name.compare(0, 15, text) == 0;
  std::snprintf(text + 15, sizeof text - 15, ".%03zu", number);
  return text;
}

bool StartedAfter(const JournaledBatch& a, const JournaledBatch& b) {
  // Every numbered journal is newer than any of version 1: the program that numbers them came after.
  if ((a.order != 0) != (b.order != 0)) return a.order != 0;
  if (a.order != b.order) return a.order > b.order;
  return a.name > b.name;
}

std::vector<JournaledBatch> ReadJournals(JournalStore& store) {
  // The header, and the records at the end: enough to tell whether a batch ended and was undone.
  constexpr size_t kHead = 64 * 1024, kTail = 4 * 1024;
  std::vector<std::string> names = store.List();
  std::vector<JournaledBatch> batches;
  std::string head, tail;
  for (const std::string& name : names) {
    JournaledBatch batch;
    uint64_t bytes = 0;
    if (!store.ReadEnds(name, kHead, kTail, &head, &tail, &bytes)) continue;
    if (head.size() < kHead) {  // the whole journal
      if (!ParseJournal(head, &batch)) continue;
    } else {
      if (!ParseJournalText(head, true, &batch)) continue;
      tail.resize(JournalTextEnd(tail));
      const size_t first = tail.find('\n');  // the first line is cut at the front
      for (size_t start = first + 1; first != std::string::npos && start < tail.size();) {
        const size_t end = tail.find('\n', start);
        if (end == std::string::npos) break;
        const std::vector<std::string_view> fields = Fields(std::string_view(tail).substr(start, end - start));
        if (fields[0] == "end" || fields[0] == "undone" || fields[0] == "unrecorded" || fields[0] == "shown") {
          ApplyRecord(fields, &batch);
        }
        start = end + 1;
      }
    }
    batch.name = name;
    batch.bytes = bytes;
    batches.push_back(std::move(batch));
  }
  std::sort(batches.begin(), batches.end(), StartedAfter);
  return batches;
}

void PruneJournals(JournalStore& store, const LocalDateTime& now, int64_t now_utc, size_t keep, int days,
                   uint64_t bytes) {
  const int64_t today = SecondsOf(now) / 86400;
  const std::vector<JournaledBatch> batches = ReadJournals(store);
  // What recovery or an undo cut short still needs: never removed, and counted against the size first.
  std::unordered_set<std::string> needed;
  for (const JournaledBatch& batch : batches) {
    if (batch.ended && batch.kind != BatchKind::kUndo) continue;
    needed.insert(batch.name);
    if (batch.kind == BatchKind::kUndo) needed.insert(batch.undoes);
  }
  uint64_t total = 0;
  for (const JournaledBatch& batch : batches) total += batch.bytes;
  std::vector<const JournaledBatch*> kept_batches;  // newest first
  size_t kept = 0;
  for (const JournaledBatch& batch : batches) {
    if (needed.count(batch.name)) continue;
    bool young = false;
    if (batch.utc != 0) {
      young = now_utc - batch.utc < int64_t(days) * 86400;
    } else {  // version 1: its local date
      LocalDateTime then;
      const bool dated = std::sscanf(batch.time.c_str(), "%d-%d-%d", &then.year, &then.month, &then.day) == 3;
      young = dated && today - SecondsOf(then) / 86400 < days;
    }
    if (young && kept < keep) {
      ++kept;
      kept_batches.push_back(&batch);
      continue;
    }
    if (store.Remove(batch.name)) total -= std::min(total, batch.bytes);
  }
  // Then by size, oldest first; the newest batch stays whatever its size, so that it can always be undone.
  while (total > bytes && kept_batches.size() > 1) {
    const JournaledBatch& oldest = *kept_batches.back();
    kept_batches.pop_back();
    if (store.Remove(oldest.name)) total -= std::min(total, oldest.bytes);
  }
}

}  // namespace qm
