#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_primitives.h"
#include "platform/file_sequences.h"
#include "platform/file_system.h"
#include "platform/name_pattern.h"
#include "platform/own_text-win32.h"
#include "platform/path_rules.h"
#include "platform/system_error-win32.h"

namespace qm {

std::string SystemErrorText(DWORD error) {
  char* buffer = nullptr;
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = length ? std::string(buffer, length) : "error " + std::to_string(error);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

namespace {

// A path that holds the program's own text (the export's name, on a system whose code page lacks its
// characters) is opened and named through the W functions; every other path through the A ones, as it is.
HANDLE OpenPath(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  if (HoldsOwnText(path)) {
    return CreateFileW(WideText(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
  }
  return CreateFileA(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

BOOL MovePath(const std::string& from, const std::string& to, DWORD flags) {
  if (HoldsOwnText(from) || HoldsOwnText(to)) return MoveFileExW(WideText(from).c_str(), WideText(to).c_str(), flags);
  return MoveFileExA(from.c_str(), to.c_str(), flags);
}

bool Fail(DWORD error, std::string* reason) {
  if (reason) *reason = SystemErrorText(error);
  return false;
}

bool Fail(std::string_view text, std::string* reason) {
  if (reason) *reason = text;
  return false;
}

// Owns a handle and closes it when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  bool Close() {
    const bool closed = !valid() || CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Where the last part of `path` begins: after its last separator, found by a scan that steps over the two-byte
// characters of the ANSI code page (their second byte may have the value of "\"), or after a drive's colon.
size_t LastPartStart(std::string_view path) {
  const PathRules rules = NativePathRules();
  size_t start = 0;
  for (size_t i = 0; i < path.size(); i = NextCharacter(path, i, rules)) {
    if (IsSeparator(path[i]) || (path[i] == ':' && i == 1)) start = i + 1;
  }
  return start;
}

// Whether the last part of `path` is one of the names that Windows gives to its devices in every folder: CON,
// PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in any case, also with an extension ("nul.txt"), with spaces or
// dots after it, or with a colon ("COM1:"). Writing to such a name writes into the device.
bool IsDeviceName(std::string_view path) {
  std::string_view name = path.substr(LastPartStart(path));
  name = name.substr(0, name.find_first_of(".:"));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  const std::string folded = Folded(name, NativePathRules());
  if (folded == "CON" || folded == "PRN" || folded == "AUX" || folded == "NUL") return true;
  return folded.size() == 4 && (folded.starts_with("COM") || folded.starts_with("LPT")) && folded[3] >= '1' &&
         folded[3] <= '9';
}

// The last part of `path` as Windows stores it: without the spaces and dots it drops from the end of a name.
std::string StoredForm(std::string_view path) {
  std::string_view name = path.substr(LastPartStart(path));
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.remove_suffix(1);
  return std::string(name);
}

// Under Wine the serial number is that of the drive letter, not of the Linux file system below it (0 on tmpfs):
// two files on two Linux file systems under one drive may share an identity there. Windows gives each volume
// its own serial number.
FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

int64_t TimeOf(const FILETIME& time) { return int64_t((uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime); }

// The size and last write time of an open file, and the time of its last change of any kind where the file
// system tells it.
FileStamp StampOf(HANDLE file, const BY_HANDLE_FILE_INFORMATION& info) {
  FileStamp stamp{(uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow, TimeOf(info.ftLastWriteTime), 0};
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
    stamp.changed = basic.ChangeTime.QuadPart;
  return stamp;
}

// Whether the entry open as `file`, with attributes `attributes`, is a symbolic link or a junction. Other
// reparse points (compressed, deduplicated or cloud files) hold a file's own contents and count as files.
bool IsLink(HANDLE file, DWORD attributes) {
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) return true;
  return tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
}

// An entry of the wide listing with its name in the ANSI code page. The name is converted without best-fit
// substitutes and must convert back to the very same characters; otherwise (an emoji, a script that code page
// 936 lacks) the A listing would have given "?" or a look-alike that may name another file, and the entry is
// marked inexact, its name holding "?" for each character that does not fit.
FindEntry EntryOf(const WIN32_FIND_DATAW& data) {
  FindEntry entry;
  entry.is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const wchar_t* wide = data.cFileName;
  const int wide_length = lstrlenW(wide);
  bool ascii = true;
  for (int i = 0; i < wide_length && ascii; ++i) ascii = wide[i] < 0x80;
  if (ascii) {  // the same bytes in every ANSI code page: no conversion to check
    entry.name.assign(wide, wide + wide_length);
    return entry;
  }
  char narrow[2 * MAX_PATH + 2];  // cFileName holds at most MAX_PATH characters, each at most two bytes
  BOOL used_default = FALSE;
  const int length =
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, wide_length, narrow, sizeof narrow, "?", &used_default);
  entry.name.assign(narrow, size_t(length > 0 ? length : 0));
  wchar_t back[MAX_PATH + 1];
  const int back_length =
      length > 0 ? MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow, length, back, MAX_PATH + 1) : 0;
  entry.exact = length > 0 && !used_default && back_length == wide_length && std::equal(back, back + back_length, wide);
  return entry;
}

// A search of every entry ("*"), handing out those that the suffix filter shows: the system's own pattern
// ("*.txt") would also match an entry's short 8.3 name ("REPORT~1.TXT" of "report.txt2").
class Win32Search : public DirectorySearch {
 public:
  Win32Search(HANDLE handle, std::string_view suffix) : handle_(handle), filter_(suffix, rules_) {}
  ~Win32Search() override { FindClose(handle_); }
  bool Shows(const FindEntry& entry) const { return filter_.Shows(entry.name); }
  bool Next(FindEntry* entry, std::string* reason) override {
    do {
      WIN32_FIND_DATAW data;
      if (!FindNextFileW(handle_, &data)) {
        const DWORD error = GetLastError();
        if (error != ERROR_NO_MORE_FILES) Fail(error, reason);
        return false;
      }
      *entry = EntryOf(data);
    } while (!Shows(*entry));
    return true;
  }

 private:
  HANDLE handle_;
  const PathRules rules_ = NativePathRules();
  const SuffixFilter filter_;
};

// Removes the file `path`, also when it is read-only (a moved file's old name, a copy that failed after it took
// the source's read-only attribute).
bool RemoveFile(const std::string& path, std::string* reason) {
  if (DeleteFileA(path.c_str())) return true;
  const DWORD error = GetLastError();
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
      !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    if (DeleteFileA(path.c_str())) return true;
    SetFileAttributesA(path.c_str(), attributes);
  }
  return Fail(error, reason);
}

class Win32Source : public SourceFile {
 public:
  Win32Source(HANDLE file, const BY_HANDLE_FILE_INFORMATION& info)
      : file_(file), info_(info), stamp_(StampOf(file, info)) {}
  FileId Id() const override { return IdOf(info_); }
  FileStamp Stamp() const override { return stamp_; }
  bool StampNow(FileStamp* stamp, std::string* reason) override {
    BY_HANDLE_FILE_INFORMATION now;
    if (!GetFileInformationByHandle(file_.get(), &now)) return Fail(GetLastError(), reason);
    *stamp = StampOf(file_.get(), now);
    return true;
  }
  bool Read(char* buffer, size_t size, size_t* read, std::string* reason) override {
    DWORD got = 0;
    if (!ReadFile(file_.get(), buffer, static_cast<DWORD>(std::min<size_t>(size, size_t{1} << 30)), &got, nullptr)) {
      return Fail(GetLastError(), reason);
    }
    *read = got;
    return true;
  }
  HANDLE file() const { return file_.get(); }
  const BY_HANDLE_FILE_INFORMATION& info() const { return info_; }

 private:
  Handle file_;
  BY_HANDLE_FILE_INFORMATION info_;
  FileStamp stamp_;
};

// A file written under a temporary name (Windows has no unnamed files), hidden while it is being written.
class Win32NewFile : public NewFile {
 public:
  Win32NewFile(HANDLE file, std::string temporary, DWORD attributes)
      : file_(file), temporary_(std::move(temporary)), attributes_(attributes) {}
  ~Win32NewFile() override {
    if (named_) return;
    file_.Close();
    std::string ignored;
    RemoveFile(temporary_, &ignored);
  }

  bool Write(std::string_view bytes, std::string* reason) override {
    while (!bytes.empty()) {
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), size_t{1} << 30));
      DWORD written = 0;
      if (!::WriteFile(file_.get(), bytes.data(), chunk, &written, nullptr)) return Fail(GetLastError(), reason);
      if (written == 0) return Fail(ERROR_HANDLE_DISK_FULL, reason);
      bytes.remove_prefix(written);  // a short write is continued
    }
    return true;
  }

  // Copies in chunks of 256 KiB and flushes every 8 MiB: a copy to a slow stick never leaves more than that for
  // the final flush, which a stop cannot interrupt.
  bool CopyFrom(SourceFile& source, const std::atomic<bool>* stop, std::string* reason) override {
    constexpr uint64_t kFlushEvery = uint64_t{8} << 20;
    const HANDLE in = static_cast<Win32Source&>(source).file();
    std::vector<char> buffer(size_t{1} << 18);
    uint64_t unflushed = 0;
    for (;;) {
      if (stop && *stop) return Fail(ERROR_CANCELLED, reason);
      DWORD read = 0;
      if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
        return Fail(GetLastError(), reason);
      }
      if (read == 0) return true;
      if (!Write({buffer.data(), read}, reason)) return false;
      unflushed += read;
      if (unflushed >= kFlushEvery) {
        if (!FlushFileBuffers(file_.get())) return Fail(GetLastError(), reason);
        unflushed = 0;
      }
    }
  }

  // The source's times; with `owner_and_mode` (a move) also its creation time and its hidden and system
  // attributes. The owner and permissions (the security descriptor) are not copied: the new file has those its
  // folder hands down.
  void KeepAttributes(SourceFile& source, bool owner_and_mode) override {
    const BY_HANDLE_FILE_INFORMATION& info = static_cast<Win32Source&>(source).info();
    SetFileTime(file_.get(), owner_and_mode ? &info.ftCreationTime : nullptr, &info.ftLastAccessTime,
                &info.ftLastWriteTime);
    if (owner_and_mode) {
      attributes_ |=
          info.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    }
  }

  // Gives the file its final attributes (no longer hidden, read-only if its source was, and marked for backup
  // as every new file is), then writes it all to the disk.
  bool Flush(std::string* reason) override {
    FILE_BASIC_INFO basic{};  // times left at zero stay as they are
    basic.FileAttributes = attributes_ | FILE_ATTRIBUTE_ARCHIVE;
    if (!SetFileInformationByHandle(file_.get(), FileBasicInfo, &basic, sizeof basic)) {
      return Fail(GetLastError(), reason);
    }
    return FlushFileBuffers(file_.get()) || Fail(GetLastError(), reason);
  }

  bool TakeName(const std::string& path, bool replace, std::string* reason) override {
    if (!file_.Close()) return Fail(GetLastError(), reason);
    // Without MOVEFILE_REPLACE_EXISTING the rename fails when `path` exists; with it, the old file is replaced
    // in one step. Neither copies: the temporary name is in the same folder.
    if (!MovePath(temporary_, path, replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
      return Fail(GetLastError(), reason);
    }
    named_ = true;
    return true;
  }

 private:
  Handle file_;
  std::string temporary_;
  DWORD attributes_;
  bool named_ = false;
};

class Win32Primitives : public FilePrimitives {
 public:
  std::unique_ptr<FilePrimitives> Beside() override { return std::make_unique<Win32Primitives>(); }
  // The program keeps its ANSI paths; only the listing is wide, so that a name the code page cannot hold is
  // recognised instead of being listed as a look-alike.
  std::unique_ptr<DirectorySearch> FindFirst(const std::string& folder, std::string_view suffix, FindEntry* first,
                                             std::string* reason) override {
    if (!HasNoNul(folder) || !HasNoNul(suffix)) {
      Fail(ERROR_INVALID_NAME, reason);
      return nullptr;
    }
    const PathRules rules = NativePathRules();
    if (!SuffixFilter(suffix, rules).ShowsAny()) return nullptr;  // no such name in this folder
    const std::string pattern = folder + "\\*";
    std::wstring wide(pattern.size() + 1, L'\0');
    const int length =
        MultiByteToWideChar(CP_ACP, 0, pattern.data(), int(pattern.size()), wide.data(), int(wide.size()));
    wide.resize(size_t(length > 0 ? length : 0));
    WIN32_FIND_DATAW data;
    const HANDLE handle = FindFirstFileW(wide.c_str(), &data);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      // The folder is there and holds no matching entry: no failure. A missing folder says ERROR_PATH_NOT_FOUND.
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES) Fail(error, reason);
      return nullptr;
    }
    auto search = std::make_unique<Win32Search>(handle, suffix);
    *first = EntryOf(data);
    if (!search->Shows(*first) && !search->Next(first, reason)) return nullptr;
    return search;
  }

