// Recovery of a rename batch that died after some of its pairs but before their records reached the journal (a
// power cut loses what was not flushed; the test cuts the journal's tail to show it): the journal holds the plan,
// and of the records after it only the first `kept`; the folder holds what the pairs did. Recovery must tell from
// the folder which pairs happened, so that the undo after it puts every file back under its old name and touches
// no file that the batch did not move. Where the folder cannot tell (files that only size and time tell apart,
// on a file system that keeps no identities), nothing of the batch is lost: each file stays where it is, and the
// message and the report in the state folder name it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_primitives.h"
#include "platform/file_sequences.h"
#include "platform/journal_store.h"
#include "rename/journal.h"
#include "rename/recover_batches.h"
#include "rename/run_action.h"
#include "rename/run_batch.h"
#include "rename/undo_batch.h"
#include "support/fake_window.h"
#include "support/stepped_primitives.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

struct DiedCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> pairs;  // the plan, "/" between the parts of a name
  size_t ran;                                               // how many pairs happened before the batch died
  std::map<std::string, std::string> files = {{"a", "A"}, {"b", "BB"}, {"c", "CCC"}};
  std::map<std::string, int> stamps = {};  // files given one modification time, plus these seconds
  bool identities_lost = false;            // the journal says identities are lost (FAT, exFAT)
  std::set<std::string> crossing = {};     // the old names whose renames are moves to another file system
  size_t kept = 0;                         // records after the plan that outlast the power cut
  bool may_stay = false;                   // recovery may leave files it cannot tell apart where they are
};

// Every file under `root` with its bytes, "/" between the parts of its path.
std::map<std::string, std::string> FilesUnder(const fs::path& root) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    found[entry.path().lexically_relative(root).generic_string()] = {std::istreambuf_iterator<char>(in), {}};
  }
  return found;
}

// Cuts the journal in `state` after its plan and the first `kept` records after it.
void CutAfterPlan(const fs::path& state, size_t kept) {
  for (const auto& entry : fs::directory_iterator(state)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), {}};
    in.close();
    size_t end = text.find("\nplanned ");
    end = text.find('\n', end + 1) + 1;
    for (size_t i = 0; i < kept && end < text.size(); ++i) end = text.find('\n', end) + 1;
    fs::resize_file(entry.path(), end);
  }
}

