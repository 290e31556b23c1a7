#pragma once
// The Linux program's main window: the 16 controls of the control table, the key rules, the wiring of each
// button to its action, the scale that follows the desktop font, and what a screen reader is told.
#include <QWidget>
#include <array>
#include <memory>

#include "app/control_table.h"
#include "app/qt/batch_runner.h"
#include "rename/env.h"

class QAction;
class QDropEvent;
class QLineEdit;
class QMenu;
class QPlainTextEdit;

namespace qm {

class MainWindow : public QWidget {
 public:
  /// Builds the window and its controls, hidden, showing `texts`. The actions reach the boxes through
  /// `controls()` and the rest of the world through `dialogs`, `files` and `clock`; batches keep their
  /// journals in `journal` (none: no journal, nothing to undo or recover).
  MainWindow(Dialogs& dialogs, FileSystem& files, Clock& clock, const Texts& texts = ChineseTexts(),
             JournalStore* journal = nullptr);
  MainWindow(Dialogs&, FileSystem&, Clock&, const Texts&&, JournalStore* = nullptr) = delete;  // the texts must outlive the window
  ~MainWindow() override;

  /// The control of a table row.
  QWidget* control(size_t index) const { return controls_[index]; }
  QWidget* control(std::string_view name) const { return controls_[ControlIndex(name)]; }
  Controls& controls();
  Env& env() { return env_; }
  /// The menu that the window's context menu shows (its one item undoes the last batch), and that item, which
  /// Ctrl+Z also triggers while a button has the focus.
  QMenu* context_menu() const { return context_menu_; }
  QAction* undo_action() const { return undo_action_; }
  /// Runs `action` through RunAction, and closes the window afterwards if a close was asked for meanwhile.
  void Run(void (*action)(Env&));

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;  // a new font scales the window; a new palette recolours the boxes
  /// The window's own menu, over the window, a label or a button (the edit boxes keep their own).
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void MoveFocus(bool backwards);
  /// A local folder or file dropped anywhere on the window goes into 编辑框2 (a file: its folder); returns
  /// false for a drop that the widget under the pointer handles itself (text into a name box).
  bool TakeDrop(QObject* watched, QDropEvent* drop);
  // Places the controls at the table's geometry, scaled to the window's font.
  void Layout();

  std::array<QWidget*, kControlCount> controls_{};
  std::unique_ptr<Controls> box_access_;
  QtBatchRunner runner_;
  Env env_;
  QAction* undo_action_ = nullptr;
  QMenu* context_menu_ = nullptr;
};

/// Creates the main window, runs InitMainWindow (control_table.h) and shows it centred on the primary screen.
/// Once it shows, the batches that a crash cut short are finished from their journals in `journal`
/// (RecoverBatches), once.
std::unique_ptr<MainWindow> CreateMainWindow(Dialogs& dialogs, FileSystem& files, Clock& clock,
                                             const std::string& run_directory, const Texts& texts = ChineseTexts(),
                                             JournalStore* journal = nullptr);
/// The window keeps its texts by reference: they must outlive it.
std::unique_ptr<MainWindow> CreateMainWindow(Dialogs&, FileSystem&, Clock&, const std::string&, const Texts&&,
                                             JournalStore* = nullptr) = delete;

}  // namespace qm
