// The search pattern matcher and listing order on any bytes, under each character rule (UTF-8 sequences, and the
// lead and trail bytes of code page 936): "*.*" and "*" match everything, a pattern without wildcards matches its
// own name whatever the case of ASCII letters, "*" followed by a tail of the name (from a character boundary)
// matches it, and the listing order is a strict weak order.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/name_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string pattern = input.substr(0, split);
  const std::string name = split == std::string::npos ? input : input.substr(split + 1);
  const qm::PathRules utf8{'/', nullptr};
  const qm::PathRules gbk{'\\', [](unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }};

  for (const qm::PathRules& rules : {utf8, gbk}) {
    const auto match = [&](std::string_view p, std::string_view n) { return qm::MatchNamePattern(p, n, rules); };
    (void)match(pattern, name);  // any pattern against any name: no crash, no hang
    if (!match("*.*", name) || !match("*", name)) std::abort();
    if (name.find_first_of("*?") != std::string::npos) continue;
    const std::string upper = qm::Folded(name, rules);
    if (!match(name, upper) || !match(upper, name)) std::abort();
    // "*" stands for whole characters: a tail that starts inside a character is no tail of the name.
    std::vector<size_t> starts;
    for (size_t i = 0; i < name.size(); i = qm::NextCharacter(name, i, rules)) starts.push_back(i);
    starts.push_back(name.size());
    for (size_t k = 0; k < starts.size(); k += 1 + k) {
      if (!match("*" + name.substr(starts[k]), name)) std::abort();
    }
  }
  if (qm::ListsBefore(name, name)) std::abort();
  if (qm::ListsBefore(pattern, name) && qm::ListsBefore(name, pattern)) std::abort();
  if (pattern != name && !qm::ListsBefore(pattern, name) && !qm::ListsBefore(name, pattern)) std::abort();
  return 0;
}