TEST(RecoverBatches, PairsWhoseRecordsWereLostAreToldFromTheFolder) {
  const std::map<std::string, std::string> same_size = {{"a", "AAAA"}, {"b", "BBBB"}, {"c", "CCCC"}};
  const std::vector<DiedCase> cases = {
      {"a swap through a third name, whole", {{"a", "t"}, {"b", "a"}, {"t", "b"}}, 3},
      {"a swap through a third name, its first pair", {{"a", "t"}, {"b", "a"}, {"t", "b"}}, 1},
      {"a swap through a third name, two pairs", {{"a", "t"}, {"b", "a"}, {"t", "b"}}, 2},
      {"a chain, whole", {{"b", "c"}, {"a", "b"}}, 2},
      {"a chain, its first pair", {{"b", "c"}, {"a", "b"}}, 1},
      {"a chain to a free name, whole", {{"b", "n"}, {"a", "b"}}, 2},
      {"a chain to a free name, its first pair", {{"b", "n"}, {"a", "b"}}, 1},
      {"a missing file to a taken name", {{"missing", "b"}, {"a", "n"}}, 2},
      {"a cycle of three, whole", {{"a", "t"}, {"b", "a"}, {"c", "b"}, {"t", "c"}}, 4},
      {"a cycle of three, three pairs", {{"a", "t"}, {"b", "a"}, {"c", "b"}, {"t", "c"}}, 3},
      {"a case-only rename", {{"a", "A"}, {"b", "n"}}, 1},
#ifdef _WIN32
      // A name whose GBK character ends in the byte of "\\": the folder of its path is never cut there.
      {"a case-only rename of a name holding the GBK character 0x81 0x5C", {{"\x81\x5C" "a", "\x81\x5C" "A"}, {"b", "n"}},
       1, {{"\x81\x5C" "a", "A"}, {"b", "BB"}}},
#endif
      // A name used again: the third pair renames the file that the second put under "a", not the one the plan
      // saw there.
      {"a name used again, whole", {{"a", "w"}, {"b", "a"}, {"a", "y"}}, 3},
      {"a name used again, two pairs", {{"a", "w"}, {"b", "a"}, {"a", "y"}}, 2},
      // A folder renamed after a pair renamed a file in it: the file is under the folder's new name now.
      {"a file in a folder that a later pair renamed", {{"d1/f", "d1/g"}, {"d1", "d2"}}, 2,
       {{"d1/f", "F"}, {"a", "A"}}},
      {"a file in a folder that a later pair renamed, its first pair", {{"d1/f", "d1/g"}, {"d1", "d2"}}, 1,
       {{"d1/f", "F"}, {"a", "A"}}},
      // Moves to another file system give the file a new identity: two files of one size and time are then
      // told apart by their bytes, never taken one for the other.
      {"a move out, then its name taken by a file of its size and time", {{"a", "n"}, {"b", "a"}}, 2, same_size,
       {{"a", 0}, {"b", 0}}, false, {"a"}, 1},
      {"a move out, its name taken, identities lost", {{"a", "n"}, {"b", "a"}}, 2, same_size, {{"a", 0}, {"b", 0}},
       true, {"a"}, 1},
      {"a move out, its name taken by a file one second apart, identities lost", {{"a", "n"}, {"c", "a"}}, 2,
       same_size, {{"a", 0}, {"c", 1}}, true, {"a"}, 1},
      {"a chain of moves out and a name used again, identities lost", {{"a", "w"}, {"b", "a"}, {"a", "y"}}, 3,
       same_size, {{"a", 0}, {"b", 0}}, true, {"a"}},
      // A swap of two files that only their bytes tell apart (exFAT): where the folder cannot tell whether the
      // swap happened, both stay where they are, and are named.
      {"a swap of two files of one size and time, identities lost, whole", {{"a", "t"}, {"b", "a"}, {"t", "b"}}, 3,
       same_size, {{"a", 0}, {"b", 0}}, true, {}, 0, true},
      {"a swap of two files of one size and time, identities lost, two pairs", {{"a", "t"}, {"b", "a"}, {"t", "b"}},
       2, same_size, {{"a", 0}, {"b", 0}}, true, {}, 0, true},
      {"a swap of two files of one size and time, identities lost, its first pair",
       {{"a", "t"}, {"b", "a"}, {"t", "b"}}, 1, same_size, {{"a", 0}, {"b", 0}}, true, {}, 0, true},
  };
  {
    auto files = MakeNativeFileSystem();
    testing::TempDir probe;
    if (!files->IgnoresCase(probe.str())) {
      std::cout << "[   NOTE   ] this folder keeps letter case: a case-only rename is a plain one here (the mounted "
                   "exFAT pass shows it on a folder that ignores case)"
                << std::endl;
    }
  }
  const char separator = NativePathRules().separator;
  const auto native = [&](std::string name) {
    for (char& c : name) c = c == '/' ? separator : c;
    return name;
  };
  for (const DiedCase& died : cases) {
    SCOPED_TRACE(died.what);
    testing::TempDir dir;
    fs::create_directory(dir / "src");
    for (const auto& [name, bytes] : died.files) {
      fs::create_directories((dir / "src" / name).parent_path());
      dir.Write("src/" + name, bytes);
    }
    const auto stamp = fs::last_write_time(dir / "src" / died.files.begin()->first);
    for (const auto& [name, seconds] : died.stamps) {
      fs::last_write_time(dir / "src" / name, stamp + std::chrono::seconds(seconds));
    }
    const std::map<std::string, std::string> before = FilesUnder(dir / "src");
    const std::string source = (dir / "src").string();

    auto stepped = std::make_unique<testing::SteppedPrimitives>(MakeNativePrimitives());
    testing::SteppedPrimitives& steps = *stepped;
    // A move out of a crossing name goes to another file system (on this disk, as such a move would).
    steps.before = [&](const std::string& step, const std::string& path) -> std::optional<std::string> {
      if (step == "rename") {
        steps.renames_cross_file_systems = died.crossing.count(fs::path(path).lexically_relative(source).string()) > 0;
      }
      return std::nullopt;
    };
    std::unique_ptr<FileSystem> files = FileSystemOver(std::move(stepped));
    // The plan on disk, as RunBatch writes it; then the pairs that ran, and their records, of which the power cut
    // keeps only the first few.
    testing::StateDir state;
    std::unique_ptr<JournalStore> store = JournalStoreIn(state.str());
    JournaledBatch plan;
    plan.time = "2017-03-09 08:05:00";
    plan.source = source;
    plan.keeps_identities = files->KeepsIdentities(source) && !died.identities_lost;
    for (const auto& [from, to] : died.pairs) {
      JournaledPair pair;
      pair.old_name = native(from);
      pair.new_name = native(to);
      files->Examine(source + separator + pair.old_name, &pair.before);
      plan.pairs.push_back(pair);
    }
    {
      JournalWriter writer;
      ASSERT_TRUE(writer.Begin(*store, "20170309-080500", plan, true, nullptr));
      files->TagSteps(plan.tag, &writer);
      std::string reason;
      for (size_t i = 0; i < died.ran; ++i) {
        writer.Current(i);
        const JournaledPair& pair = plan.pairs[i];
        if (files->Move(source + separator + pair.old_name, source + separator + pair.new_name, &reason)) {
          FileFacts after;
          files->Examine(source + separator + pair.new_name, &after);
          writer.Did(i, &after, false);
        } else {
          writer.Failed(i);
        }
      }
      files->TagSteps({}, nullptr);
      writer.End(0, 0, &reason);  // handed to the system, then lost with the tail
    }
    CutAfterPlan(state.str(), died.kept);

    testing::FakeEnv fake(*files);
    fake.env.journal = store.get();
    RecoverBatches(fake.env);
    UndoLastBatch(fake.env);
    const std::map<std::string, std::string> after = FilesUnder(dir / "src");
    std::string messages;
    for (const auto& message : fake.dialogs.messages) messages += "\n[" + message.text + "]";
    if (!died.may_stay) {
      EXPECT_EQ(after, before) << messages;
      continue;
    }
    // Nothing lost or doubled; a file that is not under its old name is named in the message.
    std::multiset<std::string> bytes_before, bytes_after;
    for (const auto& [name, bytes] : before) bytes_before.insert(bytes);
    for (const auto& [name, bytes] : after) bytes_after.insert(bytes);
    EXPECT_EQ(bytes_after, bytes_before) << messages;
    for (const auto& [name, bytes] : after) {
      if (before.count(name) && before.at(name) == bytes) continue;
      EXPECT_NE(messages.find("无法确定是哪个文件，未移动：" + source + separator + name), std::string::npos)
          << name << messages;
    }
  }
}


