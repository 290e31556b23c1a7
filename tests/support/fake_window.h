#pragma once
// Stand-ins for the window's edit boxes, its dialogs and the clock, so that an action runs without a window.
// The file system stays real.
#include <array>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_primitives.h"
#include "platform/path_rules.h"
#include "rename/env.h"

namespace qm::testing {

class FakeControls : public Controls {
 public:
  std::string Text(Box box) override { return texts_[Index(box)]; }
  void SetText(Box box, std::string_view text) override { texts_[Index(box)] = std::string(text); }
  void Append(Box box, std::string_view text) override {
    texts_[Index(box)] += text;
    ++appends;
  }
  std::string& operator[](Box box) { return texts_[Index(box)]; }
  int appends = 0;

 private:
  static size_t Index(Box box) { return static_cast<size_t>(box); }
  std::array<std::string, 5> texts_;
};

class FakeDialogs : public Dialogs {
 public:
  struct Message {
    std::string text, caption;
  };
  std::string ChooseFolder(const FolderQuestion& question) override {
    prompts.emplace_back(question.prompt);
    titles.emplace_back(question.title);
    starts.emplace_back(question.start);
    include_files_seen.push_back(question.include_files);
    std::string answer = folder_answers.empty() ? std::string() : folder_answers.front();
    if (!folder_answers.empty()) folder_answers.pop_front();
    return answer;
  }
  void ShowMessage(std::string_view text, std::string_view caption) override {
    messages.push_back({std::string(text), std::string(caption)});
  }
  bool Ask(std::string_view text, std::string_view caption) override {
    questions.push_back({std::string(text), std::string(caption)});
    return answer_ok;
  }
  std::deque<std::string> folder_answers;  // empty: the dialog is cancelled
  std::vector<Message> questions;
  bool answer_ok = true;
  std::vector<std::string> prompts, titles, starts;
  std::vector<bool> include_files_seen;
  std::vector<Message> messages;
};

class FakeClock : public Clock {
 public:
  LocalDateTime Now() override { return now; }
  std::string Boot() override { return boot; }
  LocalDateTime now{2017, 3, 9, 8, 5, 0};
  std::string boot = "the test's boot";
};

/// Primitives on which every call fails and nothing is listed: a base for stand-ins that do one thing, under the
/// one FileSystem (FilesOver).
struct NoPrimitives : FilePrimitives {
  std::unique_ptr<DirectorySearch> FindFirst(const std::string&, std::string_view, FindEntry*, std::string*) override { return nullptr; }
  bool Inspect(const std::string&, bool, Entry*, std::string* reason) override { return Refuse(reason); }
  bool ListsExactly(const std::string&) override { return false; }
  bool ListsExactlyReadsTheFolder() override { return false; }
  std::string Resolved(const std::string&) override { return {}; }
  bool FindsByShortName(const std::string&) override { return false; }
  std::unique_ptr<SourceFile> OpenSource(const std::string&, bool, std::string* reason) override { return Refuse(reason), nullptr; }
  std::unique_ptr<NewFile> CreateBeside(const std::string&, const SourceFile*, std::string* reason) override { return Refuse(reason), nullptr; }
  Renamed Rename(const std::string&, const std::string&, std::string* reason) override { return Refuse(reason), Renamed::kFailed; }
  Removed RemoveIfSame(const std::string&, const FileId&, const FileStamp&, std::string* reason) override { return Refuse(reason), Removed::kFailed; }
  bool CreateEmpty(const std::string&, std::string* reason) override { return Refuse(reason); }
  bool Remove(const std::string&, std::string* reason) override { return Refuse(reason); }
  bool FlushFolder(const std::string&, std::string*) override { return true; }
  bool KeepsIdentities(const std::string&) override { return false; }
  std::string ReasonFor(Problem) override { return "no file system"; }
  std::string FolderOf(const std::string& path) override {
    const size_t cut = path.find_last_of(Separator());
    return cut == std::string::npos ? "." : path.substr(0, cut);
  }
#ifdef _WIN32
  char Separator() override { return '\\'; }
#else
  char Separator() override { return '/'; }
#endif
  static bool Refuse(std::string* reason) {
    if (reason) *reason = "no file system";
    return false;
  }
};

/// The one FileSystem over primitives of type `P` (NoPrimitives or a stand-in built on it), with a hand on them.
template <class P = NoPrimitives>
struct FilesOver {
  template <class... Args>
  explicit FilesOver(Args&&... args)
      : primitives(new P(std::forward<Args>(args)...)), files(std::unique_ptr<FilePrimitives>(primitives)) {}
  P* primitives;  // owned by `files`
  FileSystem files;
};

/// A fake window around a file system, with the system's path rules, speaking `texts`.
struct FakeEnv {
  explicit FakeEnv(FileSystem& files, const Texts& texts = ChineseTexts())
      : env{controls, dialogs, files, clock, NativePathRules(), nullptr, texts} {}
  FakeControls controls;
  FakeDialogs dialogs;
  FakeClock clock;
  Env env;
};

}  // namespace qm::testing
