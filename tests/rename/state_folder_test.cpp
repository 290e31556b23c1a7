// The state folder trusts nothing: journals crafted to reach outside their batch's folders, and state folders
// that someone else could have written to, on real folders. The start and the undo touch nothing outside the
// batch's folders, never hang, and read no more than a small budget of bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>

#include "platform/file_system.h"
#include "platform/journal_store.h"
#include "rename/journal.h"
#include "rename/journal_checks.h"
#include "rename/recover_batches.h"
#include "rename/run_action.h"
#include "rename/run_batch.h"
#include "rename/undo_batch.h"
#include "support/fake_window.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// The bytes this process has read through the system so far (every read and pread).
uint64_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// Every file under `folder` with its bytes (a link as where it leads).
std::map<std::string, std::string> Contents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    if (fs::is_symlink(entry.symlink_status())) {
      contents[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      contents[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return contents;
}

std::string FactsText(const FileFacts& facts) {
  return "f " + std::to_string(facts.id.volume) + " " + std::to_string(facts.id.file) + " " +
         std::to_string(facts.size) + " " + std::to_string(facts.modified);
}

// A batch's folder, a folder beside it that no batch names, and a state folder, around the real file system.
struct StateFolderWorld {
  testing::TempDir dir;
  std::string photos = (dir / "photos").string(), outside = (dir / "outside").string();
  std::string state = (dir / "state").string();
  std::unique_ptr<FileSystem> files = MakeNativeFileSystem();

  StateFolderWorld() {
    fs::create_directory(photos);
    fs::create_directory(outside);
    dir.Write("outside/victim", "precious bytes");
  }
  std::string Facts(const std::string& path) {
    FileFacts facts;
    files->Examine(path, &facts);
    return FactsText(facts);
  }
  // The files of the batch's folder and of the folder beside it, with their bytes.
  std::map<std::string, std::string> Everything() {
    std::map<std::string, std::string> everything;
    for (const auto& [name, bytes] : Contents(photos)) everything["photos/" + name] = bytes;
    for (const auto& [name, bytes] : Contents(outside)) everything["outside/" + name] = bytes;
    return everything;
  }
  // Runs `action` on the batch's folder with these names against `store`; its last message.
  std::string Act(void (*action)(Env&), JournalStore* store, const std::string& old_names = {},
                  const std::string& new_names = {}) {
    testing::FakeEnv window(*files);
    window.env.journal = store;
    window.controls[Box::Folder] = photos;
    window.controls[Box::OldNames] = old_names;
    window.controls[Box::NewNames] = new_names;
    RunAction(action, window.env);
    return window.dialogs.messages.empty() ? std::string() : window.dialogs.messages.back().text;
  }
  // Runs the start (recovery) and an undo against `store`; their messages, one a line.
  std::string StartAndUndo(JournalStore* store) {
    testing::FakeEnv window(*files);
    window.env.journal = store;
    RunAction(RecoverBatches, window.env);
    RunAction(UndoLastBatch, window.env);
    std::string said;
    for (const auto& message : window.dialogs.messages) said += message.text + "\n";
    return said;
  }
};

// Journals that name files outside their batch's folders, as damage or a crafted file could: each is set aside
// (renamed, never acted on) and said so at the start; nothing outside the batch's folder is touched.
TEST(StateFolder, ACraftedJournalIsSetAsideAndTouchesNothingOutsideItsFolders) {
  struct Crafted {
    const char* what;
    // The journal's text after its version line, from the world it is written in.
    std::function<std::string(StateFolderWorld&)> text;
  };
  const auto header = [](const std::string& source, const char* kind = "rename") {
    return std::string("batch ") + kind + "\ntime 2026-12-13 01:02:03\nsource " + EscapeName(source) +
           "\ncodepage 0\nidentities kept\ntag tag1-\n";
  };
  const Crafted rows[] = {
      {"a `..` in a pair's new name, with a crossing step: the start would remove the file it names",
       [&](StateFolderWorld& w) {
         w.dir.Write("photos/a", "precious bytes");  // the same size; its time is set alike below
         fs::last_write_time(w.dir / "photos" / "a", fs::last_write_time(w.dir / "outside" / "victim"));
         return header(w.photos) + "pair a ../outside/victim " + w.Facts(w.photos + "/a") + "\nplanned 1\nstep 0 crossing " +
                EscapeName(w.outside + "/victim") + "\n";
       }},
      {"an absolute detour path: the start would move the file it names",
       [&](StateFolderWorld& w) {
         return header(w.photos) + "pair a b " + w.Facts(w.outside + "/victim") + "\nplanned 1\nstep 0 detour " +
                EscapeName(w.outside + "/victim") + "\n";
       }},
      {"a detour path through `..` out of the batch's folder, with the batch's tag",
       [&](StateFolderWorld& w) {
         w.dir.Write("outside/.quindrel-morvask-tag1-x.tmp", "another program's file");
         return header(w.photos) + "pair a b " + w.Facts(w.outside + "/victim") + "\nplanned 1\nstep 0 detour " +
                EscapeName(w.photos + "/../outside/.quindrel-morvask-tag1-x.tmp") + "\n";
       }},
      {"a case probe through `..` out of the batch's folder, with the batch's tag: the start would remove it",
       [&](StateFolderWorld& w) {
         w.dir.Write("outside/.quindrel-morvask-tag1-p.tmp", "");
         return header(w.photos) + "pair a b " + w.Facts(w.outside + "/victim") + "\nplanned 1\nprobe " +
                EscapeName(w.photos + "/../outside/.quindrel-morvask-tag1-p.tmp") + "\n";
       }},
      {"a detour path inside the folder without the batch's tag: a user's file",
       [&](StateFolderWorld& w) {
         w.dir.Write("photos/mine", "a user's own file");
         return header(w.photos) + "pair a b " + w.Facts(w.photos + "/mine") + "\nplanned 1\nstep 0 detour " +
                EscapeName(w.photos + "/mine") + "\n";
       }},
      {"an undo that undoes `../outside/victim`: the start would rewrite that file",
       [&](StateFolderWorld& w) {
         return header(w.photos, "undo") + "undoes ../outside/victim\npair x y -\nplanned 1\n";
       }},
      {"a source folder through `..`: the undo would rename a file outside",
       [&](StateFolderWorld& w) {
         return header(w.photos + "/../outside") + "pair elsewhere victim " + w.Facts(w.outside + "/victim") +
                "\nplanned 1\ndid 0\nend 1 0\n";
       }},
      {"an absolute old name, done", [&](StateFolderWorld& w) {
         return header(w.photos) + "pair " + EscapeName(w.outside + "/victim") + " b " + w.Facts(w.outside + "/victim") +
                "\nplanned 1\ndid 0\nend 1 0\n";
       }},
      {"`undone ../x`", [&](StateFolderWorld& w) { return header(w.photos) + "pair a b -\nplanned 1\nundone ../x\n"; }},
      {"a tag that is a path", [&](StateFolderWorld& w) {
         std::string text = header(w.photos) + "pair a b -\nplanned 1\n";
         return text.replace(text.find("tag tag1-"), 9, "tag ../");
       }},
  };
  for (const Crafted& row : rows) {
    SCOPED_TRACE(row.what);
    StateFolderWorld world;
    std::unique_ptr<JournalStore> store = JournalStoreIn(world.state);
    std::unique_ptr<JournalFile> journal = store->Create("20261213-010203", nullptr);
    ASSERT_TRUE(journal);
    const std::string name = journal->name();
    journal->Append("quindrel-morvask journal 1\n" + row.text(world), nullptr);
    journal.reset();  // the program that wrote it is gone
    const auto before = world.Everything();

    const std::string said = world.StartAndUndo(store.get());
    EXPECT_EQ(world.Everything(), before) << said;
    EXPECT_FALSE(fs::exists(fs::path(world.state) / name));
    EXPECT_TRUE(fs::exists(fs::path(world.state) / (name + ".set-aside")));
    const std::string notice = "已将无法使用的批处理记录移到一旁：" + world.state + "/" + name + ".set-aside\n";
    EXPECT_NE(said.find(notice), std::string::npos) << said;
    EXPECT_EQ(said.find(notice), said.rfind(notice)) << said;  // said once
  }
}

// A pair whose name RunBatch refuses is written into the plan all the same, as one that never reached the file
// system: its journal is sound, and the rest of the batch is undone.
TEST(StateFolder, ABatchWithARefusedNameIsStillUndone) {
  StateFolderWorld world;
  std::unique_ptr<JournalStore> store = JournalStoreIn(world.state);
  world.dir.Write("photos/a", "a");
  world.Act(RunBatch, store.get(), "a\r\n../outside/victim", "A\r\nstolen");
  EXPECT_EQ(world.Act(UndoLastBatch, store.get()), "已撤销：恢复 1 个，失败 0 个");
  EXPECT_EQ(world.dir.Read("photos/a"), "a");
  EXPECT_TRUE(store->TakeSetAside().empty());
}

// The same pair when the batch was killed before its "failed" record reached the disk: recovery looks at nothing
// of it, and removes nothing from the folder its refused name leads to.
TEST(StateFolder, ARefusedPairWhoseRecordWasLostLeadsRecoveryNowhere) {
  StateFolderWorld world;
  std::unique_ptr<JournalStore> store = JournalStoreIn(world.state);
  world.dir.Write("outside/.quindrel-morvask-tag1-zz.tmp", "another program's bytes");
  std::unique_ptr<JournalFile> journal = store->Create("20261213-010203", nullptr);
  ASSERT_TRUE(journal);
  journal->Append("quindrel-morvask journal 1\nbatch rename\ntime 2026-12-13 01:02:03\nsource " +
                      EscapeName(world.photos) + "\ncodepage 0\nidentities kept\ntag tag1-\npair ../outside/x y -\n"
                      "planned 1\n",
                  nullptr);
  journal.reset();
  const auto before = world.Everything();
  const std::string said = world.StartAndUndo(store.get());
  EXPECT_EQ(world.Everything(), before) << said;
}

// The folder is opened once and kept open; one removed while the program runs (by the user, or a cleaner) is
// found, checked and made anew, not written to where nobody can see it.
TEST(StateFolder, AStateFolderRemovedWhileTheProgramRunsIsMadeAnew) {
  StateFolderWorld world;
  std::unique_ptr<JournalStore> store = JournalStoreIn(world.state);
  world.dir.Write("photos/a", "a");
  world.Act(RunBatch, store.get(), "a", "b");
  fs::remove_all(world.state);
  EXPECT_EQ(world.Act(RunBatch, store.get(), "b", "c"), "处理结束");
  world.Act(UndoLastBatch, store.get());
  EXPECT_EQ(world.dir.Read("photos/b"), "a");
}

// State folders that someone other than the user could have written to, and entries under a journal's name that
// are no journal of the user's. A refused folder keeps no journal and the batch's message says why; an entry
// that is no journal is set aside unopened or unread; nothing outside the batch's folders changes, the start
// returns, and it reads no more than a small budget of bytes.
TEST(StateFolder, AHostileStateFolderIsRefusedAndNoEntryOfItIsFollowedOrReadWhole) {
  const bool root = geteuid() == 0;
  constexpr uint64_t kReadBudget = 1 << 20;
  const std::string unfinished = "quindrel-morvask journal 1\nbatch rename\ntime 2026-12-13 01:02:03\n";
  struct Hostile {
    const char* what;
    bool needs_root;
    // Makes the state folder hostile; returns the folder the refusal names, or nothing where the store is to work.
    std::function<std::optional<std::string>(StateFolderWorld&)> make;
    bool set_aside = true;  // the hostile entry is renamed aside (else it stays, read no further than its text)
  };
  const auto journal = [](StateFolderWorld& w) { return fs::path(w.state) / "20261213-010203-77-abcdef.journal"; };
  const Hostile rows[] = {
      {"owned by another user", true,
       [](StateFolderWorld& w) -> std::optional<std::string> {
         fs::create_directory(w.state);
         EXPECT_EQ(chown(w.state.c_str(), 54321, 54321), 0);
         return w.state;
       }},
      {"a folder above it that others may write to", false,
       [](StateFolderWorld& w) -> std::optional<std::string> {
         const fs::path above = w.dir / "shared";
         fs::create_directory(above);
         fs::permissions(above, fs::perms::all);  // 0777, not sticky
         w.state = (above / "state").string();
         return above.string();
       }},
      {"its own folder with mode 0777: tightened to the user alone", false,
       [](StateFolderWorld& w) -> std::optional<std::string> {
         fs::create_directory(w.state);
         fs::permissions(w.state, fs::perms::all);
         return std::nullopt;
       }},
      {"a link in place of the folder", false,
       [](StateFolderWorld& w) -> std::optional<std::string> {
         fs::create_directory_symlink(w.outside, w.state);
         return w.state;
       }},
      {"a link in place of a journal, to a user's file", false,
       [&](StateFolderWorld& w) -> std::optional<std::string> {
         fs::create_directory(w.state);
         fs::create_symlink(w.outside + "/victim", journal(w));
         return std::nullopt;
       }},
      {"a second name of a user's file in place of a journal", false,
       [&](StateFolderWorld& w) -> std::optional<std::string> {
         fs::create_directory(w.state);
         fs::create_hard_link(w.outside + "/victim", journal(w));
         return std::nullopt;
       }},
      {"a journal that another user wrote into the user's folder", true,
       [&](StateFolderWorld& w) -> std::optional<std::string> {
         fs::create_directory(w.state);
         std::ofstream(journal(w), std::ios::binary)
             << "quindrel-morvask journal 1\nbatch rename\ntime 2026-12-13 01:02:03\nsource " << EscapeName(w.outside)
             << "\ncodepage 0\nidentities kept\ntag abc-\npair elsewhere victim " << w.Facts(w.outside + "/victim")
             << "\nplanned 1\ndid 0\nend 1 0\n";
         EXPECT_EQ(chown(journal(w).c_str(), 54321, 54321), 0);
         return std::nullopt;
       }},
      {"a FIFO under a journal's name", false,
       [&](StateFolderWorld& w) -> std::optional<std::string> {
         fs::create_directory(w.state);
         EXPECT_EQ(mkfifo(journal(w).c_str(), 0600), 0);
         return std::nullopt;
       }},
      {"a link to /dev/zero under a journal's name", false,
       [&](StateFolderWorld& w) -> std::optional<std::string> {
         fs::create_directory(w.state);
         fs::create_symlink("/dev/zero", journal(w));
         return std::nullopt;
       }},
      {"the device of /dev/zero under a journal's name", true,
       [&](StateFolderWorld& w) -> std::optional<std::string> {
         fs::create_directory(w.state);
         EXPECT_EQ(mknod(journal(w).c_str(), S_IFCHR | 0600, makedev(1, 5)), 0);
         return std::nullopt;
       }},
      {"a huge file that says nothing of its size", false,
       [&](StateFolderWorld& w) -> std::optional<std::string> {
         fs::create_directory(w.state);
         std::ofstream(journal(w), std::ios::binary) << unfinished;
         fs::resize_file(journal(w), uint64_t{8} << 30);  // sparse: it takes no room
         return std::nullopt;
       }},
      {"a file far larger than the two pairs its header counts", false,
       [&](StateFolderWorld& w) -> std::optional<std::string> {
         fs::create_directory(w.state);
         std::ofstream(journal(w), std::ios::binary) << unfinished << "pairs 2\n";
         fs::resize_file(journal(w), uint64_t{16} << 20);
         return std::nullopt;
       }},
      {"a sparse file whose header counts more pairs than any batch holds: read no further than its text", false,
       [&](StateFolderWorld& w) -> std::optional<std::string> {
         fs::create_directory(w.state);
         std::ofstream(journal(w), std::ios::binary) << unfinished << "pairs 4000000000\n";
         fs::resize_file(journal(w), uint64_t{64} << 20);  // room written ahead, or so it seems: zeros
         return std::nullopt;
       },
       false},
      {"a name of the journals' kind that is not the program's", false,
       [&](StateFolderWorld& w) -> std::optional<std::string> {
         fs::create_directory(w.state);
         fs::create_symlink(w.outside + "/victim", fs::path(w.state) / "notes.journal");
         return std::nullopt;
       }},
  };
  for (const Hostile& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.needs_root && !root) {
      std::cout << "[   NOTE   ] not shown here (needs root): a state folder " << row.what << "\n";
      continue;
    }
    StateFolderWorld world;
    const std::optional<std::string> refused = row.make(world);
    const auto before = world.Everything();
    std::unique_ptr<JournalStore> store = JournalStoreIn(world.state);
    std::set<std::string> entries_before;
    if (!refused) {
      for (const auto& entry : fs::directory_iterator(world.state)) entries_before.insert(entry.path().filename());
    }

    const uint64_t read_before = BytesReadSoFar();
    const std::string said = world.StartAndUndo(store.get());
    EXPECT_LT(BytesReadSoFar() - read_before, kReadBudget);
    EXPECT_EQ(world.Everything(), before) << said;

    // A batch runs all the same; where the folder is refused, its message says which folder and why.
    const auto outside_before = Contents(world.outside);
    world.dir.Write("photos/a", "a");
    const std::string message = world.Act(RunBatch, store.get(), "a", "b");
    EXPECT_EQ(world.dir.Read("photos/b"), "a");
    if (refused) {
      EXPECT_EQ(message, "处理结束\n（本次操作无法撤销：记录目录不是当前用户独有的：" + *refused + "）");
      EXPECT_EQ(Contents(world.outside), outside_before) << "nothing written where a link led";
      continue;
    }
    EXPECT_EQ(message, "处理结束");
    EXPECT_EQ(fs::status(world.state).permissions() & fs::perms::all, fs::perms::owner_all);
    // Each hostile entry was renamed aside, as it was (a link stays a link), and the start said so.
    for (const std::string& entry : entries_before) {
      if (!row.set_aside) {
        EXPECT_TRUE(fs::exists(fs::path(world.state) / entry)) << entry;
        continue;
      }
      EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(world.state) / entry))) << entry;
      EXPECT_TRUE(fs::exists(fs::symlink_status(fs::path(world.state) / (entry + ".set-aside")))) << entry;
      EXPECT_NE(said.find("已将无法使用的批处理记录移到一旁：" + world.state + "/" + entry + ".set-aside"),
                std::string::npos)
          << said;
    }
  }
}