// A copy batch that died before the records of its copies: a copy onto the file itself (the target is the source
// folder) or onto another name of it (a hard link) made nothing, and the undo after the recovery must leave the
// file where it is.
TEST(RecoverBatches, ACopyOntoTheFileItselfIsNoCopyThatAnUndoRemoves) {
  struct CopyCase {
    const char* what;
    bool into_source;  // the target folder is the source folder
    const char* new_name;
    bool hard_link;  // the new name is another name of the source file already
  };
  const CopyCase cases[] = {
      {"onto itself, the target the source folder", true, "a", false},
      {"onto a hard link of it in the target folder", false, "b", true},
  };
  auto files = MakeNativeFileSystem();
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    fs::create_directory(dir / "src");
    fs::create_directory(dir / "tgt");
    dir.Write("src/a", "the only copy");
    const std::string source = (dir / "src").string(), target = c.into_source ? source : (dir / "tgt").string();
    const char separator = NativePathRules().separator;
    if (c.hard_link) {
      std::error_code error;
      fs::create_hard_link(dir / "src" / "a", fs::path(target) / c.new_name, error);
      if (error) {  // FAT and exFAT have no hard links
        std::cout << "[   NOTE   ] not shown here: " << c.what << " (" << error.message() << ")\n";
        continue;
      }
    }

    testing::StateDir state;
    std::unique_ptr<JournalStore> store = JournalStoreIn(state.str());
    JournaledBatch plan;
    plan.kind = BatchKind::kCopy;
    plan.time = "2017-03-09 08:05:00";
    plan.source = source;
    plan.target = target;
    plan.keeps_identities = files->KeepsIdentities(source);
    JournaledPair pair;
    pair.old_name = "a";
    pair.new_name = c.new_name;
    files->Examine(source + separator + "a", &pair.before);
    plan.pairs.push_back(pair);
    {
      JournalWriter writer;
      ASSERT_TRUE(writer.Begin(*store, "20170309-080500", plan, true, nullptr));
      std::string reason;
      ASSERT_TRUE(files->Copy(source + separator + "a", target + separator + c.new_name, &reason)) << reason;
    }  // dies before the copy's record

    testing::FakeEnv fake(*files);
    fake.env.journal = store.get();
    RecoverBatches(fake.env);
    UndoLastBatch(fake.env);
    EXPECT_EQ(dir.Read("src/a"), "the only copy");
    EXPECT_TRUE(fs::exists(fs::path(target) / c.new_name));
    // The copies were to be removed from the target folder: the message names both folders.
    ASSERT_FALSE(fake.dialogs.messages.empty());
    EXPECT_NE(fake.dialogs.messages[0].text.find("（" + source + " → " + target + "，"), std::string::npos)
        << fake.dialogs.messages[0].text;
  }
}

