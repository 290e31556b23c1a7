// The batch's promise, drawn at random on a real directory: renaming never loses or replaces a file, copying
// leaves every source as it was (also when the copies go into the source folder itself: a copy never replaces
// a file that the batch copies from, nor the file a link among its sources leads to) and gives each target the
// content of the last pair that named it, and the end message names exactly the pairs that did not happen. The
// folder holds links to a file and to a folder where the file system has links, and names are drawn in other
// letter case too. A model of the directory tree predicts each batch.
// On Linux, batches are also killed at random moments: what is left holds no half-written file.
// Set QM_SEED to replay a failure; QM_ITERATIONS and QM_KILLS to run that many batches (support/budget.h).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>  // not under the Windows build's GBK execution character set, whose <chrono> it cannot encode
#include <thread>
#endif

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>

#include "platform/file_system.h"
#include "rename/name_rules.h"
#include "rename/run_batch.h"
#include "rename/texts.h"
#include "support/budget.h"
#include "support/fake_window.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Paths relative to the test's root, with "/" between parts.
struct Tree {
  std::map<std::string, std::string> files;  // path -> content
  std::set<std::string> directories;
  std::map<std::string, std::string> links;  // path -> the link's text, relative to its own folder
  bool operator==(const Tree&) const = default;
};

void PrintTo(const Tree& tree, std::ostream* out) {
  for (const auto& [path, content] : tree.files) *out << "\n  " << path << " = " << content;
  for (const std::string& directory : tree.directories) *out << "\n  " << directory << "/";
  for (const auto& [path, to] : tree.links) *out << "\n  " << path << " -> " << to;
}

std::string Parent(const std::string& path);

Tree Snapshot(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).generic_string();  // links not followed
    if (entry.is_symlink()) {
      tree.links[relative] = fs::read_symlink(entry.path()).generic_string();
    } else if (entry.is_directory()) {
      tree.directories.insert(relative);
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      tree.files[relative] = {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
  }
  return tree;
}

