#pragma once
// The main window's 16 controls, in the window's table order, shared by both front ends: each builds its window
// from this table and wires each button to the action named here.
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rename/env.h"

namespace qm {

enum class ControlKind { Button, Label, SingleLineEdit, MultiLineEdit };

/// Which of the window's texts a control shows; null for none.
using TextOf = std::string Texts::*;

/// The text `text` names in `texts`, or the empty text.
inline const std::string& TextIn(const Texts& texts, TextOf text) {
  static const std::string kNone;
  return text ? texts.*text : kNone;
}

struct ControlSpec {
  std::string_view name;  // as the window names it, in UTF-8: 编辑框1 … 编辑框5, 按钮1 … 按钮5, 标签1 … 标签6
  ControlKind kind;
  int left, top, width, height;  // client coordinates of the main window, in pixels
  bool tab_stop;
  TextOf text;                   // the text it is created with
  void (*action)(Env&);          // what a click runs, for buttons
  Box box;                       // which box it is, for edit boxes; the box it names, for labels
  // What a screen reader announces on the Linux window, where the control's text alone does not say it: the
  // name of each edit box and of each 浏览 button, and a hint or warning read after the name.
  TextOf accessible_name = nullptr;
  TextOf accessible_description = nullptr;
  bool disabled = false;  // disabled for the whole run (the two folder boxes, filled only by the dialogs)
  int font_pixels = 0;    // a bold font of this height in pixels (the run button), or 0 for the window's font
};

inline constexpr int kWindowWidth = 491;   // outer size, frame and title bar included
inline constexpr int kWindowHeight = 513;
/// The client area that a fixed frame and a title bar leave of the outer size on Windows 10 at 96 DPI
/// (3-pixel frame, 23-pixel caption); the Linux window takes it as its own size.
inline constexpr int kClientWidth = 485;
inline constexpr int kClientHeight = 484;

inline constexpr size_t kControlCount = 16;
const std::array<ControlSpec, kControlCount>& ControlTable();

/// Indices into the table in tab-cycle order: the tab stops in reverse table order, 按钮1 first.
std::vector<size_t> TabCycle();

/// Indices into the table in the order a screen reader walks the window: the tab cycle, each edit box preceded
/// by the labels that name it.
std::vector<size_t> ReadingOrder();

/// The window's created handler, the same for both windows: 编辑框2 gets the run directory, 编辑框1 the empty
/// text, and each control the table marks `disabled` is disabled through `disable` (a table index) for the
/// whole run.
void InitMainWindow(Controls& controls, const std::function<void(size_t)>& disable, const std::string& run_directory);

/// Where a window of `size` starts when centred in an area starting at `start` of `area_size`: never before the
/// area's start, so that a window larger than the screen keeps its title bar on it.
inline int CentredStart(int start, int area_size, int size) {
  const int centred = start + (area_size - size) / 2;
  return centred > start ? centred : start;
}

/// The tooltip of the control at `index` (a table index): the text that says what a button or an edit box does,
/// null for a label, which has none.
TextOf ToolTip(size_t index);

/// The table index of the control named `name`, or kControlCount.
size_t ControlIndex(std::string_view name);

/// The table index of an edit box.
size_t ControlIndex(Box box);

/// A key that runs a command: a letter A to Z (upper case, as both systems name the key) with the modifiers held.
struct CommandKey {
  char letter;
  bool ctrl = false, shift = false, alt = false;
  bool operator==(const CommandKey&) const = default;
};

/// What the window offers beside its 16 controls (undo): each window builds these from the command table, in its
/// order, and runs a command's action through RunAction as it runs a button's.
struct CommandSpec {
  std::string_view name;  // what the command is, for tests and readers: "undo"
  TextOf text;            // its item in the window's menu, which is also what a screen reader reads
  CommandKey key;         // the key that runs it while a control of kind `key_on` has the focus
  ControlKind key_on;     // elsewhere the key stays the control's own (Ctrl+Z in an edit box undoes the typing)
  bool in_window_menu;    // an item of the window's menu (see WindowMenuOpensOver)
  void (*action)(Env&);   // what it runs
};

inline constexpr size_t kCommandCount = 1;
const std::array<CommandSpec, kCommandCount>& CommandTable();

/// Whether the window's menu opens over the control at `index` (kControlCount: the window itself), from the right
/// button or, while that control has the focus, Shift+F10 or the Menu key: over the window, a label or a button;
/// an edit box keeps its own menu and keys.
bool WindowMenuOpensOver(size_t index);

/// Whether the key of `command` runs it while the control at `focus` (a table index; kControlCount for none)
/// has the focus.
bool CommandKeyWorksOn(const CommandSpec& command, size_t focus);

/// The command (an index into the command table) that `key` runs while the control at `focus` has the focus;
/// kCommandCount for none, and the key goes on to the control.
size_t CommandForKey(const CommandKey& key, size_t focus);

/// The next control of the cycle after `from` (a table index, or kControlCount for none) that `can_focus`
/// accepts, forwards or backwards, wrapping around; kControlCount when none can take the focus.
template <typename CanFocus>
size_t NextInTabCycle(size_t from, bool backwards, CanFocus can_focus) {
  const std::vector<size_t> cycle = TabCycle();
  const size_t n = cycle.size();
  size_t at = n;
  for (size_t i = 0; i < n; ++i)
    if (cycle[i] == from) at = i;
  for (size_t step = 1; step <= n; ++step) {
    size_t i;
    if (at == n) {
      i = backwards ? n - step : step - 1;  // from nowhere: the first (or last) that can take it
    } else {
      i = backwards ? (at + n - step) % n : (at + step) % n;
    }
    if (can_focus(cycle[i])) return cycle[i];
  }
  return kControlCount;
}

}  // namespace qm