// A copy batch whose records a power cut lost after its plan: every copy it made is told from the target folder
// (a new name that held nothing before the batch now holds its source's bytes), and the undo removes each; a name
// that held a file before the batch keeps what it holds.
TEST(RecoverBatches, CopiesWhoseRecordsWereLostAreToldByTheirBytes) {
  testing::TempDir dir;
  fs::create_directory(dir / "src");
  fs::create_directory(dir / "tgt");
  for (const char* name : {"a", "b", "c"}) dir.Write(std::string("src/") + name, std::string("bytes of ") + name);
  dir.Write("tgt/y", "the user's y");
  const std::string source = (dir / "src").string(), target = (dir / "tgt").string();
  auto files = MakeNativeFileSystem();
  testing::StateDir state;
  std::unique_ptr<JournalStore> store = JournalStoreIn(state.str());
  testing::FakeEnv batch(*files);
  batch.env.journal = store.get();
  batch.controls[Box::Folder] = source;
  batch.controls[Box::Target] = target;
  batch.controls[Box::OldNames] = "a\r\nb\r\nc\r\n";
  batch.controls[Box::NewNames] = "x\r\ny\r\nz\r\n";
  RunBatch(batch.env);
  CutAfterPlan(state.str(), 0);  // the power cut: nothing after the plan reached the disk

  testing::FakeEnv fake(*files);
  fake.env.journal = store.get();
  RecoverBatches(fake.env);
  UndoLastBatch(fake.env);
  std::string messages;
  for (const auto& message : fake.dialogs.messages) messages += "\n[" + message.text + "]";
  EXPECT_EQ(FilesUnder(dir / "tgt"), (std::map<std::string, std::string>{{"y", "bytes of b"}})) << messages;
  EXPECT_EQ(FilesUnder(dir / "src").size(), 3u);
}

