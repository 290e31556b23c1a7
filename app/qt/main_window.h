#pragma once
// The Linux program's main window: the 16 controls of the control table, the key rules, the wiring of each
// button to its action, the scale that follows the desktop font, what a screen reader is told, and, on a screen
// too small for the window, scroll bars over its fixed layout.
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
class QScreen;
class QScrollBar;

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
  /// The window's context menu, with an item for each command of the command table that it offers, and the
  /// action of each command (by its index in that table), which its key also triggers where the table says.
  QMenu* context_menu() const { return context_menu_; }
  QAction* command_action(size_t index) const { return command_actions_[index]; }
  /// The command that undoes the last batch.
  QAction* undo_action() const;
  /// Whether the screen is too small for the window, which then scrolls its layout.
  bool scrolls() const { return vertical_ != nullptr || horizontal_ != nullptr; }
  /// Runs `action` through RunAction, and closes the window afterwards if a close was asked for meanwhile.
  void Run(void (*action)(Env&));

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;  // a new font scales the window; a new palette recolours the boxes
  /// On a screen too small for the window, the wheel over anything but a list scrolls the window.
  void wheelEvent(QWheelEvent* event) override;
  /// The window's own menu, over the window, a label or a button (the edit boxes keep their own).
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void MoveFocus(bool backwards);
  /// A local folder or file dropped anywhere on the window goes into 编辑框2 (a file: its folder); returns
  /// false for a drop that the widget under the pointer handles itself (text into a name box).
  bool TakeDrop(QObject* watched, QDropEvent* drop);
  // Places the controls at the table's geometry, scaled to the window's font, and fits the window to its screen.
  void Layout();
  // Where the screen's available area is smaller than the window with its frame, the window takes that area and
  // scroll bars move the fixed layout under it; elsewhere the window has the layout's size and no scroll bars.
  void FitToScreen();
  // Moves the layout so that `offset` (layout pixels) is at the window's top left corner.
  void ScrollTo(QPoint offset);
  // Scrolls the layout so that the whole control `index` shows, if it can.
  void ScrollIntoView(size_t index);
  void WatchScreen(QScreen* screen);
  void ScreenChanged(QScreen* now);

  std::array<QWidget*, kControlCount> controls_{};
  std::array<QRect, kControlCount> places_{};  // each control's place in the layout, scaled
  QSize layout_size_;
  QPoint scroll_;                               // the layout's point at the window's top left corner
  QScrollBar* vertical_ = nullptr;              // the window's own scroll bars, only while the screen is too small
  QScrollBar* horizontal_ = nullptr;
  QScreen* watched_screen_ = nullptr;
  std::unique_ptr<Controls> box_access_;
  QtBatchRunner runner_;
  Env env_;
  std::array<QAction*, kCommandCount> command_actions_{};
  QMenu* context_menu_ = nullptr;
};

/// Creates the main window, runs InitMainWindow (control_table.h) and shows it centred on the primary screen.
/// Each time the program shows it, it runs the core's hook WindowShown, which finishes the batches that a crash
/// cut short from their journals in `journal` (RecoverBatches), once.
std::unique_ptr<MainWindow> CreateMainWindow(Dialogs& dialogs, FileSystem& files, Clock& clock,
                                             const std::string& run_directory, const Texts& texts = ChineseTexts(),
                                             JournalStore* journal = nullptr);
/// The window keeps its texts by reference: they must outlive it.
std::unique_ptr<MainWindow> CreateMainWindow(Dialogs&, FileSystem&, Clock&, const std::string&, const Texts&&,
                                             JournalStore* = nullptr) = delete;

}  // namespace qm
