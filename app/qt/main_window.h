#pragma once
// The Linux program's main window: the 16 controls of the control table, the key rules, the wiring of each
// button to its action, the scale that follows the desktop font, and what a screen reader is told.
#include <QWidget>
#include <array>
#include <memory>

#include "app/control_table.h"
#include "app/qt/batch_runner.h"
#include "rename/env.h"

class QDropEvent;
class QLineEdit;
class QPlainTextEdit;

namespace qm {

class MainWindow : public QWidget {
 public:
  /// Builds the window and its controls, hidden, showing `texts`. The actions reach the boxes through
  /// `controls()` and the rest of the world through `dialogs`, `files` and `clock`.
  MainWindow(Dialogs& dialogs, FileSystem& files, Clock& clock, const Texts& texts = ChineseTexts());
  MainWindow(Dialogs&, FileSystem&, Clock&, const Texts&&) = delete;  // the texts must outlive the window
  ~MainWindow() override;

  /// The control of a table row.
  QWidget* control(size_t index) const { return controls_[index]; }
  QWidget* control(std::string_view name) const { return controls_[ControlIndex(name)]; }
  Controls& controls();
  Env& env() { return env_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;  // a new font scales the window; a new palette recolours the boxes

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
};

/// Creates the main window, runs InitMainWindow (control_table.h) and shows it centred on the primary screen.
std::unique_ptr<MainWindow> CreateMainWindow(Dialogs& dialogs, FileSystem& files, Clock& clock,
                                             const std::string& run_directory, const Texts& texts = ChineseTexts());
/// The window keeps its texts by reference: they must outlive it.
std::unique_ptr<MainWindow> CreateMainWindow(Dialogs&, FileSystem&, Clock&, const std::string&, const Texts&&) = delete;

}  // namespace qm