// A case-only rename that could not finish: another program took the old name while the file was under the
// batch's temporary name, so the pair failed and the file stayed there, as the end message said; then the program
// died before the next pair ended. The start must not take the parked file for a leftover of the batch: it gets a
// name that shows, and the message names it.
TEST(RecoverBatches, AFileParkedUnderTheTemporaryNameOfAFailedPairIsKeptAndNamed) {
  testing::TempDir dir;
  fs::create_directory(dir / "src");
  dir.Write("src/a", "the user's photo");
  dir.Write("src/b", "B");
  const std::string source = (dir / "src").string();
  const char separator = NativePathRules().separator;
  const std::string a = source + separator + "a", capital_a = source + separator + "A";
  auto stepped = std::make_unique<testing::SteppedPrimitives>(MakeNativePrimitives());
  testing::SteppedPrimitives& steps = *stepped;
  std::unique_ptr<FileSystem> files = FileSystemOver(std::move(stepped));
  testing::StateDir state;
  std::unique_ptr<JournalStore> store = JournalStoreIn(state.str());
  JournaledBatch plan;
  plan.time = "2017-03-09 08:05:00";
  plan.source = source;
  plan.keeps_identities = files->KeepsIdentities(source);
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"a", "A"}, {"b", "n"}}) {
    JournaledPair pair;
    pair.old_name = from;
    pair.new_name = to;
    files->Examine(source + separator + from, &pair.before);
    plan.pairs.push_back(pair);
  }
  {
    JournalWriter writer;
    ASSERT_TRUE(writer.Begin(*store, "20170309-080500", plan, true, nullptr));
    steps.TagSteps(plan.tag, &writer);
    // Once the file is under the temporary name, another program takes both of its names.
    steps.before = [&](const std::string& step, const std::string& path) -> std::optional<std::string> {
      if (step == "rename" && path.find(kTemporaryPrefix) != std::string::npos && !fs::exists(a)) {
        std::ofstream(capital_a, std::ios::binary) << "another program's";
        std::ofstream(a, std::ios::binary) << "another program's";
      }
      return std::nullopt;
    };
    writer.Current(0);
    std::string reason;
    ASSERT_FALSE(RenameThroughTemporary(steps, a, capital_a, &reason));
    ASSERT_NE(reason.find(kTemporaryPrefix), std::string::npos) << reason;
    writer.Failed(0);
    writer.Current(1);
    steps.TagSteps({}, nullptr);
  }  // dies during the next pair

  testing::FakeEnv fake(*files);
  fake.env.journal = store.get();
  RecoverBatches(fake.env);
  std::string messages;
  for (const auto& message : fake.dialogs.messages) messages += "\n[" + message.text + "]";
  std::vector<std::string> holding;
  for (const auto& [name, bytes] : FilesUnder(dir / "src")) {
    if (bytes == "the user's photo") holding.push_back(name);
  }
  for (const auto& [name, bytes] : FilesUnder(dir / "src")) messages += "\n  " + name + ": " + bytes;
  ASSERT_EQ(holding.size(), 1u) << "the parked file is gone" << messages;
  EXPECT_NE(holding[0][0], '.') << holding[0] << messages;
  EXPECT_NE(messages.find(source + separator + holding[0]), std::string::npos) << messages;
  EXPECT_EQ(dir.Read("src/a"), "another program's");
}

