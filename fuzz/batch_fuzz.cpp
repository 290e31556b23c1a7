// RunBatch on any four box texts, over primitives that record each rename and copy and fail some of them: lists of
// unequal length touch nothing; otherwise every pair is requested once, in list order, with the paths built by
// plain concatenation, renaming without a target and copying with one (a rename onto its own name asks for nothing
// and fails here, where no name holds a file), and the end message counts exactly the
// pairs that failed. An empty source folder runs nothing. A pair with a NUL byte, an old name that names the source
// folder itself, a name that leads out of its folder (judged here by std::filesystem's own normalisation), or a
// name with a ".." part anywhere (a link before it would lead it elsewhere) never reaches the file system.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/support/fake_window.h"
#include "rename/name_list.h"
#include "rename/run_batch.h"
#include "rename/texts.h"

namespace {

// Primitives under the one file system that record each rename and each copy, fail some of them, and find nothing
// under any name: a rename of a name onto itself then fails as a missing file, with no rename asked for.
struct Recorder : qm::testing::NoPrimitives {
  struct Call {
    bool copy;
    std::string from, to;
  };
  std::vector<Call> calls;
  std::vector<bool> fail_pattern;
  size_t failed = 0;
  // A source that reads as empty and never changes, known by its path.
  struct Source : qm::SourceFile {
    explicit Source(std::string path) : path(std::move(path)) {}
    qm::FileId Id() const override { return {}; }
    qm::FileStamp Stamp() const override { return {}; }
    bool StampNow(qm::FileStamp* stamp, std::string*) override { return *stamp = {}, true; }
    bool Read(char*, size_t, size_t* read, std::string*) override { return *read = 0, true; }
    std::string path;
  };
  // A copy that is written and named without fail.
  struct Copy : qm::NewFile {
    bool Write(std::string_view, std::string*) override { return true; }
    bool CopyFrom(qm::SourceFile&, const std::atomic<bool>*, std::string*) override { return true; }
    void KeepAttributes(qm::SourceFile&, bool) override {}
    bool Flush(std::string*) override { return true; }
    bool TakeName(const std::string&, bool, std::string*) override { return true; }
  };
  std::unique_ptr<qm::DirectorySearch> FindFirst(const std::string&, std::string_view, qm::FindEntry*,
                                                 std::string*) override {
    std::abort();
  }
  bool Inspect(const std::string&, bool, qm::Entry* entry, std::string*) override { return *entry = {}, true; }
  std::unique_ptr<qm::SourceFile> OpenSource(const std::string& path, bool, std::string*) override {
    return std::make_unique<Source>(path);
  }
  std::unique_ptr<qm::NewFile> CreateBeside(const std::string& final_path, const qm::SourceFile* like,
                                            std::string* reason) override {
    if (like == nullptr) std::abort();  // the batch writes no file of its own
    if (!Record(true, static_cast<const Source*>(like)->path, final_path, reason)) return nullptr;
    return std::make_unique<Copy>();
  }
  qm::Renamed Rename(const std::string& from, const std::string& to, std::string* reason) override {
    return Record(false, from, to, reason) ? qm::Renamed::kDone : qm::Renamed::kFailed;
  }
  bool Record(bool copy, const std::string& from, const std::string& to, std::string* reason) {
    calls.push_back({copy, from, to});
    const bool fail = !fail_pattern.empty() && fail_pattern[calls.size() % fail_pattern.size()];
    if (fail) {
      ++failed;
      *reason = "injected";
    }
    return !fail;
  }
};

// Where a name leads when joined to a folder: 1 below it, 0 the folder itself, -1 out of it.
int Place(std::string_view name) {
  const std::string normal = (std::filesystem::path("base/x") / std::string(name)).lexically_normal().generic_string();
  if (normal == "base/x" || normal == "base/x/") return 0;
  return normal.rfind("base/x/", 0) == 0 ? 1 : -1;
}

// Whether a name has a ".." part anywhere.
bool HasDotDot(std::string_view name) {
  for (size_t start = 0;;) {
    const size_t end = name.find('/', start);
    if (name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Four texts separated by the byte 0x1E; the last one's bytes also pick which calls fail.
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0x1E && parts.size() < 5) {
      parts.emplace_back();
    } else {
      parts.back() += char(data[i]);
    }
  }
  parts.resize(5);
  qm::testing::FilesOver<Recorder> over;
  Recorder& files = *over.primitives;
  for (char c : parts[4]) files.fail_pattern.push_back(c & 1);
  qm::testing::FakeEnv fake(over.files);
  fake.controls[qm::Box::Folder] = parts[0];
  fake.controls[qm::Box::Target] = parts[1];
  fake.controls[qm::Box::OldNames] = parts[2];
  fake.controls[qm::Box::NewNames] = parts[3];
  qm::RunBatch(fake.env);

  const auto old_names = qm::SplitNameList(parts[2]);
  const auto new_names = qm::SplitNameList(parts[3]);
  if (fake.dialogs.messages.size() != 1) std::abort();
  const std::string& message = fake.dialogs.messages[0].text;
  if (old_names.size() != new_names.size()) {
    if (!files.calls.empty() || message != qm::ChineseTexts().count_mismatch) std::abort();
    return 0;
  }
  if (parts[0].empty()) {
    if (!files.calls.empty() || message != qm::ChineseTexts().choose_folder_first) std::abort();
    return 0;
  }
  const char separator = fake.env.rules.separator;
  size_t requested = 0, refused = 0, missing = 0;
  for (size_t i = 0; i < old_names.size(); ++i) {
    const std::string from = parts[0] + separator + std::string(old_names[i]);
    const std::string to = (parts[1].empty() ? parts[0] : parts[1]) + separator + std::string(new_names[i]);
    if (from.find('\0') != std::string::npos || to.find('\0') != std::string::npos || Place(old_names[i]) != 1 ||
        Place(new_names[i]) < 0 || HasDotDot(old_names[i]) || HasDotDot(new_names[i])) {
      ++refused;  // never passed on: cut at the NUL, the source folder itself, or out of the folder
      continue;
    }
    if (parts[1].empty() && from == to) {
      ++missing;  // a name onto itself asks the system for nothing, and nothing is found under it
      continue;
    }
    if (requested >= files.calls.size()) std::abort();
    const Recorder::Call& call = files.calls[requested++];
    if (call.copy != !parts[1].empty() || call.from != from || call.to != to) std::abort();
  }
  if (requested != files.calls.size()) std::abort();
  const size_t failed = files.failed + refused + missing;
  const std::string expected_head =
      failed == 0 ? qm::ChineseTexts().batch_done
                  : qm::ChineseTexts().batch_done + "\n" + qm::FillCounts(qm::ChineseTexts().failed_count, {failed});
  if (message.compare(0, expected_head.size(), expected_head) != 0) std::abort();
  if (failed == 0 && message != expected_head) std::abort();
  return 0;
}