// Resolves "dir/name" as the system would: "." and empty parts stay out, ".." goes up. A path whose last part
// is empty names the directory itself.
std::string Resolve(const std::string& directory, const std::string& name, char separator) {
  std::vector<std::string> parts;
  std::string joined = directory + "/" + name;
  for (char& c : joined)
    if (c == separator) c = '/';
  size_t start = 0;
  for (;;) {
    const size_t slash = joined.find('/', start);
    const std::string part = joined.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string path;
  for (const std::string& part : parts) path += (path.empty() ? "" : "/") + part;
  return path;
}

// Whether a relative name holds a ".." part anywhere: a link before it would lead it elsewhere.
bool HasDotDot(const std::string& name, char separator) {
  size_t start = 0;
  for (;;) {
    const size_t end = name.find(separator, start);
    if (name.substr(start, end == std::string::npos ? std::string::npos : end - start) == "..") return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string Folded(std::string text) {
  for (char& c : text) c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
  return text;
}

// The path in the tree that the link at `link` leads to (its text names an entry of its own folder).
std::string Target(const Tree& tree, const std::string& link) {
  const std::string parent = Parent(link);
  return (parent.empty() ? "" : parent + "/") + tree.links.at(link);
}

// The entry of the tree that `path` finds: itself, or where the folder ignores case, the one spelled otherwise.
// A link to a folder on the way is followed.
std::string Find(const Tree& tree, std::string path, bool ignores_case) {
  const std::string parent = Parent(path);
  if (!parent.empty()) {
    std::string folder = Find(tree, parent, ignores_case);
    if (tree.links.count(folder) && tree.directories.count(Target(tree, folder))) folder = Target(tree, folder);
    path = folder + path.substr(parent.size());
  }
  const auto has = [&](const std::string& p) {
    return tree.files.count(p) || tree.directories.count(p) || tree.links.count(p);
  };
  if (has(path) || !ignores_case) return path;
  for (const auto& [p, content] : tree.files)
    if (Folded(p) == Folded(path)) return p;
  for (const std::string& p : tree.directories)
    if (Folded(p) == Folded(path)) return p;
  for (const auto& [p, to] : tree.links)
    if (Folded(p) == Folded(path)) return p;
  return path;
}

// What one pair does to the model; false when the pair fails. A sub-directory named by the user is renamed
// like a file (never into itself) and never copied; a link is renamed as the link, and copied as the file it
// leads to. `sources` are the entries that the batch's pairs copy from and the files their links lead to: a copy
// never replaces one of them, except the file itself (which then stays as it is).
bool ModelPair(Tree& tree, const std::string& from_text, const std::string& to_text, bool copying, bool same_text,
               const std::set<std::string>& sources, bool ignores_case) {
  const std::string from = Find(tree, from_text, ignores_case);
  const bool directory = tree.directories.count(from) > 0;
  const bool link = tree.links.count(from) > 0;
  if (!tree.files.count(from) && !directory && !link) return false;
  // What a copy reads: the file itself, or the file a link leads to.
  const std::string read = link ? Target(tree, from) : from;
  if (copying && (directory || !tree.files.count(read))) return false;
  if (!copying && same_text) return true;  // renaming to the name it has
  const std::string parent_text = Parent(to_text);
  const std::string parent = parent_text.empty() ? "" : Find(tree, parent_text, ignores_case);
  const std::string real_parent =
      tree.links.count(parent) && tree.directories.count(Target(tree, parent)) ? Target(tree, parent) : parent;
  if (!real_parent.empty() && !tree.directories.count(real_parent)) return false;
  const std::string to =
      (real_parent.empty() ? "" : real_parent + "/") + to_text.substr(parent_text.empty() ? 0 : parent_text.size() + 1);
  const std::string existing = Find(tree, to, ignores_case);
  if ((tree.directories.count(existing) && existing != from) || to_text.empty()) return false;
  if (copying) {
    if (existing == read || existing == from) return true;  // the file itself
    if (sources.count(existing)) return false;              // another pair still has to copy it, or already has
    tree.links.erase(existing);                             // a link there is replaced, never followed
    tree.files[existing] = tree.files[read];
    return true;
  }
  const bool taken = tree.files.count(existing) || tree.links.count(existing);
  if (taken && existing != from) return false;  // never replaces
  if (directory) {
    if (to.rfind(from + "/", 0) == 0) return false;  // into itself
    Tree moved;
    const auto mapped = [&](const std::string& path) {
      return path == from ? to : path.rfind(from + "/", 0) == 0 ? to + path.substr(from.size()) : path;
    };
    for (const auto& [path, content] : tree.files) moved.files[mapped(path)] = content;
    for (const std::string& path : tree.directories) moved.directories.insert(mapped(path));
    for (const auto& [path, target] : tree.links) moved.links[mapped(path)] = target;
    tree = moved;
    return true;
  }
  if (link) {  // a link keeps its text: in another folder it leads elsewhere
    const std::string text = tree.links.at(from);
    tree.links.erase(from);
    tree.links[to] = text;
    return true;
  }
  const std::string content = tree.files[from];
  tree.files.erase(from);
  tree.files[to] = content;
  return true;
}

struct Failures {
  size_t count = 0;
  std::vector<std::pair<std::string, std::string>> listed;
  bool operator==(const Failures&) const = default;
};

Failures ParseEndMessage(const std::string& text) {
  Failures failures;
  const std::string head = ChineseTexts().batch_done + "\n" + "其中 ";
  if (text.rfind(head, 0) != 0) return failures;
  failures.count = std::stoul(text.substr(head.size()));
  size_t line = text.find('\n', head.size());
  while (line != std::string::npos) {
    const size_t next = text.find('\n', line + 1);
    const std::string row = text.substr(line + 1, next == std::string::npos ? std::string::npos : next - line - 1);
    line = next;
    const size_t arrow = row.find(" → ");
    if (arrow == std::string::npos) continue;  // the closing "……"
    const size_t colon = row.find("：", arrow);
    failures.listed.emplace_back(row.substr(0, arrow), row.substr(arrow + std::string_view(" → ").size(),
                                                                  colon - arrow - std::string_view(" → ").size()));
  }
  return failures;
}

TEST(NoLossProperty, RandomBatchesOnARealDirectory) {
  const char* seed_text = std::getenv("QM_SEED");
  const unsigned seed = seed_text ? unsigned(std::stoul(seed_text)) : std::random_device{}();
#ifdef _WIN32
  const int iterations = testing::Budget(100, "QM_ITERATIONS");  // Wine is slower
#else
  const int iterations = testing::Budget(300, 60, "QM_ITERATIONS");
#endif
  std::mt19937 random(seed);
  auto pick = [&](int n) { return int(random() % unsigned(n)); };
  const char sep = NativePathRules().separator;
  auto files = MakeNativeFileSystem();
  bool ignores_case = false, links = false;
  {
    testing::TempDir probe;
    ignores_case = files->IgnoresCase(probe.str());
#ifndef _WIN32
    std::error_code no_links;
    fs::create_symlink("x", probe.path() / "link", no_links);
    links = !no_links;
#endif
  }

  for (int iteration = 0; iteration < iterations; ++iteration) {
    SCOPED_TRACE("replay with QM_SEED=" + std::to_string(seed) + ", batch " + std::to_string(iteration));
    testing::TempDir root;
    fs::create_directories(root.path() / "src" / "sub");
    fs::create_directories(root.path() / "tgt");
    const int count = 2 + pick(5);
    for (int i = 0; i < count; ++i) root.Write("src/f" + std::to_string(i), "content of f" + std::to_string(i));
    root.Write("src/out0", "not in the list");
    root.Write("tgt/n0", "already in the target");
    root.Write("up1", "above the source");
    if (links) {  // a link to a file of the batch, and one to a folder
      fs::create_symlink("f0", root.path() / "src" / "lnk");
      fs::create_directory_symlink("sub", root.path() / "src" / "dlink");
    }

    const bool copying = pick(3) == 0;
    const bool into_source = copying && pick(2) == 0;  // the copies go beside their sources
    const int pairs = 1 + pick(8);
    std::string old_text, new_text;
    std::vector<std::pair<std::string, std::string>> drawn;
    for (int p = 0; p < pairs; ++p) {
      // Where the folder keeps case, a name in other case is another file. Where it ignores case, a rename
      // batch changes names in case only (an old name typed in other case than the folder lists it would be
      // refused, as the folder tells no safe way to find which entry it is).
      const bool other_case = !ignores_case;
      std::string old_name;
      switch (pick(10)) {
        case 0: old_name = ""; break;
        case 1: old_name = pick(2) ? "nope" : std::string("..") + sep + "up1"; break;  // missing, or outside
        case 2: old_name = "sub"; break;
        case 3: old_name = (other_case ? "F" : "f") + std::to_string(pick(count)); break;
        case 4: old_name = links ? (pick(2) ? "lnk" : "dlink") : "f0"; break;
        default: old_name = "f" + std::to_string(pick(count)); break;
      }
      std::string new_name;
      switch (pick(12)) {
        case 0: new_name = "f" + std::to_string(pick(count)); break;  // swaps, chains and cycles
        case 1: new_name = "out0"; break;
        case 2: new_name = std::string("sub") + sep + "n" + std::to_string(pick(2)); break;
        case 3: new_name = std::string("..") + sep + "up" + std::to_string(pick(2)); break;
        case 4: new_name = ""; break;
        case 5: new_name = old_name; break;
        case 6: new_name = std::string("sub") + sep + ".." + sep + "n2"; break;  // a ".." inside: refused
        case 7:
          if (other_case) {
            new_name = "N" + std::to_string(pick(3));
          } else if (copying) {  // a replaced target keeps its old spelling or takes the new one, as the system has it
            new_name = "n1";
          } else {
            new_name = old_name;
            for (char& c : new_name) c = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
          }
          break;
        case 8:
          new_name = links ? (pick(2) ? "lnk" : std::string("dlink") + sep + "n" + std::to_string(pick(2))) : "n1";
          break;
        default: new_name = "n" + std::to_string(pick(3)); break;  // duplicates among the new names
      }
      drawn.emplace_back(old_name, new_name);
      old_text += old_name + "\r\n";
      // A line break after the last name is optional, except after an empty one.
      new_text += new_name + (p + 1 < pairs || new_name.empty() || pick(2) ? "\r\n" : "");
    }

    // The model's prediction, pair by pair in list order.
    Tree expected = Snapshot(root.path());
    const std::string target_folder = !copying ? "src" : into_source ? "src" : "tgt";
    std::set<std::string> sources;
    for (const auto& [old_name, new_name] : drawn) {
      const std::string source = Find(expected, Resolve("src", old_name, sep), ignores_case);
      if (!copying || old_name.empty() || HasDotDot(old_name, sep)) continue;
      if (expected.files.count(source)) sources.insert(source);
      if (expected.links.count(source)) sources.insert({source, Target(expected, source)});
    }
    Failures predicted;
    for (const auto& [old_name, new_name] : drawn) {
      const std::string from = Resolve("src", old_name, sep);
      const std::string to = Resolve(target_folder, new_name, sep);
      // An empty old name would name the folder itself; a name with a ".." part never reaches the file system.
      const bool refused = old_name.empty() || HasDotDot(old_name, sep) || HasDotDot(new_name, sep);
      const bool done =
          !refused && ModelPair(expected, from, to, copying, !copying && old_name == new_name, sources, ignores_case);
      if (!done) {
        ++predicted.count;
        if (predicted.listed.size() < kListedFailures) {
          predicted.listed.emplace_back(ShownName(old_name, NativePathRules(), "…"),
                                        ShownName(new_name, NativePathRules(), "…"));
        }
      }
    }

    testing::FakeEnv fake(*files);
    fake.controls[Box::Folder] = (root.path() / "src").string();
    fake.controls[Box::Target] = copying ? (root.path() / target_folder).string() : "";
    fake.controls[Box::OldNames] = old_text;
    fake.controls[Box::NewNames] = new_text;
    const Tree before = Snapshot(root.path());
    RunBatch(fake.env);
    const Tree after = Snapshot(root.path());

    ASSERT_EQ(after, expected) << (!copying      ? "rename"
                                   : into_source ? "copy into the source folder"
                                                 : "copy")
                               << " batch:\n"
                               << old_text << "--\n"
                               << new_text;
    ASSERT_EQ(fake.dialogs.messages.size(), 1u);
    ASSERT_EQ(ParseEndMessage(fake.dialogs.messages[0].text), predicted)
        << fake.dialogs.messages[0].text << "\nbatch:\n"
        << old_text << "--\n"
        << new_text;
    // Stated once more without the model: no content is ever lost; copying leaves its sources, and every file
    // that no pair names as its target, alone.
    std::multiset<std::string> contents_before, contents_after;
    for (const auto& [path, content] : before.files) contents_before.insert(content);
    for (const auto& [path, content] : after.files) contents_after.insert(content);
    if (copying) {
      std::set<std::string> targets;
      for (const auto& [old_name, new_name] : drawn) {
        targets.insert(Find(before, Resolve(target_folder, new_name, sep), ignores_case));
      }
      for (const auto& [path, content] : before.files) {
        if (sources.count(path) || !targets.count(path)) {
          ASSERT_EQ(after.files.at(path), content) << path;
        }
      }
    } else {
      ASSERT_EQ(contents_after, contents_before);
    }
  }
}

#ifndef _WIN32
// A file's bytes as the checks below need them: its size and a 64-bit hash of every byte, so that a file of
// several MiB costs no memory of its own (fresh memory is what costs most time on small machines).
struct Digest {
  uint64_t size = 0, hash = 0;
  auto operator<=>(const Digest&) const = default;
};

// Hashes 8 bytes at a time; a copy cut short, or one file's start with another's end, hashes differently.
// Every piece but the last must be a multiple of 8 bytes long.
class Hasher {
 public:
  void Add(const char* data, size_t size) {
    for (size_t i = 0; i < size; i += 8) {
      uint64_t word = 0;
      std::memcpy(&word, data + i, std::min<size_t>(8, size - i));
      digest_.hash = (digest_.hash ^ word) * 0x100000001b3ull;
      digest_.hash ^= digest_.hash >> 29;
    }
    digest_.size += size;
  }
  Digest Done() const { return digest_; }

 private:
  Digest digest_{0, 0xcbf29ce484222325ull};
};

// Writes a file whose bytes tell which file they belong to at every offset: its tag, then pseudo-random bytes.
Digest WriteDrawn(const fs::path& path, const std::string& tag, size_t size, uint64_t seed) {
  static std::string chunk(1 << 20, '\0');
  std::ofstream out(path, std::ios::binary);
  Hasher hasher;
  uint64_t state = seed | 1;
  for (size_t done = 0; done < size;) {
    const size_t n = std::min(chunk.size(), size - done);
    for (size_t i = 0; i + 8 <= n; i += 8) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;  // xorshift
      std::memcpy(&chunk[i], &state, 8);
    }
    if (done == 0) chunk.replace(0, std::min(n, tag.size()), tag, 0, std::min(n, tag.size()));
    out.write(chunk.data(), std::streamsize(n));
    hasher.Add(chunk.data(), n);
    done += n;
  }
  return hasher.Done();
}

Digest DigestOf(const fs::path& path) {
  static std::string chunk(1 << 20, '\0');
  std::ifstream in(path, std::ios::binary);
  Hasher hasher;
  while (in.read(chunk.data(), std::streamsize(chunk.size())) || in.gcount() > 0) {
    hasher.Add(chunk.data(), size_t(in.gcount()));
  }
  return hasher.Done();
}

// A child process runs a batch with the real file system and is killed (SIGKILL) at a random moment, most often
// in the middle of copying a file of several MiB. Whatever it got to, every name holds a whole file: one that
// was there before, or a complete copy of the source a pair names for it; the sources, and every file that no
// pair names as its target, are as they were; nothing is lost; and the only names left over are the program's
// own temporary ones. One batch in six runs to its end, to learn how long a batch takes.
TEST(NoLossProperty, BatchesKilledAtRandomMomentsLeaveNoHalfWrittenFile) {
  const char* seed_text = std::getenv("QM_SEED");
  const unsigned seed = seed_text ? unsigned(std::stoul(seed_text)) : std::random_device{}();
  const int iterations = testing::Budget(24, 8, "QM_KILLS");
  std::mt19937 random(seed);
  auto pick = [&](int n) { return int(random() % unsigned(n)); };
  using Clock = std::chrono::steady_clock;
  double full_run = 0.05;  // seconds; learnt from the batches that run to their end
  int killed = 0, leftovers = 0;

  for (int iteration = 0; iteration < iterations; ++iteration) {
    SCOPED_TRACE("replay with QM_SEED=" + std::to_string(seed) + ", batch " + std::to_string(iteration));
    testing::TempDir root;
    fs::create_directories(root.path() / "src");
    fs::create_directories(root.path() / "tgt");
    const int count = 3 + pick(3);
    std::map<std::string, Digest> before;  // path -> bytes
    auto make = [&](const std::string& path) {
      const size_t size = pick(3) == 0 ? size_t(1 + pick(8)) << 20 : size_t(pick(64 << 10));
      before[path] = WriteDrawn(root.path() / path, path + ";", size, random());
    };
    for (int i = 0; i < count; ++i) make("src/f" + std::to_string(i));
    make("src/n0");
    make("tgt/n0");
    make("tgt/f0");

    const int mode = pick(4);  // 0, 1: copy into tgt; 2: copy into src; 3: rename
    const bool copying = mode < 3;
    const std::string target_folder = mode < 2 ? "tgt" : "src";
    std::string old_text, new_text;
    std::vector<std::pair<std::string, std::string>> pairs;  // resolved paths
    for (int p = 0, n = 2 + pick(5); p < n; ++p) {
      const std::string old_name = pick(6) ? "f" + std::to_string(pick(count)) : "nope";
      const std::string new_name = pick(2) ? "f" + std::to_string(pick(count)) : "n" + std::to_string(pick(3));
      old_text += old_name + "\r\n";
      new_text += new_name + "\r\n";
      pairs.emplace_back("src/" + old_name, target_folder + "/" + new_name);
    }

    const auto start = Clock::now();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto files = MakeNativeFileSystem();
      testing::FakeEnv fake(*files);
      fake.controls[Box::Folder] = (root.path() / "src").string();
      fake.controls[Box::Target] = copying ? (root.path() / target_folder).string() : "";
      fake.controls[Box::OldNames] = old_text;
      fake.controls[Box::NewNames] = new_text;
      RunBatch(fake.env);
      _exit(0);
    }
    const bool to_the_end = iteration % 6 == 0;
    if (!to_the_end) {
      std::this_thread::sleep_for(std::chrono::duration<double>(full_run * 1.2 * (random() % 1000) / 1000.0));
      kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (to_the_end) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      full_run = std::chrono::duration<double>(Clock::now() - start).count();
    } else if (WIFSIGNALED(status)) {
      ++killed;
    }

    // What each name may hold: what it held, or the bytes of a pair's source that names it.
    std::map<std::string, std::set<Digest>> allowed;
    for (const auto& [path, bytes] : before) allowed[path].insert(bytes);
    for (const auto& [from, to] : pairs) {
      if (before.count(from)) allowed[to].insert(before.at(from));
    }
    std::multiset<Digest> contents_before, contents_after;
    for (const auto& [path, bytes] : before) contents_before.insert(bytes);
    std::set<std::pair<uint64_t, uint64_t>> seen_files;
    for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
      if (entry.is_directory()) continue;
      const std::string path = fs::relative(entry.path(), root.path()).generic_string();
      if (entry.path().filename().string().rfind(kTemporaryPrefix, 0) == 0) {
        ++leftovers;
        continue;
      }
      ASSERT_TRUE(allowed.count(path)) << path << " is neither a file that was there nor a pair's new name";
      const Digest bytes = DigestOf(entry.path());
      if (copying) {
        ASSERT_TRUE(allowed[path].count(bytes))
            << path << " holds " << bytes.size << " bytes: neither its own nor those of a source a pair names for it";
      } else {
        ASSERT_TRUE(contents_before.count(bytes)) << path << " holds " << bytes.size << " bytes of no file";
      }
      struct stat st;
      ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
      // Killed between the two steps of a rename by link and unlink, a file has two names for a moment.
      if (seen_files.insert({st.st_dev, st.st_ino}).second) contents_after.insert(bytes);
    }
    if (copying) {
      std::set<std::string> targets;
      for (const auto& [from, to] : pairs) targets.insert(to);
      for (const auto& [from, to] : pairs) targets.erase(from);  // a copy never replaces a source
      for (const auto& [path, bytes] : before) {
        if (!targets.count(path)) {
          ASSERT_TRUE(fs::exists(root.path() / path) && DigestOf(root.path() / path) == bytes)
              << path << " was changed";
        }
      }
    } else {
      ASSERT_TRUE(contents_after == contents_before) << "a rename lost or doubled a file";
    }
  }
  std::cout << "[   NOTE   ] " << killed << " of " << iterations << " batches killed before their end, leaving "
            << leftovers << " temporary files" << std::endl;
}
#endif

}  // namespace
}  // namespace qm