// Where the journals go: $XDG_STATE_HOME, else $HOME/.local/state, each only if absolute, else the home that the
// user database gives; as root with another user's home (sudo keeps HOME), no journal, and the batch says why.
TEST(StateFolder, TheFolderIsChosenFromAbsolutePathsOnlyAndAnotherUsersHomeIsRefused) {
  const auto keep = [](const char* name) {
    const char* value = std::getenv(name);
    return std::optional<std::string>(value ? std::optional<std::string>(value) : std::nullopt);
  };
  const std::optional<std::string> xdg = keep("XDG_STATE_HOME"), home = keep("HOME");
  const auto put_back = [](const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  };
  setenv("XDG_STATE_HOME", "/srv/state", 1);
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(MakeNativeJournalStore()->folder(), "/srv/state/quindrel-morvask");
  setenv("XDG_STATE_HOME", "relative/state", 1);
  EXPECT_EQ(MakeNativeJournalStore()->folder(), "/home/someone/.local/state/quindrel-morvask");
  setenv("HOME", "relative", 1);
  const std::string from_passwd = MakeNativeJournalStore()->folder();
  EXPECT_TRUE(from_passwd.empty() ||
              (from_passwd[0] == '/' && from_passwd.find("/.local/state/quindrel-morvask") != std::string::npos))
      << from_passwd;
  EXPECT_EQ(from_passwd.find("relative"), std::string::npos);

  if (geteuid() != 0) {
    std::cout << "[   NOTE   ] not shown here (needs root): root with another user's HOME\n";
  } else {
    StateFolderWorld world;
    const fs::path alice = world.dir / "alice";
    fs::create_directory(alice);
    EXPECT_EQ(chown(alice.c_str(), 54321, 54321), 0);
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", alice.c_str(), 1);
    std::unique_ptr<JournalStore> store = MakeNativeJournalStore();
    world.dir.Write("photos/a", "a");
    EXPECT_EQ(world.Act(RunBatch, store.get(), "a", "b"),
              "处理结束\n（本次操作无法撤销：记录目录不是当前用户独有的：" + alice.string() + "）");
    EXPECT_FALSE(fs::exists(alice / ".local"));  // nothing made in another user's home
  }
  put_back("XDG_STATE_HOME", xdg);
  put_back("HOME", home);
}

