#pragma once
// The seams through which an action reaches the outside: the window's edit boxes, its dialogs, the file system,
// the clock, the system's path rules and the texts it speaks. Each front end implements Controls and Dialogs;
// tests pass fakes.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/journal_store.h"
#include "platform/path_rules.h"
#include "rename/texts.h"

namespace qm {

/// The five edit boxes of the main window, by what they hold: the suffix to list (编辑框1), the folder
/// (编辑框2), the names read (编辑框3), the new names pasted (编辑框4) and the target folder of copies (编辑框5).
enum class Box { Suffix, Folder, OldNames, NewNames, Target };

/// The edit boxes. Texts are bytes in the system's code page; a line break is CR LF.
class Controls {
 public:
  virtual ~Controls() = default;
  /// The box's whole current text, read fresh.
  virtual std::string Text(Box box) = 0;
  /// Replaces the box's whole text.
  virtual void SetText(Box box, std::string_view text) = 0;
  /// Adds `text` at the end of the box; the caret ends after it and the box scrolls to show it.
  virtual void Append(Box box, std::string_view text) = 0;
};

/// What a folder chooser asks.
struct FolderQuestion {
  std::string_view prompt;  // the question, above the folders
  std::string_view title;   // what is chosen, for a chooser that has a title of its own
  std::string_view start;   // where it opens; the empty text: at the folder the program started in
  bool include_files = false;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  /// Asks for a folder (or, with `include_files`, a file). Returns the full path of the choice, or the empty
  /// text when the dialog is cancelled.
  virtual std::string ChooseFolder(const FolderQuestion& question) = 0;
  /// Shows `text` in a message box captioned `caption` with one OK button; returns when it is closed.
  virtual void ShowMessage(std::string_view text, std::string_view caption) = 0;
  /// Asks `text` in a message box captioned `caption` with OK and Cancel; true for OK.
  virtual bool Ask(std::string_view text, std::string_view caption) = 0;
};

/// What a running batch shares with the window that shows it. The batch writes the counts and the current pair;
/// the window reads them whenever it likes and sets `stop` when the user cancels. Safe between two threads.
class BatchProgress {
 public:
  std::atomic<size_t> done{0};  // pairs finished, whether they succeeded or failed
  std::atomic<size_t> total{0};
  std::atomic<bool> stop{false};  // the batch stops before the next pair; a copy in flight stops and leaves nothing

  void SetCurrent(std::string_view old_name, std::string_view new_name) {
    const std::lock_guard<std::mutex> lock(mutex_);
    old_name_.assign(old_name);
    new_name_.assign(new_name);
  }
  std::pair<std::string, std::string> Current() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return {old_name_, new_name_};
  }

 private:
  mutable std::mutex mutex_;
  std::string old_name_, new_name_;
};

/// Runs a batch's file operations so that the window stays alive: each window runs `work` on a thread of its own,
/// shows `progress` when the work lasts, lets the user cancel, and returns once `work` has ended. `work` touches
/// only the file system and `progress`. An exception that `work` throws is thrown again by Run.
class BatchRunner {
 public:
  virtual ~BatchRunner() = default;
  virtual void Run(BatchProgress& progress, const std::function<void()>& work) = 0;
};

/// Everything one action may touch.
struct Env {
  Controls& controls;
  Dialogs& dialogs;
  FileSystem& files;
  Clock& clock;
  PathRules rules;
  /// Where a batch runs; none runs it on the calling thread, as tests do.
  BatchRunner* runner = nullptr;
  /// Every text an action shows, in the window's encoding and language.
  const Texts& texts = ChineseTexts();
  /// Set by RunAction from an action's start to its end, its messages included: while it is set, RunAction
  /// starts no other action, whatever asks for it (a click, a screen reader, a message sent to the window while
  /// a batch or a dialog runs its own event loop).
  bool busy = false;
  /// Where batches keep their journals, for recovery after a crash and for undo; none keeps none.
  JournalStore* journal = nullptr;
  /// The system's code page that the names are in (Windows), recorded in each journal; 0 for UTF-8.
  unsigned code_page = 0;
  /// Set by WindowShown (window_shown.h) when it first runs: the start's work is done for this window.
  bool shown = false;
};

}  // namespace qm
