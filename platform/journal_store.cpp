#include <random>

#include "platform/journal_store.h"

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

}  // namespace qm
