#include <windows.h>

#include <algorithm>

#include "platform/journal_store.h"
#include "platform/system_error-win32.h"

namespace qm {
namespace {

bool Fail(DWORD error, std::string* reason) {
  if (reason) *reason = SystemErrorText(error);
  return false;
}

// The lock is on one byte far past any journal's end, so that it keeps other writers out but never a reader.
constexpr DWORD kLockOffsetHigh = 0x40000000;

bool LockWithoutWaiting(HANDLE file) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

std::wstring Wide(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

class Win32JournalFile : public JournalFile {
 public:
  Win32JournalFile(std::string name, HANDLE file) : name_(std::move(name)), file_(file) {}
  ~Win32JournalFile() override { CloseHandle(file_); }  // the lock goes with the handle
  Win32JournalFile(const Win32JournalFile&) = delete;
  Win32JournalFile& operator=(const Win32JournalFile&) = delete;

  const std::string& name() const override { return name_; }

  bool Append(std::string_view bytes, std::string* reason) override {
    while (!bytes.empty()) {
      DWORD written = 0;
      const DWORD chunk = DWORD(bytes.size() < (1u << 30) ? bytes.size() : (1u << 30));
      if (!WriteFile(file_, bytes.data(), chunk, &written, nullptr)) return Fail(GetLastError(), reason);
      if (written == 0) return Fail(ERROR_DISK_FULL, reason);
      bytes.remove_prefix(written);
    }
    return true;
  }

  bool Flush(std::string* reason) override { return FlushFileBuffers(file_) || Fail(GetLastError(), reason); }

 private:
  std::string name_;
  HANDLE file_;
};

bool ReadAll(HANDLE file, std::string* contents) {
  contents->clear();
  char buffer[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) return false;
    if (got == 0) return true;
    contents->append(buffer, got);
  }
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

class Win32JournalStore : public JournalStore {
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

  const std::string& folder() const override { return shown_; }

  std::unique_ptr<JournalFile> Create(std::string_view stem, std::string* reason) override {
    if (!CreateDirectoryW(folder_.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return Fail(GetLastError(), reason), nullptr;
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::string name = NewJournalName(stem, GetCurrentProcessId());
      const HANDLE file = CreateFileW(Path(name).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
      if (file == INVALID_HANDLE_VALUE) return Fail(GetLastError(), reason), nullptr;
      if (!LockWithoutWaiting(file)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        return Fail(error, reason), nullptr;
      }
      return std::make_unique<Win32JournalFile>(std::move(name), file);
    }
    return Fail(ERROR_FILE_EXISTS, reason), nullptr;
  }

  std::vector<std::string> List() override {
    std::vector<std::string> names;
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
      if (ascii && !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(std::move(name));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
  }

  bool Read(const std::string& name, std::string* contents) override {
    const HANDLE file = Open(name, GENERIC_READ);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool read = ReadAll(file, contents);
    CloseHandle(file);
    return read;
  }

  bool ReadEnds(const std::string& name, size_t head_size, size_t tail_size, std::string* head,
                std::string* tail) override {
    const HANDLE file = Open(name, GENERIC_READ);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    bool read = GetFileSizeEx(file, &size) && ReadAt(file, 0, head_size, head);
    const uint64_t whole = uint64_t(size.QuadPart);
    read = read && ReadAt(file, whole > tail_size ? whole - tail_size : 0, tail_size, tail);
    CloseHandle(file);
    return read;
  }

  std::unique_ptr<JournalFile> Take(const std::string& name, std::string* contents) override {
    const HANDLE file = Open(name, GENERIC_READ | GENERIC_WRITE);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    if (!LockWithoutWaiting(file) || !ReadAll(file, contents)) {
      CloseHandle(file);
      return nullptr;
    }
    // A record that a crash cut short goes: what is added now starts on a line of its own. The journal ends at
    // its first zero byte, as a reader reads it.
    contents->resize(std::min(contents->size(), contents->find('\0')));
    const size_t last = contents->rfind('\n');
    contents->resize(last == std::string::npos ? 0 : last + 1);
    LARGE_INTEGER end;
    end.QuadPart = LONGLONG(contents->size());
    if (!SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
      CloseHandle(file);
      return nullptr;
    }
    return std::make_unique<Win32JournalFile>(name, file);
  }

  bool WriteReport(const std::string& name, std::string_view text, std::string* path, std::string* reason) override {
    if (!CreateDirectoryW(folder_.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return Fail(GetLastError(), reason);
    }
    *path = shown_ + "\\" + name;
    DeleteFileW(Path(name).c_str());  // a link under the name goes, never followed; the report is made anew
    const HANDLE file = CreateFileW(Path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail(GetLastError(), reason);
    Win32JournalFile report(name, file);
    return report.Append(text, reason) && report.Flush(reason);
  }

  bool Remove(const std::string& name) override {
    const HANDLE file = Open(name, GENERIC_READ | DELETE);
    if (file == INVALID_HANDLE_VALUE) return false;
    FILE_DISPOSITION_INFO remove{TRUE};
    const bool removed =
        LockWithoutWaiting(file) && SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof remove);
    CloseHandle(file);
    return removed;
  }

 private:
  std::wstring Path(std::string_view name) const { return folder_ + L"\\" + Wide(name); }
  HANDLE Open(const std::string& name, DWORD access) const {
    return CreateFileW(Path(name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  std::wstring folder_;
  std::string shown_;
};

}  // namespace

std::unique_ptr<JournalStore> MakeNativeJournalStore() {
  // The wide calls: a user name outside the ANSI code page is in the path. Without LOCALAPPDATA (a service, a
  // stripped environment) the same folder under the user's profile; without that, a folder that cannot be made,
  // so that the batches say they cannot be undone rather than keep their journals beside the program.
  const auto variable = [](const wchar_t* name) {
    wchar_t value[MAX_PATH * 2];
    const DWORD size = GetEnvironmentVariableW(name, value, MAX_PATH * 2);
    return size > 0 && size < MAX_PATH * 2 ? std::wstring(value, size) : std::wstring();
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
