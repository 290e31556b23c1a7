#include "rename/journal.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <mutex>

#include "platform/clock.h"

namespace qm {
namespace {

constexpr std::string_view kVersionLine = "quindrel-morvask journal 1";
// A group of records is handed to the system once it holds this many bytes; flushed to disk once this many
// groups went since the last flush.
constexpr size_t kGroupBytes = 64 * 1024;
constexpr size_t kGroupsPerFlush = 16;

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

// Applies one record after the plan to `batch`; false for one that does not read.
bool ApplyRecord(const std::vector<std::string_view>& fields, JournaledBatch* batch) {
  const std::string_view kind = fields[0];
  if (kind == "end") {
    batch->ended = true;
    if (fields.size() > 1) ParseNumber(fields[1], &batch->end_done);
    return true;
  }
  if (kind == "undone" && fields.size() == 2) {
    batch->undone_by.emplace_back(fields[1]);
    return true;
  }
  size_t index = 0;
  if (fields.size() < 2 || !ParseNumber(fields[1], &index) || index >= batch->pairs.size()) return false;
  JournaledPair& pair = batch->pairs[index];
  if (kind == "failed") {
    pair.state = JournaledPair::State::kFailed;
    return true;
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

bool ParseJournal(std::string_view text, JournaledBatch* batch) { return ParseJournalText(text, false, batch); }

bool ParseJournalText(std::string_view text, bool header_only, JournaledBatch* batch) {
  *batch = {};
  // No record holds a zero byte: zeros are room reserved ahead that a crash left, and whatever follows them was
  // never flushed. The journal ends at the first.
  text = text.substr(0, text.find('\0'));
  bool versioned = false;
  size_t planned_count = 0;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) break;  // cut short by a crash
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!versioned) {
      if (line != kVersionLine) return false;
      versioned = true;
      continue;
    }
    const std::vector<std::string_view> fields = Fields(line);
    const std::string_view kind = fields[0];
    if (header_only && (kind == "pair" || kind == "planned")) return true;
    // After the header: the plan's pairs, in parts, between the records of the pairs already planned.
    if ((batch->planned || !batch->pairs.empty()) && kind != "pair" && kind != "planned") {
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
    } else if (kind == "source" && one_value) {
      batch->source = std::move(value);
    } else if (kind == "target" && one_value) {
      batch->target = std::move(value);
    } else if (kind == "tag" && one_value) {
      batch->tag = std::move(value);
    } else if (kind == "undoes" && one_value) {
      batch->undoes = std::move(value);
    } else if (kind == "codepage" && fields.size() == 2) {
      if (!ParseNumber(fields[1], &batch->code_page)) return false;
    } else if (kind == "identities" && one_value) {
      batch->keeps_identities = value == "kept";
    } else if (kind == "pair" && fields.size() >= 4) {
      JournaledPair pair;
      size_t at = 3;
      if (!UnescapeName(fields[1], &pair.old_name) || !UnescapeName(fields[2], &pair.new_name) ||
          !ParseFacts(fields, &at, &pair.before) ||
          (at < fields.size() && !ParseFacts(fields, &at, &pair.target_before)) || at != fields.size()) {
        return false;
      }
      batch->pairs.push_back(std::move(pair));
    } else if (kind == "planned" && fields.size() == 2 && ParseNumber(fields[1], &planned_count)) {
      if (planned_count != batch->pairs.size()) return false;
      batch->planned = true;
    } else {
      return false;
    }
  }
  return versioned;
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

bool JournalWriter::Begin(JournalStore& store, std::string_view stem, JournaledBatch& batch, bool whole,
                          std::string* reason) {
  const std::lock_guard<std::mutex> lock(mutex_);
  file_ = store.Create(stem, reason);
  if (!file_) return false;
  batch.name = file_->name();
  // The temporary names of the batch carry the random part of the journal's name: "<time>-<pid>-<random>.journal".
  const size_t dash = batch.name.rfind('-'), dot = batch.name.rfind('.');
  batch.tag = batch.name.substr(dash + 1, dot - dash - 1) + "-";
  std::string& text = buffer_;
  text += kVersionLine;
  text += "\nbatch ";
  text += batch.kind == BatchKind::kRename ? "rename" : batch.kind == BatchKind::kCopy ? "copy" : "undo";
  text += "\ntime ";
  text += batch.time;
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
  text += '\n';
  if (whole) AddPairs(batch, 0, batch.pairs.size(), true);
  // A plan that comes in parts is flushed with its first part: each flush also commits the file system's own
  // journal, which holds the batch's renames up while it runs.
  if (!Write(whole)) {
    if (reason) *reason = error_;
    file_.reset();
    store.Remove(batch.name);
    return false;
  }
  return true;
}

void JournalWriter::AddPairs(const JournaledBatch& batch, size_t from, size_t to, bool whole) {
  std::string& text = buffer_;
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
}

void JournalWriter::Reserve(size_t pairs) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // A pair's line of the plan and its record, names of a few dozen bytes: the room is an estimate, and a journal
  // that outgrows it only flushes more slowly.
  if (file_) file_->Reserve(4096 + pairs * 128);
}

bool JournalWriter::AddPlan(const JournaledBatch& batch, size_t from, size_t to, bool whole) {
  const std::lock_guard<std::mutex> lock(mutex_);
  AddPairs(batch, from, to, whole);
  return Write(true);
}

void JournalWriter::Continue(std::unique_ptr<JournalFile> file) {
  const std::lock_guard<std::mutex> lock(mutex_);
  file_ = std::move(file);
  buffer_.clear();
  error_.clear();
}

const std::string& JournalWriter::name() const {
  static const std::string kNone;
  return file_ ? file_->name() : kNone;
}

void JournalWriter::Record(std::string_view line, bool at_once) {
  buffer_ += line;
  buffer_ += '\n';
  if (at_once || buffer_.size() >= kGroupBytes) Write(++unflushed_ >= kGroupsPerFlush);
}

bool JournalWriter::Write(bool flush) {
  if (!file_) return false;
  if (error_.empty() && !buffer_.empty()) file_->Append(buffer_, &error_);
  buffer_.clear();
  if (flush && error_.empty()) {
    file_->Flush(&error_);
    unflushed_ = 0;
  }
  return error_.empty();
}

void JournalWriter::Current(size_t pair) {
  const std::lock_guard<std::mutex> lock(mutex_);
  current_ = pair;
  stepped_ = replacing_ = false;
}

void JournalWriter::Did(size_t pair, const FileFacts* after, bool replaced) {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::string line = "did ";
  AppendNumber(line, uint64_t{pair});
  if (after) {
    line += ' ';
    AppendFacts(line, *after);
  }
  if (replaced) line += " replaced";
  Record(line, each_pair_);
}

void JournalWriter::Failed(size_t pair) {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::string line = "failed ";
  AppendNumber(line, uint64_t{pair});
  Record(line, each_pair_);
}

void JournalWriter::Left(size_t pair, const std::string& path) {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::string line = "left ";
  AppendNumber(line, uint64_t{pair});
  if (!path.empty()) {
    line += ' ';
    line += EscapeName(path);
  }
  Record(line, true);
}

void JournalWriter::Taking(Step step, const std::string& path) {
  const std::lock_guard<std::mutex> lock(mutex_);
  stepped_ = true;
  replacing_ = replacing_ || step == Step::kReplacing;
  std::string line = "step ";
  AppendNumber(line, uint64_t{current_});
  line += step == Step::kDetour ? " detour " : step == Step::kCrossing ? " crossing " : " replacing ";
  line += EscapeName(path);
  Record(line, true);  // with the system before the step is taken: a crash in it leaves the name on record
}

bool JournalWriter::End(size_t done, size_t failed, std::string* reason) {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::string line = "end ";
  AppendNumber(line, uint64_t{done});
  line += ' ';
  AppendNumber(line, uint64_t{failed});
  buffer_ += line;
  buffer_ += '\n';
  const bool written = Write(true);
  if (!written && reason) *reason = error_.empty() ? std::string("?") : error_;
  return written;
}

bool JournalWriter::Undone(const std::string& by, std::string* reason) {
  const std::lock_guard<std::mutex> lock(mutex_);
  buffer_ += "undone ";
  buffer_ += EscapeName(by);
  buffer_ += '\n';
  const bool written = Write(true);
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

std::vector<JournaledBatch> ReadJournals(JournalStore& store) {
  // The header, and the records at the end: enough to tell whether a batch ended and was undone.
  constexpr size_t kHead = 64 * 1024, kTail = 4 * 1024;
  std::vector<std::string> names = store.List();
  std::sort(names.begin(), names.end(), std::greater<>());
  std::vector<JournaledBatch> batches;
  std::string head, tail;
  for (const std::string& name : names) {
    JournaledBatch batch;
    if (!store.ReadEnds(name, kHead, kTail, &head, &tail)) continue;
    if (head.size() < kHead) {  // the whole journal
      if (!ParseJournal(head, &batch)) continue;
    } else {
      if (!ParseJournalText(head, true, &batch)) continue;
      const size_t first = tail.find('\n');  // the first line is cut at the front
      for (size_t start = first + 1; first != std::string::npos && start < tail.size();) {
        const size_t end = tail.find('\n', start);
        if (end == std::string::npos) break;
        const std::vector<std::string_view> fields = Fields(std::string_view(tail).substr(start, end - start));
        if (fields[0] == "end" || fields[0] == "undone") ApplyRecord(fields, &batch);
        start = end + 1;
      }
    }
    batch.name = name;
    batches.push_back(std::move(batch));
  }
  return batches;
}

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysOf(int year, int month, int day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t of_era = year - era * 400;
  const int64_t of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
  return era * 146097 + of_cycle - 719468;
}

}  // namespace

void PruneJournals(JournalStore& store, const LocalDateTime& now, size_t keep, int days) {
  const int64_t today = DaysOf(now.year, now.month, now.day);
  size_t kept = 0;
  for (const JournaledBatch& batch : ReadJournals(store)) {
    if (!batch.ended) continue;  // a batch that a crash cut short waits for its recovery
    int year = 0, month = 0, day = 0;
    const bool dated = std::sscanf(batch.time.c_str(), "%d-%d-%d", &year, &month, &day) == 3;
    const bool young = dated && today - DaysOf(year, month, day) < days;
    if (young && kept < keep) {
      ++kept;
      continue;
    }
    store.Remove(batch.name);
  }
}

}  // namespace qm