// A move to another file system that died with its file under both names (the copy named, the original not yet
// removed): the copy goes only once its bytes compare equal with the original, which stays; a copy of the same
// size and time whose bytes differ is no copy of it, and both stay, named.
TEST(RecoverBatches, ACopyBesideItsOriginalGoesOnlyWhenItsBytesAreEqual) {
  for (const bool equal : {true, false}) {
    SCOPED_TRACE(equal ? "equal bytes" : "other bytes of the same size and time");
    testing::TempDir dir;
    fs::create_directory(dir / "src");
    dir.Write("src/a", "the original");
    dir.Write("src/n", equal ? "the original" : "another file");
    fs::last_write_time(dir / "src" / "n", fs::last_write_time(dir / "src" / "a"));
    const std::string source = (dir / "src").string();
    const char separator = NativePathRules().separator;
    auto files = MakeNativeFileSystem();
    testing::StateDir state;
    std::unique_ptr<JournalStore> store = JournalStoreIn(state.str());
    JournaledBatch plan;
    plan.time = "2017-03-09 08:05:00";
    plan.source = source;
    JournaledPair pair;
    pair.old_name = "a";
    pair.new_name = "n";
    files->Examine(source + separator + "a", &pair.before);
    plan.pairs.push_back(pair);
    {
      JournalWriter writer;
      ASSERT_TRUE(writer.Begin(*store, "20170309-080500", plan, true, nullptr));
      writer.Current(0);
      writer.Taking(StepWatcher::Step::kCrossing, source + separator + "n");
    }  // dies between naming the copy and removing the original

    testing::FakeEnv fake(*files);
    fake.env.journal = store.get();
    RecoverBatches(fake.env);
    ASSERT_EQ(fake.dialogs.messages.size(), 1u);
    EXPECT_EQ(dir.Read("src/a"), "the original");
    if (equal) {
      EXPECT_FALSE(fs::exists(dir / "src" / "n")) << fake.dialogs.messages[0].text;
    } else {
      EXPECT_EQ(dir.Read("src/n"), "another file");
      EXPECT_NE(fake.dialogs.messages[0].text.find("无法确定是哪个文件，未移动：" + source + separator + "n"),
                std::string::npos)
          << fake.dialogs.messages[0].text;
    }
  }
}

// A store that counts what the start reads of it and which journals it opens to write.
class WatchedStore : public JournalStore {
 public:
  explicit WatchedStore(JournalStore& real) : real_(real) {}
  const std::string& folder() const override { return real_.folder(); }
  std::unique_ptr<JournalFile> Create(std::string_view stem, std::string* reason) override {
    return real_.Create(stem, reason);
  }
  std::vector<std::string> List() override { return real_.List(); }
  bool Read(const std::string& name, std::string* contents) override {
    const bool read = real_.Read(name, contents);
    bytes_read += contents->size();
    return read;
  }
  bool ReadEnds(const std::string& name, size_t head_size, size_t tail_size, std::string* head,
                std::string* tail, uint64_t* size) override {
    const bool read = real_.ReadEnds(name, head_size, tail_size, head, tail, size);
    bytes_read += head->size() + tail->size();
    return read;
  }
  std::unique_ptr<JournalFile> Take(const std::string& name, std::string* contents) override {
    taken.push_back(name);
    std::unique_ptr<JournalFile> file = real_.Take(name, contents);
    bytes_read += contents->size();
    return file;
  }
  bool Remove(const std::string& name) override { return real_.Remove(name); }
  bool WriteReport(const std::string& name, std::string_view text, std::string* path, std::string* reason) override {
    return real_.WriteReport(name, text, path, reason);
  }
  bool DrawNumber(uint64_t* number, std::string* reason) override { return real_.DrawNumber(number, reason); }
  bool SetAside(const std::string& name) override { return real_.SetAside(name); }
  std::vector<std::string> TakeSetAside() override { return real_.TakeSetAside(); }
  std::string RefusedFolder() const override { return real_.RefusedFolder(); }

  size_t bytes_read = 0;
  std::vector<std::string> taken;

 private:
  JournalStore& real_;
};

