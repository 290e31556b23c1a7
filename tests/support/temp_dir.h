#pragma once
// A fresh directory on disk for one test, removed with everything in it when the test ends. It is made in
// QM_TEST_ROOT when that is set (a mounted file system under test), else in the system's temporary folder.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>

namespace qm::testing {

class TempDir {
 public:
  explicit TempDir(const std::filesystem::path& parent = Root()) {
    std::random_device random;
    for (;;) {
      path_ = parent / ("qm-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  /// Where tests make their folders: QM_TEST_ROOT, else the system's temporary folder.
  static std::filesystem::path Root() {
    const char* root = std::getenv("QM_TEST_ROOT");
    return root && *root ? std::filesystem::path(root) : std::filesystem::temp_directory_path();
  }

  /// The directory as the program writes it: bytes, no trailing separator.
  std::string str() const { return path_.string(); }
  std::filesystem::path path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  /// Creates a file holding `content`.
  void Write(const std::string& name, const std::string& content = "") const {
    std::ofstream(path_ / name, std::ios::binary) << content;
  }
  /// The content of a file, or "<missing>".
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream bytes;  // the whole buffer at once: the test programs are unoptimised
    bytes << in.rdbuf();
    return std::move(bytes).str();
  }
  /// The names directly inside the directory.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.insert(entry.path().filename().string());
    return names;
  }

 private:
  std::filesystem::path path_;
};

/// A state folder for one test's journals, as the program keeps one: in the system's temporary folder always,
/// never in QM_TEST_ROOT, whose mounted file system (exFAT through FUSE, NTFS through ntfs-3g) may keep no owners
/// or modes; the store refuses a folder that others could write to.
class StateDir {
 public:
  std::string str() const { return (dir_ / "state").string(); }

 private:
  TempDir dir_{std::filesystem::temp_directory_path()};
};

}  // namespace qm::testing
