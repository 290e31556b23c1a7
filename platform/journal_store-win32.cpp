#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/journal_store.h"
#include "platform/system_error-win32.h"

namespace qm {
namespace {

bool Fail(DWORD error, std::string* reason) {
  if (reason) *reason = SystemErrorText(error);
  return false;
}

// The counter of DrawNumber: a file of its own beside the journals, never taken for one.
constexpr const char* kCounterName = "order";

// The lock is on one byte far past any journal's end, so that it keeps other writers out but never a reader.
constexpr DWORD kLockOffsetHigh = 0x40000000;

bool LockWithoutWaiting(HANDLE file) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

std::wstring Wide(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Writes `bytes` at `offset`; `reached`, where given, receives the end of what was written.
bool WriteAt(HANDLE file, std::string_view bytes, uint64_t offset, std::string* reason, uint64_t* reached) {
  while (!bytes.empty()) {
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD written = 0;
    const DWORD chunk = DWORD(bytes.size() < (1u << 30) ? bytes.size() : (1u << 30));
    if (!WriteFile(file, bytes.data(), chunk, &written, &at)) return Fail(GetLastError(), reason);
    if (written == 0) return Fail(ERROR_DISK_FULL, reason);
    bytes.remove_prefix(written);
    offset += written;
    if (reached) *reached = offset;
  }
  return true;
}

bool SetEnd(HANDLE file, uint64_t end) {
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(end);
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

// Whether records may be written through a view of room already written in `file`: on NTFS, where writing into
// clusters that exist needs no new ones, and not in a compressed or sparse file, nor on another machine's folder
// (there a full disk would fail a store into the view, which nothing can report).
bool MapsSafely(HANDLE file) {
  FILE_ATTRIBUTE_TAG_INFO attributes{};
  if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &attributes, sizeof attributes) ||
      (attributes.FileAttributes & (FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_SPARSE_FILE))) {
    return false;
  }
  FILE_REMOTE_PROTOCOL_INFO remote{};
  if (GetFileInformationByHandleEx(file, FileRemoteProtocolInfo, &remote, sizeof remote)) return false;
  wchar_t system[MAX_PATH + 1] = {};
  if (!GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, nullptr, system, MAX_PATH + 1)) return false;
  return std::wstring(system) == L"NTFS";
}

// Reads up to `size` bytes at `offset`.
bool ReadAt(HANDLE file, uint64_t offset, size_t size, std::string* contents) {
  contents->resize(size);
  size_t got = 0;
  while (got < size) {
    OVERLAPPED at{};
    at.Offset = DWORD(offset + got);
    at.OffsetHigh = DWORD((offset + got) >> 32);
    DWORD now = 0;
    if (!ReadFile(file, contents->data() + got, DWORD(size - got), &now, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return false;
    }
    if (now == 0) break;
    got += now;
  }
  contents->resize(got);
  return true;
}

// Renames the file open as `file` to `path`, replacing what is there: with `in_use`, also a file that is open
// elsewhere (the rename that leaves open handles on the old file, where the system has it).
bool RenameOver(HANDLE file, const std::wstring& path, bool in_use) {
  constexpr DWORD kReplaceIfExists = 0x1, kPosixSemantics = 0x2;  // FILE_RENAME_FLAG_*
  // FileRenameInfoEx, which the headers name only for newer systems than the program is built for.
  constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + path.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  // The first member is a flag word in the one form and a BOOLEAN in the other: both read the low byte.
  const DWORD flags = in_use ? kReplaceIfExists | kPosixSemantics : TRUE;
  std::memcpy(buffer.data(), &flags, sizeof flags);
  info->RootDirectory = nullptr;
  info->FileNameLength = DWORD(path.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, path.c_str(), path.size() * sizeof(wchar_t));
  return SetFileInformationByHandle(file, in_use ? kRenameInfoEx : FileRenameInfo, info, DWORD(buffer.size())) != 0;
}

class Win32JournalFile : public JournalFile {
 public:
  // `end`: where the journal's text ends; the file may hold room after it. `folder`: the store's folder (empty:
  // a file that is never replaced).
  Win32JournalFile(std::string name, HANDLE file, uint64_t end, std::wstring folder = {})
      : name_(std::move(name)), folder_(std::move(folder)), file_(file), end_(end), size_(end),
        maps_(MapsSafely(file)) {}
  ~Win32JournalFile() override {
    Unmap();  // a mapped file cannot be made shorter
    if (file_ == INVALID_HANDLE_VALUE) return;  // let go by a Replace that could not be done
    // The room not used goes; should that fail, the zeros after the end record are no record.
    if (size_ > end_) SetEnd(file_, end_);
    CloseHandle(file_);  // the lock goes with the handle
  }
  Win32JournalFile(const Win32JournalFile&) = delete;
  Win32JournalFile& operator=(const Win32JournalFile&) = delete;

  const std::string& name() const override { return name_; }

  bool Append(std::string_view bytes, std::string* reason) override {
    if (bytes.empty()) return true;
    if (view_ && end_ + bytes.size() <= mapped_) {
      // Into the room through the view: no call to the system. The line end last, so that a kill in the middle
      // leaves the record without one, which no reader takes for a record.
      char* at = static_cast<char*>(view_) + end_;
      std::memcpy(at, bytes.data(), bytes.size() - 1);
      std::atomic_signal_fence(std::memory_order_release);
      at[bytes.size() - 1] = bytes.back();
      end_ += bytes.size();
      return true;
    }
    // Past the room: one write, carried out from its first byte on. One that fails leaves nothing.
    uint64_t reached = end_;
    if (!WriteAt(file_, bytes, end_, reason, &reached)) {
      if (reached > std::max(size_, end_)) SetEnd(file_, std::max(size_, end_));
      static const std::string kZeros(1 << 16, '\0');
      for (uint64_t at = end_; at < std::min(reached, size_);) {
        const size_t now = size_t(std::min<uint64_t>(std::min(reached, size_) - at, kZeros.size()));
        if (!WriteAt(file_, std::string_view(kZeros).substr(0, now), at, nullptr, nullptr)) break;
        at += now;
      }
      return false;
    }
    end_ += bytes.size();
    size_ = std::max(size_, end_);
    return true;
  }

  bool Flush(std::string* reason) override {
    // What went through the view first, then the file's own buffers and its metadata.
    if (view_ && !FlushViewOfFile(view_, 0)) return Fail(GetLastError(), reason);
    return FlushFileBuffers(file_) || Fail(GetLastError(), reason);
  }

  size_t Reserve(size_t bytes) override {
    static const std::string kZeros(1 << 16, '\0');
    uint64_t at = size_;
    const uint64_t until = end_ + bytes;
    while (at < until) {
      const size_t now = size_t(std::min<uint64_t>(until - at, kZeros.size()));
      uint64_t reached = at;
      const bool written = WriteAt(file_, std::string_view(kZeros).substr(0, now), at, nullptr, &reached);
      at = reached;
      if (!written) break;  // a full disk: the room is what was written
    }
    size_ = std::max(size_, at);
    if (!FlushFileBuffers(file_)) return 0;  // room whose clusters may not be there is no room
    Map();
    return size_t(size_ - end_);
  }

  bool ReadBack(std::string* contents) override {
    if (view_ && end_ <= mapped_) {
      contents->assign(static_cast<const char*>(view_), size_t(end_));
      return true;
    }
    return ReadAt(file_, 0, size_t(end_), contents) && contents->size() == end_;
  }

  bool Replace(std::string_view text, std::string* reason) override {
    if (folder_.empty()) return Fail(ERROR_INVALID_HANDLE, reason);
    const std::wstring beside = folder_ + L"\\" + Wide(name_) + Wide(kBesideSuffix);
    DeleteFileW(beside.c_str());  // what a program that died here left (a link is removed, never followed)
    const HANDLE next = CreateFileW(beside.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (next == INVALID_HANDLE_VALUE) return Fail(GetLastError(), reason);
    // Locked before it takes the journal's name: nobody takes the journal between the two.
    bool written = LockWithoutWaiting(next) || Fail(GetLastError(), reason);
    written = written && WriteAt(next, text, 0, reason, nullptr);
    written = written && (FlushFileBuffers(next) || Fail(GetLastError(), reason));
    // Over the journal while this program still holds it open, where the system can replace a file in use.
    bool renamed = written && RenameOver(next, Path(name_), true);
    if (written && !renamed) {
      // Elsewhere this handle goes first: the system replaces only a file that nobody holds open, so that a
      // program that opened the journal in that moment keeps it as it was, and the rename fails.
      Unmap();
      CloseHandle(file_);
      file_ = INVALID_HANDLE_VALUE;
      renamed = RenameOver(next, Path(name_), false) ||
                MoveFileExW(beside.c_str(), Path(name_).c_str(), MOVEFILE_REPLACE_EXISTING) ||
                Fail(GetLastError(), reason);
    }
    if (!renamed) {
      FILE_DISPOSITION_INFO remove{TRUE};
      SetFileInformationByHandle(next, FileDispositionInfo, &remove, sizeof remove);
      CloseHandle(next);
      return false;
    }
    Unmap();
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = next;
    end_ = size_ = text.size();
    maps_ = MapsSafely(next);
    return true;
  }

  bool Cut(size_t end, std::string* reason) override {
    const uint64_t cut = std::min<uint64_t>(end, end_);
    if (view_ && end_ <= mapped_) {
      std::memset(static_cast<char*>(view_) + cut, 0, size_t(end_ - cut));
    } else {
      static const std::string kZeros(1 << 16, '\0');
      for (uint64_t at = cut; at < end_;) {
        const size_t now = size_t(std::min<uint64_t>(end_ - at, kZeros.size()));
        if (!WriteAt(file_, std::string_view(kZeros).substr(0, now), at, reason, nullptr)) return false;
        at += now;
      }
    }
    end_ = cut;
    return true;
  }

 private:
  // Maps the file as far as it exists, where that is safe.
  void Map() {
    if (!maps_ || size_ <= mapped_) return;
    Unmap();
    mapping_ = CreateFileMappingW(file_, nullptr, PAGE_READWRITE, DWORD(size_ >> 32), DWORD(size_), nullptr);
    if (!mapping_) return;  // the records then go through WriteFile
    view_ = MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, SIZE_T(size_));
    if (!view_) {
      CloseHandle(mapping_);
      mapping_ = nullptr;
      return;
    }
    mapped_ = size_;
  }
  void Unmap() {
    if (view_) UnmapViewOfFile(view_);
    if (mapping_) CloseHandle(mapping_);
    view_ = nullptr;
    mapping_ = nullptr;
    mapped_ = 0;
  }

  std::wstring Path(std::string_view name) const { return folder_ + L"\\" + Wide(name); }

  std::string name_;
  std::wstring folder_;
  HANDLE file_;
  uint64_t end_, size_;
  bool maps_;
  HANDLE mapping_ = nullptr;
  void* view_ = nullptr;
  uint64_t mapped_ = 0;
};


// Reads up to `size` bytes from the start in chunks, no further than the chunk that holds the first zero byte:
// the journal's text ends there, and the zeros after it (room written ahead, or a sparse file as large as its
// header claims) take neither time nor memory.
bool ReadToFirstZero(HANDLE file, uint64_t size, std::string* contents) {
  contents->clear();
  std::string chunk;
  while (contents->size() < size) {
    if (!ReadAt(file, contents->size(), size_t(std::min<uint64_t>(1 << 16, size - contents->size())), &chunk)) {
      return false;
    }
    if (chunk.empty()) break;
    *contents += chunk;
    if (chunk.find('\0') != std::string::npos) break;
  }
  return true;
}

// The well-known accounts that may change a user's own folder beside the user: the system and the
// administrators.
bool TrustedBesideUser(PSID sid) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID system = nullptr, administrators = nullptr;
  bool trusted = false;
  if (AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system)) {
    trusted = EqualSid(sid, system);
    FreeSid(system);
  }
  if (!trusted && AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                           0, 0, &administrators)) {
    trusted = EqualSid(sid, administrators);
    FreeSid(administrators);
  }
  return trusted;
}