// A start with many large journals of batches that ended reads no more than the head and the tail of each, and
// opens to write only the journal it recovers.
TEST(RecoverBatches, TheStartReadsTheEndsOfEndedJournalsAndTakesOnlyWhatItRecovers) {
  testing::TempDir dir;
  fs::create_directory(dir / "src");
  auto files = MakeNativeFileSystem();
  testing::StateDir state;
  std::unique_ptr<JournalStore> real = JournalStoreIn(state.str());
  // Each journal's plan alone is well over twice what the start may read of it (its head and its tail): reading
  // one whole breaks the bound below.
  constexpr size_t kJournals = 20, kPairs = 2000;
  for (size_t j = 0; j < kJournals; ++j) {
    JournaledBatch batch;
    batch.time = "2017-03-09 08:05:00";
    batch.source = (dir / "src").string();
    for (size_t i = 0; i < kPairs; ++i) {
      JournaledPair pair;
      pair.old_name = "photo-" + std::to_string(i) + ".jpg";
      pair.new_name = "2017-03-09 " + std::to_string(i) + ".jpg";
      pair.before = {true, false, {2049, 100000 + i}, 3000000 + i, 1489046700000000000};
      batch.pairs.push_back(pair);
    }
    JournalWriter writer;
    ASSERT_TRUE(writer.Begin(*real, "2017030" + std::to_string(j / 10) + "-08050" + std::to_string(j % 10), batch,
                             true, nullptr));
    for (size_t i = 0; i < kPairs; ++i) writer.Did(i, nullptr, false);
    std::string reason;
    ASSERT_TRUE(writer.End(kPairs, 0, &reason)) << reason;
  }
  dir.Write("src/a", "A");
  JournaledBatch killed;
  killed.time = "2017-03-10 08:05:00";
  killed.source = (dir / "src").string();
  JournaledPair pair;
  pair.old_name = "a";
  pair.new_name = "b";
  files->Examine((dir / "src" / "a").string(), &pair.before);
  killed.pairs.push_back(pair);
  {
    JournalWriter writer;
    ASSERT_TRUE(writer.Begin(*real, "20170310-080500", killed, true, nullptr));
  }  // dies before its pair

  WatchedStore store(*real);
  testing::FakeEnv fake(*files);
  fake.env.journal = &store;
  RecoverBatches(fake.env);
  ASSERT_EQ(store.taken.size(), 1u);
  EXPECT_EQ(store.taken[0].substr(0, 15), "20170310-080500");
  EXPECT_LE(store.bytes_read, kJournals * (64 + 4) * 1024 + 4096) << "of " << kJournals << " journals of "
                                                                   << fs::file_size(fs::directory_iterator(state.str())->path())
                                                                   << " bytes";
}


// A runner that runs the work on the calling thread, as a window's runner runs it on a thread of its own, and
// keeps what the work's progress said: a test reaches the progress from a step, to cancel.
struct WatchingRunner : BatchRunner {
  BatchProgress* progress = nullptr;
  int runs = 0;
  size_t total = 0, done = 0;
  void Run(BatchProgress& p, const std::function<void()>& work) override {
    progress = &p;
    ++runs;
    work();
    total = p.total;
    done = p.done;
    progress = nullptr;
  }
};

// A rename batch of five pairs killed as it is about to rename its third file, the records after its plan lost
// with it (as a power cut loses them): the next start must tell from the folder that two pairs ran.
struct KilledBatch {
  testing::TempDir dir;
  std::string folder = (dir / "photos").string();
  testing::SteppedPrimitives* steps = nullptr;
  std::unique_ptr<FileSystem> files = [this] {
    auto stepped = std::make_unique<testing::SteppedPrimitives>(MakeNativePrimitives());
    steps = stepped.get();
    return FileSystemOver(std::move(stepped));
  }();
  testing::StateDir state;
  std::unique_ptr<JournalStore> store = JournalStoreIn(state.str());
  WatchingRunner runner;
  testing::FakeEnv window{*files};

  KilledBatch() {
    fs::create_directory(folder);
    for (const char* name : {"a", "b", "c", "d", "e"}) dir.Write(std::string("photos/") + name, name);
    window.env.journal = store.get();
    window.controls[Box::Folder] = folder;
    window.controls[Box::OldNames] = "a\r\nb\r\nc\r\nd\r\ne";
    window.controls[Box::NewNames] = "a2\r\nb2\r\nc2\r\nd2\r\ne2";
    const std::string third = folder + NativePathRules().separator + "c";
    steps->before = [third](const std::string& step, const std::string& path) -> std::optional<std::string> {
      if (step == "rename" && path == third) throw std::runtime_error("killed");
      return std::nullopt;
    };
    RunAction(RunBatch, window.env);
    Steps([](const std::string&, const std::string&) { return std::nullopt; });
    CutAfterPlan(state.str(), 0);
    window.env.runner = &runner;
  }
  void Steps(testing::SteppedPrimitives::Hook hook) { steps->before = std::move(hook); }
  std::string Contents() {
    std::string text;
    for (const auto& [name, bytes] : FilesUnder(folder)) text += (text.empty() ? "" : " ") + name + "=" + bytes;
    return text;
  }
  std::string LastMessage() { return window.dialogs.messages.empty() ? "" : window.dialogs.messages.back().text; }
  std::string Recovered() {
    return "上次批处理未正常结束（" + folder + "，2017-03-09 08:05:00）：完成 2 个，未处理 3 个。已完成的部分可以撤销（在任一按钮上按 Ctrl+Z）。";
  }
};