  Renamed Rename(const std::string& from, const std::string& to, std::string* reason) override {
    if (!HasNoNul(from) || !HasNoNul(to)) return Fail(ERROR_INVALID_NAME, reason), Renamed::kFailed;
    if (IsDeviceName(from) || IsDeviceName(to)) return Fail(texts().device_name, reason), Renamed::kFailed;
    // The file itself under another spelling of its name (or another hard link of it) counts as taken: Windows
    // would rename a case-only change itself, Wine reports it done without renaming.
    FileId from_id, to_id;
    if (Identify(to, &to_id) && Identify(from, &from_id) && from_id == to_id) {
      return Fail(ERROR_ALREADY_EXISTS, reason), Renamed::kTaken;
    }
    // Never replaces; without MOVEFILE_COPY_ALLOWED it does not copy to another volume either.
    if (MoveFileExA(from.c_str(), to.c_str(), 0)) return Renamed::kDone;
    const DWORD error = GetLastError();
    Fail(error, reason);
    if (error == ERROR_NOT_SAME_DEVICE) return Renamed::kOtherFileSystem;
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? Renamed::kTaken : Renamed::kFailed;
  }

  // The file is opened, checked and deleted through one handle, so that it is the very file checked that goes,
  // whatever happens to the name meanwhile.
  Removed RemoveIfSame(const std::string& path, const FileId& id, const FileStamp& stamp,
                       std::string* reason) override {
    if (IsDeviceName(path)) return Fail(texts().device_name, reason), Removed::kFailed;
    const Handle file(CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return Fail(GetLastError(), reason), Removed::kFailed;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.get(), &info)) return Fail(GetLastError(), reason), Removed::kFailed;
    const FileStamp now = StampOf(file.get(), info);
    if (IdOf(info) != id || now.size != stamp.size || now.modified != stamp.modified) return Removed::kChanged;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {  // a read-only file cannot be deleted as it is
      FILE_BASIC_INFO basic{};
      basic.FileAttributes = (info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
      SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition)) {
      return Fail(GetLastError(), reason), Removed::kFailed;
    }
    return Removed::kDone;
  }

  bool ListsExactly(const std::string& path) override {
    const std::string_view last = std::string_view(path).substr(LastPartStart(path));
    if (last.find_first_of("*?") != std::string_view::npos) return false;  // a pattern, not a name
    WIN32_FIND_DATAA data;
    const HANDLE search = FindFirstFileA(path.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return StoredForm(path) == data.cFileName;
  }

  bool ListsExactlyReadsTheFolder() override { return false; }  // one search for the name itself

  // The search for a name that is no pattern gives the entry's long name and its short name, if it has one.
  bool FindsByShortName(const std::string& path) override {
    const std::string typed = StoredForm(path);
    if (typed.size() > 12 || typed.find_first_of("*?") != std::string::npos) return false;  // no 8.3 name
    WIN32_FIND_DATAA data;
    const HANDLE search = FindFirstFileA(path.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    const PathRules rules = NativePathRules();
    const std::string folded = Folded(typed, rules);
    return data.cAlternateFileName[0] != '\0' && folded == Folded(data.cAlternateFileName, rules) &&
           folded != Folded(data.cFileName, rules);
  }

  bool Inspect(const std::string& path, bool follow, Entry* entry, std::string* reason) override {
    *entry = {};
    if (!HasNoNul(path)) return Fail(ERROR_INVALID_NAME, reason);
    if (IsDeviceName(path)) return Fail(texts().device_name, reason);
    const Handle file(OpenPath(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT)));
    if (!file.valid()) {
      // A name that is not there, or a folder on the way that is missing: the creation that follows reports it.
      const DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || Fail(error, reason);
    }
    entry->exists = true;
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return true;  // a device or a pipe: no regular file
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.get(), &info)) return Fail(GetLastError(), reason);
    entry->link = IsLink(file.get(), info.dwFileAttributes);
    entry->directory = !entry->link && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    entry->regular = !entry->link && !entry->directory;
    entry->read_only = entry->regular && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
    entry->id = IdOf(info);
    entry->stamp = StampOf(file.get(), info);
    return true;
  }

  // Windows gives a folder one identity under every spelling, so that the identity alone tells two folders
  // apart: the full path is enough here.
  std::string Resolved(const std::string& path) override {
    char buffer[MAX_PATH * 2];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
    return length > 0 && length < sizeof buffer ? std::string(buffer, length) : std::string();
  }

  // Opens for reading, letting others read it too and rename or remove it (a move across volumes removes its
  // source while it is still open). A device name is refused before anything is opened: opening a serial port
  // or the console has effects of its own. A pipe or a folder is refused on the open handle.
  std::unique_ptr<SourceFile> OpenSource(const std::string& path, bool follow_link, std::string* reason) override {
    if (IsDeviceName(path)) return Fail(texts().device_name, reason), nullptr;
    const DWORD flags =
        FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    Handle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            flags, nullptr));
    if (!file.valid()) return Fail(GetLastError(), reason), nullptr;
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return Fail(texts().not_regular_file, reason), nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.get(), &info)) return Fail(GetLastError(), reason), nullptr;
    if (!follow_link && IsLink(file.get(), info.dwFileAttributes))
      return Fail(texts().not_regular_file, reason), nullptr;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(texts().folder_not_file, reason), nullptr;
    return std::make_unique<Win32Source>(file.Release(), info);
  }

  std::unique_ptr<NewFile> CreateBeside(const std::string& final_path, const SourceFile* like,
                                        std::string* reason) override {
    const DWORD attributes =
        like ? static_cast<const Win32Source*>(like)->info().dwFileAttributes & FILE_ATTRIBUTE_READONLY : 0;
    const std::string folder = FolderOf(final_path);
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS); ++attempt) {
      std::string name = TemporaryName(*this, folder);
      const HANDLE file =
          CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
      if (file != INVALID_HANDLE_VALUE) return std::make_unique<Win32NewFile>(file, std::move(name), attributes);
      error = GetLastError();
    }
    return Fail(error, reason), nullptr;
  }

  bool CreateEmpty(const std::string& path, std::string* reason) override {
    const Handle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr));
    return file.valid() || Fail(GetLastError(), reason);
  }

  bool Remove(const std::string& path, std::string* reason) override { return RemoveFile(path, reason); }

  // Flushes the folder's entries where the file system allows a folder to be opened for writing and flushed.
  // Windows documents no such flush for folders, and where it is refused that is no failure: NTFS keeps name
  // changes in its own journal.
  bool FlushFolder(const std::string& folder, std::string* reason) override {
    const std::string path = folder.ends_with(':') ? folder + '\\' : folder;
    const Handle file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) {
      const DWORD error = GetLastError();
      return error == ERROR_ACCESS_DENIED || Fail(error, reason);
    }
    if (FlushFileBuffers(file.get())) return true;
    const DWORD error = GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER ||
           error == ERROR_NOT_SUPPORTED || Fail(error, reason);
  }

  bool KeepsIdentities(const std::string& folder) override {
    // FAT and exFAT number their files anew at each mount; NTFS and ReFS keep the file index.
    char volume[MAX_PATH + 1], system_name[MAX_PATH + 1];
    if (!GetVolumePathNameA(folder.c_str(), volume, sizeof volume)) return false;
    if (!GetVolumeInformationA(volume, nullptr, 0, nullptr, nullptr, nullptr, system_name, sizeof system_name))
      return false;
    const std::string_view name = system_name;
    return name == "NTFS" || name == "ReFS";
  }

  std::string ReasonFor(Problem problem) override {
    switch (problem) {
      case Problem::kNotRegular: return texts().not_regular_file;
      case Problem::kIsDirectory: return texts().folder_not_file;
      case Problem::kReadOnly: return SystemErrorText(ERROR_ACCESS_DENIED);
      case Problem::kExists: return SystemErrorText(ERROR_FILE_EXISTS);
      case Problem::kNotFound: return SystemErrorText(ERROR_FILE_NOT_FOUND);
    }
    return {};
  }

  std::string FolderOf(const std::string& path) override { return FolderOfPath(path, NativePathRules()); }

  char Separator() override { return '\\'; }

 private:
  bool Identify(const std::string& path, FileId* id) {
    Entry entry;
    std::string ignored;
    if (!Inspect(path, false, &entry, &ignored) || !entry.exists) return false;
    *id = entry.id;
    return true;
  }
};

}  // namespace

std::unique_ptr<FilePrimitives> MakeNativePrimitives() { return std::make_unique<Win32Primitives>(); }

std::unique_ptr<FileSystem> MakeNativeFileSystem() { return FileSystemOver(MakeNativePrimitives()); }

}  // namespace qm