// The rights that let someone put a journal into a folder, take one out, or change who may.
constexpr DWORD kChangingRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES |
                                  FILE_WRITE_EA | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Whether the folder open as `folder` is the user's alone: owned by the process's user (or the administrators,
// as what an elevated administrator makes is), and its access list lets nobody but that user, the system and the
// administrators change it. On a file system that keeps no owners and access lists at all (FAT) nobody can be
// told from the user, and the folder is taken as it is.
bool OwnedByUserAlone(HANDLE folder) {
  DWORD flags = 0;
  if (GetVolumeInformationByHandleW(folder, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
      !(flags & FILE_PERSISTENT_ACLS)) {
    return true;
  }
  PSID owner = nullptr;
  PACL access = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                      nullptr, &access, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool alone = false;
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
      const PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
      // An elevated administrator's folders are owned by the administrators, who may change it anyway. No
      // access list at all lets everyone in.
      alone = owner && (EqualSid(owner, user) || TrustedBesideUser(owner)) && access;
      for (DWORD i = 0; alone && i < access->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(access, i, &entry)) {
          alone = false;
          break;
        }
        const auto* header = static_cast<ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
          // A denial takes rights away; an entry only for what is made inside the folder does not apply to it.
          alone = header->AceType == ACCESS_DENIED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) ||
                  header->AceType == SYSTEM_AUDIT_ACE_TYPE;
          continue;
        }
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if ((allowed->Mask & kChangingRights) && !EqualSid(sid, user) && !TrustedBesideUser(sid)) alone = false;
      }
    }
    CloseHandle(token);
  }
  LocalFree(descriptor);
  return alone;
}

