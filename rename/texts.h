#pragma once
// The program's own texts, in one table: every text a window, a dialog or a message shows, as whole messages.
// Where a message carries a name or a number, its text holds a slot ({1}, {2}, …) that Fill replaces, so that a
// translation may put them where its language wants them.
//
// The texts below are the Chinese ones, in UTF-8, as this file is. A front end that shows another encoding or
// another language builds its own Texts from them once at start-up (the Windows program turns each into code
// page 936, the Linux program may translate them) and hands it to the actions through Env.
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace qm {

struct Texts {
  // Window and controls.
  std::string window_title = "Quindrel Morvask";
  std::string export_button = "点击导出文件名到excel处理";
  std::string run_button = "开始重命名（点击前三思）";
  std::string browse = "浏览";  // 按钮2 and 按钮3
  std::string read_button = "读取名称";
  std::string target_label = "选择目录";
  std::string target_hint = "选择存储重命名文件的目录，如果留空不选择，直接在当前文件夹重命名（不可逆）";
  std::string suffix_label = "文件后缀|留空为全部\r\n如:txt或者jpg或者png";
  std::string new_names_label = "excel处理后的文件名（粘贴）";
  std::string old_names_label = "读取的文件名";
  std::string folder_label = "目录路径";

  // What a screen reader announces for each edit box: the text of the label that names it.
  std::string folder_box_name = "目录路径";
  std::string suffix_box_name = "文件后缀";
  std::string old_names_box_name = "读取的文件名";
  std::string new_names_box_name = "excel处理后的文件名（粘贴）";
  std::string target_box_name = "选择目录";

  // What a screen reader adds on the Linux window: the hint of the suffix box, the warning of the target box,
  // and which folder each 浏览 button chooses (the two buttons show the same caption; the Linux folder chooser
  // has the last of these as its title).
  std::string suffix_box_hint = "留空为全部文件；例如：txt";
  std::string target_box_warning = "留空则直接在当前文件夹重命名（可用 Ctrl+Z 撤销）";
  std::string folder_browse_name = "浏览：目录路径";
  std::string folder_browse_hint = "选择要读取文件名的目录";
  std::string target_browse_name = "浏览：存储目录";
  std::string target_browse_hint = "选择存储重命名文件的目录";

  // Folder dialog prompts.
  std::string folder_prompt = "文件";  // both 浏览 buttons
  std::string export_prompt = "请选择保存的文件目录";  // also the Linux chooser's title

  // The Linux program's folder chooser.
  std::string chooser_title = "选择";
  std::string home_folder = "主文件夹";
  std::string ok = "确定";
  std::string cancel = "取消";  // also the progress window's button

  // Message box captions.
  std::string default_caption = "信息：";
  std::string notice_caption = "提示";

  // The batch.
  std::string count_mismatch = "前后文件名称数不对称";
  std::string batch_done = "处理结束";
  std::string batch_cancelled = "已取消：完成 {1} 个，失败 {2} 个，未处理 {3} 个";  // done, failed, left
  std::string failed_count = "其中 {1} 个文件未能处理：";
  std::string failed_pair = "{1} → {2}：{3}";  // old name, new name, reason
  std::string more_not_shown = "……";           // ends a list that shows only the first few
  std::string name_cut = "…";                  // ends a name too long to show whole
  std::string nul_in_name = "名称中含有空字符（NUL），未处理";
  std::string empty_old_name = "原文件名为空，未处理";
  std::string old_name_is_folder = "原文件名指向目录本身，未处理";
  std::string old_name_climbs_out = "原文件名中的“..”指向目录之外，未处理";
  std::string new_name_climbs_out = "新文件名中的“..”指向目录之外，未处理";
  std::string old_name_absolute = "原文件名是绝对路径，未处理";
  std::string new_name_absolute = "新文件名是绝对路径，未处理";
  std::string target_is_a_source = "目标是本批要复制的另一个源文件，未覆盖";
  std::string not_flushed = "未能将目录写入磁盘：{1}";  // the folders and the reason

  // The journal of a batch, its undo, and its recovery after a crash.
  std::string journal_failed = "（本次操作无法撤销：{1}）";  // the reason
  std::string undo_menu_item = "撤销上次批处理…";
  std::string undo_question = "撤销上次批处理？\n目录：{1}\n时间：{2}\n将把 {3} 个文件改回原来的名称。";
  std::string undo_question_copies =
      "撤销上次批处理？\n源目录：{1}\n目标目录：{2}\n时间：{3}\n将从目标目录删除 {4} 个复制出的文件。";
  std::string undo_copies_kept = "{1} 个替换了原有文件的复制件将保留。";
  std::string nothing_to_undo = "没有可撤销的批处理";
  std::string undo_done = "已撤销：恢复 {1} 个，失败 {2} 个";
  std::string undo_not_started = "无法撤销：撤销操作无法记录：{1}";  // the reason
  std::string undo_not_found = "文件不在批处理留下的名称下，未撤销";
  std::string undo_name_taken = "原来的名称已被占用，未撤销";
  std::string undo_source_changed = "源文件已不在或已被改动，复制件保留";
  std::string recovered = "上次批处理未正常结束（{1}，{2}）：完成 {3} 个，未处理 {4} 个。已完成的部分可以撤销（在任一按钮上按 Ctrl+Z）。";
  std::string recovery_waits = "上次批处理未正常结束（{1}，{2}），其目录现在无法访问：下次启动时再处理。";
  std::string left_at = "未能放回，文件现在的名称是：{1}";  // the path

  // Recovery: what it could not decide, after its message. A copy batch's source and target, for {1} of
  // recovered and recovery_waits; the pairs done, not reached and undecided; where an undecided file is; the
  // report's path.
  std::string recovered_copy_folders = "{1} → {2}";
  std::string recovery_counts = "完成 {1} 个，未处理 {2} 个，无法确定 {3} 个";
  std::string undecided_file = "无法确定是哪个文件，未移动：{1}";
  std::string undecided_report = "详细列表：{1}";
  // The report's lines: where the file is, and the pair whose file it could be (its old and new path); a file
  // under the batch's temporary name that no record explains, the name it was given and the one it had.
  std::string undecided_could_be = "{1}\t可能是 {2} → {3} 这一对的文件";
  std::string undecided_unexplained = "{1}\t原名为批处理的临时名称 {2}，没有记录说明它是哪个文件";
  // A journal that could not be written to its end (a full disk): from which pair on nothing can be undone.
  std::string journal_unrecorded = "（从第 {1} 个文件起无法撤销：{2}）";  // the pair's number, the reason
  std::string unrecorded_from = "从第 {1} 个文件起没有记录，无法撤销。";  // the pair's number

  // Undo: its end for copies, an undo that did not end, a batch out of reach, a swap or chain held whole.
  std::string undo_done_copies = "已撤销：删除复制件 {1} 个，失败 {2} 个";
  std::string undo_recovered = "上次撤销未正常结束（{1}，{2}）：已改回 {3} 个，其余 {4} 个下次撤销时继续。";
  std::string undo_waits = "批处理（{1}，{2}）的文件现在都找不到（目录无法访问？），留待可以访问时再撤销。";
  std::string undo_chain_held = "与“{1}”同属一组互换或连环改名，整组未撤销";  // the file that stopped it

  // The state folder and what is read from it: checked before anything acts on it.
  std::string state_folder_not_yours = "记录目录不是当前用户独有的：{1}";  // the folder; a reason in journal_failed
  std::string journal_set_aside = "已将无法使用的批处理记录移到一旁：{1}";  // where it is now

  // The progress window of a long batch.
  std::string progress_title = "正在处理";
  std::string progress_count = "已完成 {1} / {2}";  // done, total
  std::string progress_new_name = "→ {1}";          // under the old name
  std::string cancelling = "正在取消…";             // the cancel button once pressed

  // Reading the names.
  std::string choose_folder_first = "请先点击“浏览”选择目录";
  std::string listing_failed = "读取文件名时出错，列表不完整：\n{1}\n{2}";  // the folder, the reason
  std::string left_out =
      "另有 {1} 个文件的名称无法作为一行列出（含有换行符，或含有系统代码页无法表示的字符），未列出：";

  // Any action.
  std::string out_of_memory = "内存不足，操作已中止：已完成的文件保持不变，其余的未处理";
  std::string action_failed = "操作出错，已中止：{1}";  // the error's own text

  // The export. Its file name stays Chinese in every language: users and their scripts look for it.
  std::string export_file_name = "重命名{1}.xls";       // the date and time
  std::string export_done = "导出完成，文件名为：{1}";  // the file name
  std::string export_failed = "导出失败：{1}\n{2}";     // the path, the reason
  std::string date = "{1}年{2}月{3}日";                 // year, month, day
  std::string hour = "{1}时";
  std::string minute = "{1}分";
  std::string second = "{1}秒";

  // The Linux program's command line (printed to the terminal).
  std::string usage =
      "用法：quindrel-morvask [选项] [文件夹]\n"
      "打开批量重命名窗口，目录路径为给定的文件夹（给定的是文件时，为它所在的文件夹）；\n"
      "未给定时为启动程序时的当前目录。\n"
      "\n"
      "撤销：在任一按钮上按 Ctrl+Z，或右击窗口空白处选“撤销上次批处理…”，先询问，再撤销最近一批\n"
      "（再按一次撤销再前一批）。只动批处理留下、之后没有变动的文件，从不覆盖文件。\n"
      "恢复：批处理中途程序或计算机停止时，下次启动先把它处理完，再说明完成和未处理的个数。\n"
      "每批的日志在 $XDG_STATE_HOME/quindrel-morvask/（默认 ~/.local/state/quindrel-morvask/），\n"
      "保留最近 20 批、30 天以内的。\n"
      "\n"
      "  -h, --help     显示此帮助并退出\n"
      "      --version  显示版本并退出\n";
  std::string unknown_option = "未知选项：{1}";
  std::string too_many_folders = "只能给定一个文件夹";
  std::string see_help = "用 quindrel-morvask --help 查看用法";
  std::string no_display = "没有可用的显示（DISPLAY 和 WAYLAND_DISPLAY 均未设置）：请在桌面会话中启动本程序";

  // Tooltips: what each button and box does, one short sentence, shown while the pointer rests on it (on the
  // disabled folder boxes too).
  std::string export_button_tip = "把读取的文件名导出成一个表格可以打开的文件。";
  std::string run_button_tip = "按下后立即执行。之后在任一按钮上按 Ctrl+Z，或右击窗口空白处，可撤销这一批。";
  std::string target_browse_tip = "选择一个目录，把文件以新名称复制到那里。";
  std::string target_box_tip = "留空：在原目录重命名（可用 Ctrl+Z 撤销）；填写：复制到此目录，原文件不动。";
  std::string suffix_box_tip = "只列出这个后缀的文件；留空列出全部文件。";
  std::string new_names_box_tip = "粘贴新文件名，每行一个，与左边的文件名逐行对应。";
  std::string old_names_box_tip = "目录中的文件名，每行一个，可以复制到表格中处理。";
  std::string folder_browse_tip = "选择要读取文件名的目录。";
  std::string folder_box_tip = "要重命名的文件所在的目录，由旁边的“浏览”选择。";
  std::string read_button_tip = "把目录中的文件名读取到下面左边的列表。";

  // Recovery run through the progress window: a recovery cancelled there, taken up at the next start.
  std::string recovery_cancelled = "上次批处理未正常结束（{1}，{2}）：已取消，下次启动时继续处理。";  // folders, time

  // A journal of an earlier version that lacks what undo needs: the rest of an undo of copies it recorded, said
  // once at the start. The batch's folders, its time, the copies left.
  std::string undo_beyond_reach =
      "批处理（{1}，{2}）由较早的版本记录，缺少撤销所需的源文件记录：其余 {3} 个复制件无法再撤销，保持原样。";

  // An undo whose end message never showed (the power went, or the program stopped, first): the next start tells
  // of the files it could not take back, each on a line of its own after this one.
  std::string undo_untold =
      "上次撤销（{1}，{2}）结束时的消息未能显示：已撤销 {3} 个，失败 {4} 个";  // folders, time, counts

  // The reasons the file system gives where the system has no message of its own.
  FileSystemTexts file_system;
};

/// The texts as this file holds them: Chinese, UTF-8.
const Texts& ChineseTexts();

/// `pattern` with each slot {1} … {9} replaced by the value at that place; a slot with no value, and any other
/// text, stays as it is. Values are not searched for slots.
std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> values);

