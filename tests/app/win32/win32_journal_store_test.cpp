// The journal store on Windows, with the real Win32 calls: what lies under a journal's name and is no journal of
// the user's is set aside unread, and a state folder that is a link, or that others may change, keeps no
// journal. Wine shows some of it; each case it cannot show says so in a line.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <iostream>

#include "platform/file_system.h"
#include "platform/journal_store.h"
#include "rename/journal.h"
#include "rename/recover_batches.h"
#include "rename/run_action.h"
#include "rename/run_batch.h"
#include "rename/undo_batch.h"
#include "support/fake_window.h"
#include "win32_support.h"

namespace qm {
namespace {

using testing::Win32TempDir;

// Widens each byte to one wide character as it stands, which gives the right wide name only where
// the text is ASCII.
std::wstring WideOf(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Whether an entry exists under `path`, without following it.
bool EntryExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// CREATE_NEW fails wherever any entry already has the name, so this never writes through an
// existing file or link; false where the open or the write fails.
bool WriteNew(const std::string& path, const std::string& bytes) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  DWORD written = 0;
  const bool made = file != INVALID_HANDLE_VALUE && WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return made;
}

// Wine is known by an export of its ntdll that Windows does not have.
bool UnderWine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

// Each row puts one kind of entry under a journal's name in a fresh state folder, then runs
// recovery and undo. The user's file must stay whole, and the entry must be renamed with
// ".set-aside", which a message must name.
TEST(JournalStoreWin32, WhatIsNoJournalOfTheUsersIsSetAsideUnread) {
  // The opening lines of a journal, written by the rows that need bytes in the file: the huge file
  // and the foreign name.
  const std::string unfinished = "quindrel-morvask journal 1\nbatch rename\ntime 2026-12-13 01:02:03\n";
  const std::string journal_name = "20261213-010203-77-abcdef.journal";
  struct Entry {
    const char* what;
    std::string name;
    // Makes the entry `path` in the state folder; false where this system cannot make it.
    std::function<bool(const std::string& path, const Win32TempDir& dir)> make;
  };
  const Entry rows[] = {
      {"a second name of a user's file", journal_name,
       [](const std::string& path, const Win32TempDir& dir) {
         // A hard link makes the journal's name a second entry of the victim, so reading or
         // removing through it would reach the user's bytes.
         return CreateHardLinkA(path.c_str(), (dir / "victim").c_str(), nullptr) != 0;
       }},
      {"a symbolic link to a user's file", journal_name,
       [](const std::string& path, const Win32TempDir& dir) {
         // The call's result is ignored: only whether an entry now exists decides.
         CreateSymbolicLinkA(path.c_str(), (dir / "victim").c_str(), 0);
         return EntryExists(path);  // Wine 8 says it made one and makes nothing
       }},
      {"a folder", journal_name,
       [](const std::string& path, const Win32TempDir&) { return CreateDirectoryA(path.c_str(), nullptr) != 0; }},
      {"a huge file that says nothing of its size", journal_name,
       [&](const std::string& path, const Win32TempDir&) {
         if (!WriteNew(path, unfinished)) return false;
         const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
         LARGE_INTEGER size;
         // 8 << 30 is 8589934592 bytes: SetEndOfFile grows the file to that size while only its
         // first lines hold text.
         size.QuadPart = LONGLONG{8} << 30;
         const bool made = SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && SetEndOfFile(file);
         CloseHandle(file);
         return made;
       }},
      {"a name of the journals' kind that is not the program's", "notes.journal",
       [&](const std::string& path, const Win32TempDir& dir) {
         // The name ends like a journal's but has another form; its text names the test folder as
         // a source, so acting on it would touch real files.
         return WriteNew(path, unfinished + "source " + dir.str() + "\nplanned 0\n");
       }},
  };
  auto files = MakeNativeFileSystem();
  for (const Entry& row : rows) {
    SCOPED_TRACE(row.what);
    Win32TempDir dir;
    dir.Write("victim", "precious bytes");
    CreateDirectoryA((dir / "photos").c_str(), nullptr);
    const std::string state = dir / "state";
    ASSERT_TRUE(CreateDirectoryA(state.c_str(), nullptr));
    // The store is made before the entry appears, so it meets the entry only when recovery reads
    // the folder.
    std::unique_ptr<JournalStore> store = JournalStoreIn(state);
    const std::string path = state + "\\" + row.name;
    // A kind of entry the system cannot make is noted and skipped, not failed.
    if (!row.make(path, dir)) {
      std::cout << "[   NOTE   ] not shown on this system (it cannot make one): " << row.what
                << " under a journal's name\n";
      continue;
    }
    testing::FakeEnv window(*files);
    window.env.journal = store.get();
    // Recovery and then undo both run, and neither may read or follow the entry.
    RunAction(RecoverBatches, window.env);
    RunAction(UndoLastBatch, window.env);
    EXPECT_EQ(dir.Read("victim"), "precious bytes");
    EXPECT_FALSE(EntryExists(path));
    EXPECT_TRUE(EntryExists(path + ".set-aside"));
    std::string said;
    // All dialog texts are joined, so the set-aside path may appear in any of them.
    for (const auto& message : window.dialogs.messages) said += message.text + "\n";
    EXPECT_NE(said.find(path + ".set-aside"), std::string::npos) << said;
  }
}

TEST(JournalStoreWin32, AStateFolderThatIsALinkOrThatOthersMayChangeKeepsNoJournal) {
  auto files = MakeNativeFileSystem();
  // Runs a one-pair rename, a to b, in the photos folder and returns the last message, which holds
  // the batch's result and any journal failure.
  const auto batch_says = [&](JournalStore& store, const Win32TempDir& dir) {
    dir.Write("photos\\a", "a");
    testing::FakeEnv window(*files);
    window.env.journal = &store;
    window.controls[Box::Folder] = dir / "photos";
    window.controls[Box::OldNames] = "a";
    window.controls[Box::NewNames] = "b";
    RunAction(RunBatch, window.env);
    return window.dialogs.messages.back().text;
  };
  {
    Win32TempDir dir;
    CreateDirectoryA((dir / "photos").c_str(), nullptr);
    CreateDirectoryA((dir / "elsewhere").c_str(), nullptr);
    // A directory link in place of the state folder. The message must name the state path, and
    // nothing may land in the folder it points to.
    CreateSymbolicLinkA((dir / "state").c_str(), (dir / "elsewhere").c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
    if (!EntryExists(dir / "state")) {
      std::cout << "[   NOTE   ] not shown on this system (it makes no links, as Wine 8): a link in place of the "
                   "state folder\n";
    } else {
      std::unique_ptr<JournalStore> store = JournalStoreIn(dir / "state");
      EXPECT_NE(batch_says(*store, dir).find(dir / "state"), std::string::npos);
      EXPECT_TRUE(testing::NamesIn(dir / "elsewhere").empty());
    }
  }
  {
    // Everyone may write to it.
    Win32TempDir dir;
    CreateDirectoryA((dir / "photos").c_str(), nullptr);
    CreateDirectoryA((dir / "state").c_str(), nullptr);
    EXPLICIT_ACCESSW everyone{};
    everyone.grfAccessPermissions = GENERIC_ALL;
    everyone.grfAccessMode = GRANT_ACCESS;
    everyone.grfInheritance = NO_INHERITANCE;
    everyone.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    everyone.Trustee.ptstrName = const_cast<wchar_t*>(L"EVERYONE");
    PACL old_access = nullptr, new_access = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring state = WideOf(dir / "state");
    // The three calls chain: read the folder's access list, add full access for Everyone without
    // inheritance, and write the list back. granted holds only if every call succeeds.
    bool granted = GetNamedSecurityInfoW(state.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                         &old_access, nullptr, &descriptor) == ERROR_SUCCESS &&
                   SetEntriesInAclW(1, &everyone, old_access, &new_access) == ERROR_SUCCESS &&
                   SetNamedSecurityInfoW(state.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                         new_access, nullptr) == ERROR_SUCCESS;
    // old_access points into descriptor, so only descriptor and the new list are freed.
    LocalFree(new_access);
    LocalFree(descriptor);
    // Whether the system kept it: Wine keeps no access lists of its own.
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID anyone = nullptr;
    PACL now = nullptr;
    descriptor = nullptr;
    // The list is read back, and granted is reset, so only what the system actually kept counts.
    // It becomes true only for an allow entry for the world SID that grants a right to add files
    // or write.
    if (granted && AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &anyone) &&
        GetNamedSecurityInfoW(state.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &now,
                              nullptr, &descriptor) == ERROR_SUCCESS) {
      granted = false;
      for (DWORD i = 0; now && i < now->AceCount; ++i) {
        void* entry = nullptr;
        // Only access-allowed entries are checked; deny and other entries are skipped.
        if (!GetAce(now, i, &entry) || static_cast<ACE_HEADER*>(entry)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        // SidStart is the first word of the SID stored inside the entry.
        granted = granted || (EqualSid(const_cast<DWORD*>(&allowed->SidStart), anyone) &&
                              (allowed->Mask & (FILE_ADD_FILE | GENERIC_ALL | GENERIC_WRITE)));
      }
      LocalFree(descriptor);
    }
    if (anyone) FreeSid(anyone);
    std::unique_ptr<JournalStore> store = JournalStoreIn(dir / "state");
    const std::string said = batch_says(*store, dir);
    // Where the grant was not kept, the folder counts as the user's own, so the batch ends with no
    // journal failure.
    if (!granted) {
      std::cout << "[   NOTE   ] not shown on this system (it keeps no access lists, as Wine): a state folder that "
                   "others may write to\n";
      EXPECT_EQ(said, ChineseTexts().batch_done);  // and the folder as it is keeps the journals
    } else {
      // The batch itself succeeds, and journal_failed follows on its own line, wrapping
      // state_folder_not_yours with the state folder's path.
      EXPECT_EQ(said, ChineseTexts().batch_done + "\n" +
                          Fill(ChineseTexts().journal_failed,
                               {Fill(ChineseTexts().state_folder_not_yours, {dir / "state"})}));
    }
  }
  // This case is only noted, never checked: under Wine every file belongs to the user.
  if (UnderWine()) {
    std::cout << "[   NOTE   ] not shown under Wine: a state folder owned by another user (Wine keeps no owners: "
                 "every file is the user's)\n";
  }
}

}  // namespace
}  // namespace qm