// What a journal is on disk: a file (no folder, no link, no device) with one name, and its size.
bool IsPlainFile(HANDLE file, uint64_t* size) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info)) return false;
  *size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
         info.nNumberOfLinks == 1;
}

class Win32JournalStore : public JournalStoreNotes {
 public:
  explicit Win32JournalStore(std::wstring folder) : folder_(std::move(folder)) {
    // Shown in messages only: the folder in the ANSI code page, as far as it holds it.
    const int size = WideCharToMultiByte(CP_ACP, 0, folder_.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size > 1) {
      shown_.resize(size_t(size));
      WideCharToMultiByte(CP_ACP, 0, folder_.c_str(), -1, shown_.data(), size, nullptr, nullptr);
      shown_.resize(size_t(size - 1));
    }
  }
  ~Win32JournalStore() override {
    if (folder_handle_ != INVALID_HANDLE_VALUE) CloseHandle(folder_handle_);
  }
  Win32JournalStore(const Win32JournalStore&) = delete;
  Win32JournalStore& operator=(const Win32JournalStore&) = delete;

  const std::string& folder() const override { return shown_; }

  std::unique_ptr<JournalFile> Create(std::string_view stem, std::string* reason) override {
    if (!Folder(true, reason)) return nullptr;
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::string name = NewJournalName(stem, GetCurrentProcessId());
      const HANDLE file = CreateFileW(Path(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
      if (file == INVALID_HANDLE_VALUE) return Fail(GetLastError(), reason), nullptr;
      if (!LockWithoutWaiting(file)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        return Fail(error, reason), nullptr;
      }
      return std::make_unique<Win32JournalFile>(std::move(name), file, 0, folder_);
    }
    return Fail(ERROR_FILE_EXISTS, reason), nullptr;
  }

  std::vector<std::string> List() override {
    std::vector<std::string> names;
    std::vector<std::wstring> strangers;
    if (!Folder(false, nullptr)) return names;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(Path("*.journal").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      std::string name;
      bool ascii = true;
      for (const wchar_t* c = found.cFileName; *c; ++c) {
        ascii = ascii && *c < 0x80;
        name += char(*c);
      }
      // The pattern also finds names through their short names, and "x.journalx": only the long name counts.
      const std::wstring_view wide = found.cFileName;
      if (wide.size() <= 8 || wide.substr(wide.size() - 8) != L".journal") continue;
      if (ascii && IsJournalName(name)) {
        names.push_back(std::move(name));
      } else {
        strangers.emplace_back(wide);
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    for (const std::wstring& name : strangers) SetAsideWide(name);  // unopened: it is none of the program's
    return names;
  }

  bool Read(const std::string& name, std::string* contents) override {
    uint64_t size = 0;
    const HANDLE file = OpenJournal(name, GENERIC_READ, &size);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool read = ReadAt(file, 0, size_t(size), contents);  // no further than the size it was checked at
    CloseHandle(file);
    return read;
  }

  bool ReadEnds(const std::string& name, size_t head_size, size_t tail_size, std::string* head,
                std::string* tail, uint64_t* whole) override {
    uint64_t size = 0;
    const HANDLE file = OpenJournal(name, GENERIC_READ, &size, head);
    if (file == INVALID_HANDLE_VALUE) return false;
    // The head that the size check read serves, where it reaches as far.
    bool read = true;
    if (head_size <= kJournalHeadBytes) {
      head->resize(std::min(head->size(), head_size));
    } else {
      read = ReadAt(file, 0, size_t(std::min<uint64_t>(head_size, size)), head);
    }
    read = read && ReadAt(file, size > tail_size ? size - tail_size : 0,
                             size_t(std::min<uint64_t>(tail_size, size)), tail);
    CloseHandle(file);
    if (whole) *whole = size;
    return read;
  }

  std::unique_ptr<JournalFile> Take(const std::string& name, std::string* contents) override {
    uint64_t size = 0;
    const HANDLE file = OpenJournal(name, GENERIC_READ | GENERIC_WRITE, &size);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    // Its size is read again once it is locked: a batch that held it may have added to it meanwhile.
    if (!LockWithoutWaiting(file) || !IsPlainFile(file, &size) || !Fits(file, name, size) ||
        !ReadToFirstZero(file, size, contents)) {
      CloseHandle(file);
      return nullptr;
    }
    return std::make_unique<Win32JournalFile>(name, file, contents->size(), folder_);
  }

  bool DrawNumber(uint64_t* number, std::string* reason) override {
    if (!Folder(true, reason)) return false;
    const HANDLE file = CreateFileW(Path(kCounterName).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail(GetLastError(), reason);
    // Held only while the number is drawn: two programs starting batches at once wait for each other briefly.
    OVERLAPPED lock_at{};
    lock_at.OffsetHigh = kLockOffsetHigh;
    bool drawn = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock_at) != 0;
    std::string text;
    drawn = drawn && ReadAt(file, 0, 32, &text);
    uint64_t last = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), last);
    if (error != std::errc() || end == text.data()) last = 0;  // a new counter
    const std::string next = std::to_string(last + 1) + "\n";
    drawn = drawn && WriteAt(file, next, 0, reason, nullptr) && SetEnd(file, next.size()) && FlushFileBuffers(file);
    const DWORD error_now = GetLastError();
    CloseHandle(file);
    if (!drawn) return Fail(error_now, reason);
    *number = last + 1;
    return true;
  }

  bool WriteReport(const std::string& name, std::string_view text, std::string* path, std::string* reason) override {
    if (name.find_first_of("\\/:") != std::string::npos || IsJournalName(name) || !Folder(true, reason)) return false;
    *path = shown_ + "\\" + name;
    DeleteFileW(Path(name).c_str());  // a link under the name goes, never followed; the report is made anew
    const HANDLE file = CreateFileW(Path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail(GetLastError(), reason);
    Win32JournalFile report(name, file, 0);
    return report.Append(text, reason) && report.Flush(reason);
  }

  bool Remove(const std::string& name) override {
    if (!IsJournalName(name) || !Folder(false, nullptr)) return false;
    const HANDLE file = Open(name, GENERIC_READ | DELETE);
    if (file == INVALID_HANDLE_VALUE) return false;
    FILE_DISPOSITION_INFO remove{TRUE};
    const bool removed =
        LockWithoutWaiting(file) && SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof remove);
    CloseHandle(file);
    // A compacted form that a program died writing beside it goes with it.
    if (removed) DeleteFileW(Path(name + std::string(kBesideSuffix)).c_str());
    return removed;
  }

  bool SetAside(const std::string& name) override { return SetAsideWide(Wide(name)); }

 private:
  std::wstring Path(std::string_view name) const { return folder_ + L"\\" + Wide(name); }
  HANDLE Open(const std::string& name, DWORD access) const {
    // The entry itself, never what a link or a junction under a journal's name leads to.
    return CreateFileW(Path(name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  }

  // Opens and checks the state folder on first use (made with `make`): no link or junction, the user's alone.
  // The handle stays open, so that the folder cannot be renamed away while the program runs.
  bool Folder(bool make, std::string* reason) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (folder_handle_ != INVALID_HANDLE_VALUE) return true;
    if (!refused_.empty()) {
      if (reason) *reason = refused_;
      return false;
    }
    if (make && !CreateDirectoryW(folder_.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return Fail(GetLastError(), reason);
    }
    const HANDLE folder = CreateFileW(folder_.c_str(), READ_CONTROL | FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return Fail(GetLastError(), reason);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(folder, &info)) {
      const DWORD error = GetLastError();
      CloseHandle(folder);
      return Fail(error, reason);
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !OwnedByUserAlone(folder)) {
      CloseHandle(folder);
      refused_ = shown_;
      if (reason) *reason = refused_;
      return false;
    }
    folder_handle_ = folder;
    return true;
  }

  // Opens the journal `name` with `access`, if it is one: a name of the program's, a file on disk with one name
  // and no reparse point, of a size its head allows (`size`). What is not is set aside.
  HANDLE OpenJournal(const std::string& name, DWORD access, uint64_t* size, std::string* head = nullptr) {
    if (!IsJournalName(name) || !Folder(false, nullptr)) return INVALID_HANDLE_VALUE;
    const HANDLE file = Open(name, access);
    if (file == INVALID_HANDLE_VALUE) {
      // A folder does not open as a file; a link that the system cannot open as itself may not either.
      const DWORD attributes = GetFileAttributesW(Path(name).c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES &&
          (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        SetAside(name);
      }
      return file;
    }
    if (!IsPlainFile(file, size)) {
      CloseHandle(file);
      SetAside(name);
      return INVALID_HANDLE_VALUE;
    }
    if (!Fits(file, name, *size, head)) {
      CloseHandle(file);
      return INVALID_HANDLE_VALUE;
    }
    return file;
  }

  // Whether the journal open as `file` is no larger than its head allows; sets it aside when not. `head`, where
  // given, receives the head read (its first kJournalHeadBytes).
  bool Fits(HANDLE file, const std::string& name, uint64_t size, std::string* head = nullptr) {
    std::string own;
    if (!head) head = &own;
    if (!ReadAt(file, 0, size_t(std::min<uint64_t>(size, kJournalHeadBytes)), head)) return false;
    if (size <= JournalSizeLimit(*head)) return true;
    SetAside(name);  // renamed while open: every handle to a journal lets it be
    return false;
  }

  bool SetAsideWide(const std::wstring& name) {
    if (!Folder(false, nullptr) || name.empty() || name.find_first_of(L"\\/:") != std::wstring::npos) return false;
    for (int number = 1; number <= kSetAsideTries; ++number) {
      const std::wstring aside = name + Wide(SetAsideName({}, number));
      // Never over another entry (no MOVEFILE_REPLACE_EXISTING); a link is renamed, not followed.
      if (MoveFileExW((folder_ + L"\\" + name).c_str(), (folder_ + L"\\" + aside).c_str(), 0)) {
        std::string shown = shown_ + "\\";
        for (const wchar_t c : aside) shown += c < 0x80 ? char(c) : '?';
        NoteSetAside(std::move(shown));
        return true;
      }
      if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    return false;
  }

  std::wstring folder_;
  std::string shown_;
  HANDLE folder_handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace

std::unique_ptr<JournalStore> MakeNativeJournalStore() {
  // The wide calls: a user name outside the ANSI code page is in the path. Without LOCALAPPDATA (a service, a
  // stripped environment) the same folder under the user's profile; without that, a folder that cannot be made,
  // so that the batches say they cannot be undone rather than keep their journals beside the program.
  // Each only if it is a whole path ("C:\...", "\\server\..."): a relative one would name a folder wherever the
  // program was started.
  const auto variable = [](const wchar_t* name) {
    wchar_t value[MAX_PATH * 2];
    const DWORD size = GetEnvironmentVariableW(name, value, MAX_PATH * 2);
    const bool whole = size >= 3 && size < MAX_PATH * 2 &&
                       ((value[1] == L':' && (value[2] == L'\\' || value[2] == L'/')) ||
                        (value[0] == L'\\' && value[1] == L'\\'));
    return whole ? std::wstring(value, size) : std::wstring();
  };
  std::wstring folder = variable(L"LOCALAPPDATA");
  if (folder.empty() && !variable(L"USERPROFILE").empty()) folder = variable(L"USERPROFILE") + L"\\AppData\\Local";
  if (folder.empty()) folder = L"\\\\?\\no local application data folder";
  return std::make_unique<Win32JournalStore>(folder + L"\\Quindrel Morvask");
}

std::unique_ptr<JournalStore> JournalStoreIn(const std::string& folder) {
  std::wstring wide;
  const int size = MultiByteToWideChar(CP_ACP, 0, folder.data(), int(folder.size()), nullptr, 0);
  wide.resize(size_t(size));
  MultiByteToWideChar(CP_ACP, 0, folder.data(), int(folder.size()), wide.data(), size);
  return std::make_unique<Win32JournalStore>(wide);
}

}  // namespace qm