// Recovery runs its pairs as a batch does: through the window's runner, off the window's thread, with the progress
// window counting the pairs it decides.
TEST(RecoverBatches, RecoveryRunsThroughTheWindowsRunnerWithItsProgress) {
  KilledBatch killed;
  ASSERT_EQ(killed.Contents(), "a2=a b2=b c=c d=d e=e");
  RunAction(RecoverBatches, killed.window.env);
  EXPECT_EQ(killed.LastMessage(), killed.Recovered());
  EXPECT_EQ(killed.runner.runs, 1);
  EXPECT_EQ(killed.runner.total, 5u);
  EXPECT_EQ(killed.runner.done, 5u);
  RunAction(UndoLastBatch, killed.window.env);
  EXPECT_EQ(killed.Contents(), "a=a b=b c=c d=d e=e");
}

// A recovery cut short, cancelled from its progress window or killed before its end, leaves the batch to the next
// start, which takes it up and loses nothing: the undo after it brings every file back under its old name.
TEST(RecoverBatches, ARecoveryCutShortIsTakenUpAtTheNextStart) {
  for (const bool cancelled : {true, false}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "killed");
    KilledBatch killed;
    // Cancelled as it looks at the third pair's file the second time (the first was to replay the plan): it has
    // recorded the two pairs before it as done. Killed as it flushes the folder before its end record.
    const std::string third = killed.folder + NativePathRules().separator + "c";
    int looks = 0;
    killed.Steps([&](const std::string& step, const std::string& path) -> std::optional<std::string> {
      if (cancelled && step == "inspect" && path == third && ++looks == 2) killed.runner.progress->stop = true;
      if (!cancelled && step == "flush-folder") throw std::runtime_error("killed");
      return std::nullopt;
    });
    RunAction(RecoverBatches, killed.window.env);
    killed.Steps([](const std::string&, const std::string&) { return std::nullopt; });
    EXPECT_EQ(killed.Contents(), "a2=a b2=b c=c d=d e=e");
    std::string journal;
    for (const auto& entry : fs::directory_iterator(killed.state.str())) {
      if (entry.path().extension() != ".journal") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      journal = std::string(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(journal.find("\ndid 1"), std::string::npos) << journal;
    EXPECT_EQ(journal.find("\nend "), std::string::npos) << journal;
    if (cancelled) {
      EXPECT_EQ(looks, 2);
      EXPECT_EQ(killed.LastMessage(), "上次批处理未正常结束（" + killed.folder +
                                          "，2017-03-09 08:05:00）：已取消，下次启动时继续处理。");
    }
    killed.window.dialogs.messages.clear();
    RunAction(UndoLastBatch, killed.window.env);  // a batch that is not recovered yet is no batch to undo
    EXPECT_EQ(killed.Contents(), "a2=a b2=b c=c d=d e=e");
    RunAction(RecoverBatches, killed.window.env);
    EXPECT_EQ(killed.LastMessage(), killed.Recovered());
    RunAction(UndoLastBatch, killed.window.env);
    EXPECT_EQ(killed.LastMessage(), "已撤销：恢复 2 个，失败 0 个");
    EXPECT_EQ(killed.Contents(), "a=a b=b c=c d=d e=e");
  }
}

}  // namespace
}  // namespace qm