/// Fill for numbers.
std::string FillCounts(std::string_view pattern, std::initializer_list<size_t> counts);

/// Calls `visit(id, text)` for every text of `t`, `id` being its field's name (for translators), in the order of
/// the fields.
template <typename Visit>
void ForEachText(Texts& t, Visit visit) {
#define QM_TEXT(field) visit(std::string_view(#field), t.field)
  QM_TEXT(window_title), QM_TEXT(export_button), QM_TEXT(run_button), QM_TEXT(browse), QM_TEXT(read_button);
  QM_TEXT(target_label), QM_TEXT(target_hint), QM_TEXT(suffix_label), QM_TEXT(new_names_label);
  QM_TEXT(old_names_label), QM_TEXT(folder_label);
  QM_TEXT(folder_box_name), QM_TEXT(suffix_box_name), QM_TEXT(old_names_box_name), QM_TEXT(new_names_box_name);
  QM_TEXT(target_box_name);
  QM_TEXT(suffix_box_hint), QM_TEXT(target_box_warning), QM_TEXT(folder_browse_name), QM_TEXT(folder_browse_hint);
  QM_TEXT(target_browse_name), QM_TEXT(target_browse_hint);
  QM_TEXT(folder_prompt), QM_TEXT(export_prompt);
  QM_TEXT(chooser_title), QM_TEXT(home_folder), QM_TEXT(ok), QM_TEXT(cancel);
  QM_TEXT(default_caption), QM_TEXT(notice_caption);
  QM_TEXT(count_mismatch), QM_TEXT(batch_done), QM_TEXT(batch_cancelled), QM_TEXT(failed_count);
  QM_TEXT(failed_pair), QM_TEXT(more_not_shown), QM_TEXT(name_cut), QM_TEXT(nul_in_name), QM_TEXT(empty_old_name);
  QM_TEXT(old_name_is_folder), QM_TEXT(old_name_climbs_out), QM_TEXT(new_name_climbs_out);
  QM_TEXT(old_name_absolute), QM_TEXT(new_name_absolute), QM_TEXT(target_is_a_source), QM_TEXT(not_flushed);
  QM_TEXT(journal_failed), QM_TEXT(undo_menu_item), QM_TEXT(undo_question), QM_TEXT(undo_question_copies);
  QM_TEXT(undo_copies_kept), QM_TEXT(nothing_to_undo), QM_TEXT(undo_done), QM_TEXT(undo_not_started);
  QM_TEXT(undo_not_found), QM_TEXT(undo_name_taken), QM_TEXT(undo_source_changed), QM_TEXT(recovered);
  QM_TEXT(recovery_waits), QM_TEXT(left_at);
  QM_TEXT(recovered_copy_folders), QM_TEXT(recovery_counts), QM_TEXT(undecided_file), QM_TEXT(undecided_report);
  QM_TEXT(undecided_could_be), QM_TEXT(undecided_unexplained);
  QM_TEXT(journal_unrecorded), QM_TEXT(unrecorded_from);
  QM_TEXT(undo_done_copies), QM_TEXT(undo_recovered), QM_TEXT(undo_waits), QM_TEXT(undo_chain_held);
  QM_TEXT(state_folder_not_yours), QM_TEXT(journal_set_aside);
  QM_TEXT(progress_title), QM_TEXT(progress_count), QM_TEXT(progress_new_name), QM_TEXT(cancelling);
  QM_TEXT(choose_folder_first), QM_TEXT(listing_failed), QM_TEXT(left_out);
  QM_TEXT(out_of_memory), QM_TEXT(action_failed);
  QM_TEXT(export_file_name), QM_TEXT(export_done), QM_TEXT(export_failed), QM_TEXT(date), QM_TEXT(hour);
  QM_TEXT(minute), QM_TEXT(second);
  QM_TEXT(usage), QM_TEXT(unknown_option), QM_TEXT(too_many_folders), QM_TEXT(see_help), QM_TEXT(no_display);
  QM_TEXT(export_button_tip), QM_TEXT(run_button_tip), QM_TEXT(target_browse_tip), QM_TEXT(target_box_tip);
  QM_TEXT(suffix_box_tip), QM_TEXT(new_names_box_tip), QM_TEXT(old_names_box_tip), QM_TEXT(folder_browse_tip);
  QM_TEXT(folder_box_tip), QM_TEXT(read_button_tip);
  QM_TEXT(recovery_cancelled);
  QM_TEXT(undo_beyond_reach);
  QM_TEXT(undo_untold);
  QM_TEXT(file_system.not_regular_file), QM_TEXT(file_system.device_name), QM_TEXT(file_system.folder_not_file);
  QM_TEXT(file_system.case_unchanged), QM_TEXT(file_system.source_changed);
  QM_TEXT(file_system.left_under_temporary), QM_TEXT(file_system.short_name), QM_TEXT(file_system.changed_since);
#undef QM_TEXT
}

}  // namespace qm
