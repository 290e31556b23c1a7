#include "platform/journal_store.h"

#include <charconv>
#include <random>
#include <utility>

namespace qm {

std::string NewJournalName(std::string_view stem, unsigned long process) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string name(stem);
  name += '-';
  name += std::to_string(process);
  name += '-';
  uint64_t bits = random();
  for (int i = 0; i < 6; ++i, bits /= 36) name += kDigits[bits % 36];
  name += ".journal";
  return name;
}

std::vector<std::string> JournalStoreNotes::TakeSetAside() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(set_aside_, {});
}

std::string JournalStoreNotes::RefusedFolder() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return refused_;
}

void JournalStoreNotes::NoteSetAside(std::string path) {
  const std::lock_guard<std::mutex> lock(mutex_);
  set_aside_.push_back(std::move(path));
}

std::string JournalStoreNotes::SetAsideName(const std::string& name, int number) {
  std::string aside = name + ".set-aside";
  if (number > 1) {
    aside += '-';
    aside += std::to_string(number);
  }
  return aside;
}

bool IsJournalName(std::string_view name) {
  constexpr std::string_view kEnd = ".journal";
  constexpr size_t kRandom = 6, kLongestStem = 64, kLongestProcess = 20;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  if (name.size() <= kEnd.size() + kRandom || name.substr(name.size() - kEnd.size()) != kEnd) return false;
  name.remove_suffix(kEnd.size());
  for (size_t i = name.size() - kRandom; i < name.size(); ++i) {
    if (!digit(name[i]) && !lower(name[i])) return false;
  }
  name.remove_suffix(kRandom);
  if (name.empty() || name.back() != '-') return false;
  name.remove_suffix(1);
  size_t process = 0;
  while (process < name.size() && digit(name[name.size() - 1 - process])) ++process;
  if (process == 0 || process > kLongestProcess || process == name.size()) return false;
  name.remove_suffix(process);
  if (name.back() != '-') return false;
  name.remove_suffix(1);
  if (name.empty() || name.size() > kLongestStem || name[0] == '.' || name[0] == '-') return false;
  for (const char c : name) {
    if (!digit(c) && !lower(c) && !upper(c) && c != '.' && c != '-') return false;
  }
  return true;
}

uint64_t JournalSizeLimit(std::string_view head) {
  // A pair's line holds its two names and what they held; its records a few paths beside them. Names of a few
  // kilobytes, escaped, still fit; a journal far larger than its plan is no journal this program wrote.
  constexpr uint64_t kHeaderRoom = 1 << 20, kRoomPerPair = 64 << 10;
  // A journal that does not say how many pairs it has (one written before the count was kept): a cap that a
  // batch of a million pairs stays under.
  constexpr uint64_t kWithoutCount = uint64_t{256} << 20;
  for (size_t start = 0; start < head.size();) {
    const size_t end = head.find('\n', start);
    if (end == std::string_view::npos) break;
    const std::string_view line = head.substr(start, end - start);
    start = end + 1;
    if (line.substr(0, 5) == "pair " || line.substr(0, 8) == "planned ") break;  // the plan: the header is over
    if (line.substr(0, 6) != "pairs ") continue;
    uint64_t pairs = 0;
    const std::string_view count = line.substr(6);
    const auto [at, error] = std::from_chars(count.data(), count.data() + count.size(), pairs);
    if (error != std::errc() || at != count.data() + count.size() || count.empty()) break;
    // No list of names holds billions of lines: a count beyond that is damage, held to the fixed cap.
    if (pairs > (uint64_t{1} << 32)) break;
    return kHeaderRoom + pairs * kRoomPerPair;
  }
  return kWithoutCount;
}

}  // namespace qm
