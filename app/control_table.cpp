/*
 * Holds the main window's sixteen controls and its one command as static tables, built on first
 * call and returned by reference, and derives from them the orders and lookups both windows use.
 * Every lookup walks a table by index and answers kControlCount or kCommandCount for "none", so
 * callers compare against those counts. The tab cycle is the table's tab stops read backwards, and
 * the reading order is that cycle with each edit box's labels put before it. Tooltips are matched
 * by control name, not by position.
 */
#include "app/control_table.h"

#include <utility>

#include "rename/export_names.h"
#include "rename/folder_actions.h"
#include "rename/read_names.h"
#include "rename/run_batch.h"
#include "rename/undo_batch.h"

namespace qm {

// Each row gives name, kind, left, top, width, height, tab stop, text, action and box, then the
// optional accessible name, description, disabled flag and font height. Row order matters:
// TabCycle reads the rows backwards, so the last row, 按钮1, takes the focus first.
const std::array<ControlSpec, kControlCount>& ControlTable() {
  using K = ControlKind;
  using T = Texts;
  // clang-format off: one row a control, its columns aligned by hand
  static const std::array<ControlSpec, kControlCount> table = {{
      {"按钮5", K::Button, 296, 64, 168, 24, true, &T::export_button, &ExportNames, {}},
      {"按钮4", K::Button, 48, 440, 416, 40, true, &T::run_button, &RunBatch, {}, {}, {}, false, 24},
      {"按钮3", K::Button, 395, 384, 72, 32, true, &T::browse, &ChooseTargetFolder, {}, &T::target_browse_name,
       &T::target_browse_hint},
      {"标签6", K::Label, 8, 392, 48, 24, false, &T::target_label, nullptr, Box::Target},
      {"编辑框5", K::SingleLineEdit, 72, 387, 280, 32, true, nullptr, nullptr, Box::Target, &T::target_box_name,
       &T::target_box_warning, true},
      {"标签5", K::Label, 8, 352, 448, 24, false, &T::target_hint, nullptr, Box::Target},
      {"编辑框1", K::SingleLineEdit, 56, 64, 128, 32, true, nullptr, nullptr, Box::Suffix, &T::suffix_box_name,
       &T::suffix_box_hint},
      {"标签4", K::Label, 48, 32, 304, 32, false, &T::suffix_label, nullptr, Box::Suffix},
      {"标签1", K::Label, 264, 96, 176, 24, false, &T::new_names_label, nullptr, Box::NewNames},
      {"编辑框4", K::MultiLineEdit, 248, 128, 200, 216, true, nullptr, nullptr, Box::NewNames, &T::new_names_box_name},
      {"编辑框3", K::MultiLineEdit, 32, 128, 200, 216, true, nullptr, nullptr, Box::OldNames, &T::old_names_box_name},
      {"按钮2", K::Button, 380, 5, 64, 24, true, &T::browse, &ChooseSourceFolder, {}, &T::folder_browse_name,
       &T::folder_browse_hint},
      {"标签3", K::Label, 73, 102, 79, 20, false, &T::old_names_label, nullptr, Box::OldNames},
      {"标签2", K::Label, 11, 10, 49, 20, false, &T::folder_label, nullptr, Box::Folder},
      {"编辑框2", K::SingleLineEdit, 75, 7, 293, 25, true, nullptr, nullptr, Box::Folder, &T::folder_box_name, {}, true},
      {"按钮1", K::Button, 219, 65, 65, 25, true, &T::read_button, &ReadNames, {}},
  }};
  // clang-format on
  return table;
}

// Key {'Z', true} sets only ctrl, so undo is Ctrl+Z, and it works only while a button has the
// focus.
const std::array<CommandSpec, kCommandCount>& CommandTable() {
  static const std::array<CommandSpec, kCommandCount> table = {{
      {"undo", &Texts::undo_menu_item, {'Z', true}, ControlKind::Button, true, &UndoLastBatch},
  }};
  return table;
}

// An index of kControlCount or more stands for the window itself, where the menu always opens.
bool WindowMenuOpensOver(size_t index) {
  if (index >= kControlCount) return true;
  const ControlKind kind = ControlTable()[index].kind;
  return kind != ControlKind::SingleLineEdit && kind != ControlKind::MultiLineEdit;
}

// With no control focused (kControlCount), the result is false, so no command key runs then.
bool CommandKeyWorksOn(const CommandSpec& command, size_t focus) {
  return focus < kControlCount && ControlTable()[focus].kind == command.key_on;
}

// The first matching command wins. Ctrl+Z with an edit box focused matches nothing, because undo's
// key_on is Button, so the key reaches the box.
size_t CommandForKey(const CommandKey& key, size_t focus) {
  for (size_t i = 0; i < kCommandCount; ++i)
    if (CommandTable()[i].key == key && CommandKeyWorksOn(CommandTable()[i], focus)) return i;
  return kCommandCount;
}

// In this table only 编辑框5 and 编辑框2 are flagged disabled.
void InitMainWindow(Controls& controls, const std::function<void(size_t)>& disable, const std::string& run_directory) {
  controls.SetText(Box::Folder, run_directory);
  controls.SetText(Box::Suffix, "");
  for (size_t i = 0; i < kControlCount; ++i)
    if (ControlTable()[i].disabled) disable(i);
}

std::vector<size_t> TabCycle() {
  std::vector<size_t> cycle;
  // Counting down with i-- > 0 visits 15 to 0 without the unsigned index wrapping. Here the cycle
  // starts 15 (按钮1), 14 (编辑框2), 11 (按钮2), and labels never appear.
  for (size_t i = kControlCount; i-- > 0;)
    if (ControlTable()[i].tab_stop) cycle.push_back(i);
  return cycle;
}

std::vector<size_t> ReadingOrder() {
  std::vector<size_t> order;
  for (size_t i : TabCycle()) {
    const ControlSpec& control = ControlTable()[i];
    if (control.kind == ControlKind::SingleLineEdit || control.kind == ControlKind::MultiLineEdit) {
      // Labels of the same box go in reverse table order. For the Target box (index 4) this gives
      // 5 (标签5), then 3 (标签6), then 4.
      for (size_t j = kControlCount; j-- > 0;) {
        const ControlSpec& label = ControlTable()[j];
        if (label.kind == ControlKind::Label && label.box == control.box) order.push_back(j);
      }
    }
    order.push_back(i);
  }
  return order;
}

size_t ControlIndex(std::string_view name) {
  for (size_t i = 0; i < kControlCount; ++i)
    if (ControlTable()[i].name == name) return i;
  return kControlCount;
}

// Only edit-box rows match, so a label naming the same box is skipped.
size_t ControlIndex(Box box) {
  for (size_t i = 0; i < kControlCount; ++i) {
    const ControlSpec& row = ControlTable()[i];
    if ((row.kind == ControlKind::SingleLineEdit || row.kind == ControlKind::MultiLineEdit) && row.box == box)
      return i;
  }
  return kControlCount;
}

TextOf ToolTip(size_t index) {
  using T = Texts;
  // Labels have no entry and get null, as does an index past the table.
  static const std::pair<std::string_view, TextOf> tips[] = {
      {"按钮5", &T::export_button_tip},  {"按钮4", &T::run_button_tip},      {"按钮3", &T::target_browse_tip},
      {"编辑框5", &T::target_box_tip},   {"编辑框1", &T::suffix_box_tip},    {"编辑框4", &T::new_names_box_tip},
      {"编辑框3", &T::old_names_box_tip}, {"按钮2", &T::folder_browse_tip}, {"编辑框2", &T::folder_box_tip},
      {"按钮1", &T::read_button_tip},
  };
  for (const auto& [name, text] : tips)
    if (index < kControlCount && ControlTable()[index].name == name) return text;
  return nullptr;
}

}  // namespace qm
