#pragma once
// The real primitives of the file system, with a test's hand before each step: it can act as another program
// would at that very moment (save a new version, create a name), or make the step fail. Each step is logged.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_primitives.h"

namespace qm::testing {

class SteppedPrimitives : public FilePrimitives {
 public:
  /// Called before each step with its name ("inspect", "lists", "open", "create", "rename", "remove-if-same",
  /// "remove", "flush-folder", and the new file's "write", "copy", "flush", "take-name") and its first path. A
  /// reason returned makes the step fail with it, untried.
  using Hook = std::function<std::optional<std::string>(const std::string& step, const std::string& path)>;

  explicit SteppedPrimitives(std::unique_ptr<FilePrimitives> real) : real_(std::move(real)) {}

  Hook before = [](const std::string&, const std::string&) { return std::nullopt; };
  /// Called once a new file's contents were copied ("copy"), with its final path and whether the copy succeeded.
  std::function<void(const std::string& path, bool copied)> after_copy = [](const std::string&, bool) {};
  /// Every rename of a name that is not the program's own temporary one reports another file system, untried:
  /// a move across file systems on one disk.
  bool renames_cross_file_systems = false;
  /// Every folder is said to keep no file identities (as FAT and exFAT): files are told apart by size and time.
  bool keeps_no_identities = false;
  std::vector<std::string> log;  // "step path", in order; a journaled batch's `before` hears steps from two threads
                                 // (a listing of a whole folder is logged as "list folder", and not held)

  std::unique_ptr<DirectorySearch> FindFirst(const std::string& folder, std::string_view suffix, FindEntry* first,
                                             std::string* reason) override {
    {
      const std::lock_guard<std::mutex> lock(log_mutex_);
      log.push_back("list " + folder);
    }
    return real_->FindFirst(folder, suffix, first, reason);
  }
  bool Inspect(const std::string& path, bool follow, Entry* entry, std::string* reason) override {
    return Step("inspect", path, reason) && real_->Inspect(path, follow, entry, reason);
  }
  bool ListsExactly(const std::string& path) override {
    std::string ignored;
    return Step("lists", path, &ignored) && real_->ListsExactly(path);
  }
  bool ListsExactlyReadsTheFolder() override { return real_->ListsExactlyReadsTheFolder(); }
  std::string Resolved(const std::string& path) override { return real_->Resolved(path); }
  bool FindsByShortName(const std::string& path) override { return real_->FindsByShortName(path); }
  std::unique_ptr<SourceFile> OpenSource(const std::string& path, bool follow_link, std::string* reason) override {
    return Step("open", path, reason) ? real_->OpenSource(path, follow_link, reason) : nullptr;
  }
  std::unique_ptr<NewFile> CreateBeside(const std::string& final_path, const SourceFile* like,
                                        std::string* reason) override {
    if (!Step("create", final_path, reason)) return nullptr;
    std::unique_ptr<NewFile> file = real_->CreateBeside(final_path, like, reason);
    return file ? std::make_unique<SteppedNewFile>(*this, std::move(file), final_path) : nullptr;
  }
  Renamed Rename(const std::string& from, const std::string& to, std::string* reason) override {
    if (!Step("rename", from, reason)) return Renamed::kFailed;
    if (renames_cross_file_systems && !IsTemporary(from) && !IsTemporary(to)) return Renamed::kOtherFileSystem;
    return real_->Rename(from, to, reason);
  }
  Removed RemoveIfSame(const std::string& path, const FileId& id, const FileStamp& stamp,
                       std::string* reason) override {
    if (!Step("remove-if-same", path, reason)) return Removed::kFailed;
    return real_->RemoveIfSame(path, id, stamp, reason);
  }
  bool CreateEmpty(const std::string& path, std::string* reason) override { return real_->CreateEmpty(path, reason); }
  bool Remove(const std::string& path, std::string* reason) override {
    return Step("remove", path, reason) && real_->Remove(path, reason);
  }
  bool FlushFolder(const std::string& folder, std::string* reason) override {
    return Step("flush-folder", folder, reason) && real_->FlushFolder(folder, reason);
  }
  std::string ReasonFor(Problem problem) override { return real_->ReasonFor(problem); }
  std::string FolderOf(const std::string& path) override { return real_->FolderOf(path); }
  char Separator() override { return real_->Separator(); }

  /// The steps logged under `step`.
  std::vector<std::string> Logged(const std::string& step) const {
    std::vector<std::string> paths;
    for (const std::string& line : log) {
      if (line.rfind(step + " ", 0) == 0) paths.push_back(line.substr(step.size() + 1));
    }
    return paths;
  }

 private:
  class SteppedNewFile : public NewFile {
   public:
    SteppedNewFile(SteppedPrimitives& steps, std::unique_ptr<NewFile> real, std::string path)
        : steps_(steps), real_(std::move(real)), path_(std::move(path)) {}
    bool Write(std::string_view bytes, std::string* reason) override {
      return steps_.Step("write", path_, reason) && real_->Write(bytes, reason);
    }
    bool CopyFrom(SourceFile& source, const std::atomic<bool>* stop, std::string* reason) override {
      if (!steps_.Step("copy", path_, reason)) return false;
      const bool copied = real_->CopyFrom(source, stop, reason);
      steps_.after_copy(path_, copied);
      return copied;
    }
    void KeepAttributes(SourceFile& source, bool owner_and_mode) override {
      real_->KeepAttributes(source, owner_and_mode);
    }
    bool Flush(std::string* reason) override { return steps_.Step("flush", path_, reason) && real_->Flush(reason); }
    bool TakeName(const std::string& path, bool replace, std::string* reason) override {
      return steps_.Step("take-name", path, reason) && real_->TakeName(path, replace, reason);
    }

   private:
    SteppedPrimitives& steps_;
    std::unique_ptr<NewFile> real_;
    std::string path_;
  };

  static bool IsTemporary(const std::string& path) { return path.find(kTemporaryPrefix) != std::string::npos; }

  bool Step(const std::string& step, const std::string& path, std::string* reason) {
    {
      // A journaled batch looks at its files from a second thread (its planner) while the pairs run.
      const std::lock_guard<std::mutex> lock(log_mutex_);
      log.push_back(step + " " + path);
    }
    if (std::optional<std::string> failure = before(step, path)) {
      *reason = *failure;
      return false;
    }
    return true;
  }

 public:
  bool KeepsIdentities(const std::string& folder) override {
    return !keeps_no_identities && real_->KeepsIdentities(folder);
  }
  /// The real primitives beside these, unstepped: the steps a test holds or counts are the batch's own, in order.
  std::unique_ptr<FilePrimitives> Beside() override { return real_->Beside(); }
  void TagSteps(std::string_view tag, StepWatcher* watcher) override {
    FilePrimitives::TagSteps(tag, watcher);
    real_->TagSteps(tag, nullptr);  // the steps are told once, by the sequences over this wrapper
  }

 private:
  std::unique_ptr<FilePrimitives> real_;
  std::mutex log_mutex_;
};

}  // namespace qm::testing