// The checks of a journal's names under the Windows rules, where a path has more ways to lead elsewhere: a
// drive's current folder, "/" beside the backslash, and a GBK character whose second byte is a backslash (0x5C).
TEST(StateFolder, AJournalsNamesAreCheckedUnderTheWindowsRules) {
  const PathRules windows{'\\', [](unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }};
  const std::string gbk_folder = "C:\\photos\\\x81\x5C";  // its last character's second byte is 0x5C
  struct Row {
    const char* what;
    std::string source, old_name, new_name, detour;
    bool sound;
  };
  const Row rows[] = {
      {"as the program writes one", "C:\\photos", "a", "sub\\b", "C:\\photos\\sub\\.quindrel-morvask-tag1-x.tmp", true},
      {"a folder whose last character ends in 0x5C", gbk_folder, "\x81\x5C" "a", "b",
       gbk_folder + "\\.quindrel-morvask-tag1-x.tmp", true},
      {"a network folder", "\\\\server\\share", "a", "b", "", true},
      {"a folder on a drive's current folder", "C:photos", "a", "b", "", false},
      {"a folder at the current drive's root", "\\photos", "a", "b", "", false},
      {"a folder through ..", "C:\\photos\\..\\windows", "a", "b", "", false},
      {"a new name through .. with /", "C:\\photos", "a", "sub/../../x", "", false},
      {"a new name of dots and spaces that the system reads as ..", "C:\\photos", "a", ".. \\x", "", false},
      {"an old name on another drive", "C:\\photos", "D:x", "b", "", false},
      {"a detour through ..", "C:\\photos", "a", "b", "C:\\photos\\..\\.quindrel-morvask-tag1-x.tmp", false},
      {"a detour in another folder that starts alike", "C:\\photos", "a", "b",
       "C:\\photos2\\.quindrel-morvask-tag1-x.tmp", false},
      {"a detour without the tag", "C:\\photos", "a", "b", "C:\\photos\\.quindrel-morvask-x.tmp", false},
  };
  for (const Row& row : rows) {
    JournaledBatch batch;
    batch.source = row.source;
    batch.tag = "tag1-";
    JournaledPair pair;
    pair.old_name = row.old_name;
    pair.new_name = row.new_name;
    pair.before = {true, false, {1, 2}, 3, 4};
    if (!row.detour.empty()) pair.detours.push_back(row.detour);
    batch.pairs.push_back(pair);
    EXPECT_EQ(ProblemOfJournal(batch, "20261213-010203-7-abcdef.journal", windows).empty(), row.sound) << row.what;
  }
}

TEST(StateFolder, OnlyTheProgramsOwnJournalNamesAreOpened) {
  for (const char* name : {"20261213-004503.000-4711-k3x9qa.journal", "20170309-080500-1-000000.journal",
                           "7-12-abcdef.journal"}) {
    EXPECT_TRUE(IsJournalName(name)) << name;
  }
  for (const char* name : {"../x.journal", "notes.journal", ".hidden-1-abcdef.journal", "a/b-1-abcdef.journal",
                           "x-1-ABCDEF.journal", "x-1-abcdef.journal.set-aside", "x--abcdef.journal", "-1-abcdef.journal",
                           "x-1-abcdef.Journal", ""}) {
    EXPECT_FALSE(IsJournalName(name)) << name;
  }
}

}  // namespace
}  // namespace qm
