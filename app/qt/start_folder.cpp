/*
 * Turns a command-line path or a dropped URI list into byte paths, and finds the current
 * directory. FolderOf makes a relative path absolute inside the working directory and strips
 * trailing slashes. It then checks with stat that the path exists and leaves to FolderOfChosenPath
 * whether the path names itself or its parent. LocalPathsOfUriList keeps only file URIs of this
 * machine and percent-decodes each path to raw bytes.
 */
#include "app/qt/start_folder.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/path_rules.h"
#include "rename/folder_actions.h"

namespace qm {
namespace {

// A lone "/" survives: "/a//" becomes "/a", and "/" stays "/".
std::string DropTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Two hex digits must follow '%'. "%2F" gives one byte, while "%4" at the end or "%zz" pass
    // through unchanged.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      bytes += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

std::string HostName() {
  char name[256] = {};
  // Passing one byte less than the zeroed buffer keeps a terminating NUL even if the name is cut
  // short.
  return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

}  // namespace

std::string FolderOf(std::string_view path, std::string_view working_directory, FileSystem& files,
                     std::string* reason) {
  if (path.empty()) {
    if (reason) *reason = std::strerror(ENOENT);
    return {};
  }
  std::string full;
  if (path.front() == '/') {
    full = DropTrailingSlashes(std::string(path));
  } else {
    // Byte strings go through std::filesystem unchanged on Linux: no conversion of encoding.
    std::filesystem::path joined = std::filesystem::path(std::string(working_directory)) / std::string(path);
    full = DropTrailingSlashes(joined.lexically_normal().string());
  }
  struct stat status {};
  // stat follows links, so a link whose target is missing fails here with its errno as the reason.
  if (stat(full.c_str(), &status) != 0) {
    if (reason) *reason = std::strerror(errno);
    return {};
  }
  return FolderOfChosenPath(files, full, NativePathRules());
}

std::string WorkingDirectory() {
  std::string path(4096, '\0');
  // Starts at 4096 bytes and doubles on ERANGE. Any other error falls back to HOME if it is
  // absolute, else "/".
  while (getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) {
      const char* home = std::getenv("HOME");
      return home != nullptr && home[0] == '/' ? DropTrailingSlashes(home) : std::string("/");
    }
    path.resize(path.size() * 2);
  }
  // Cuts the buffer back to the string getcwd wrote.
  path.resize(std::strlen(path.c_str()));
  return path;
}

std::vector<std::string> LocalPathsOfUriList(std::string_view uri_list) {
  std::vector<std::string> paths;
  while (!uri_list.empty()) {
    const size_t end = uri_list.find('\n');
    std::string_view line = uri_list.substr(0, end);
    uri_list = end == std::string_view::npos ? std::string_view() : uri_list.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    constexpr std::string_view kScheme = "file://";
    if (line.size() < kScheme.size() || strncasecmp(line.data(), kScheme.data(), kScheme.size()) != 0) continue;
    line.remove_prefix(kScheme.size());
    const size_t slash = line.find('/');
    if (slash == std::string_view::npos) continue;
    const std::string_view host = line.substr(0, slash);
    if (!host.empty() && host != "localhost" && host != HostName()) continue;  // a file of another machine
    std::string path = PercentDecoded(line.substr(slash));
    if (path.find('\0') != std::string::npos) continue;  // no file name holds a NUL
    paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace qm
