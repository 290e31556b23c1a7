<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>Texts</name>
    <message id="window_title">
        <source>Quindrel Morvask</source>
        <translation>Quindrel Morvask</translation>
    </message>
    <message id="export_button">
        <source>点击导出文件名到excel处理</source>
        <translation>Export for spreadsheet</translation>
    </message>
    <message id="run_button">
        <source>开始重命名（点击前三思）</source>
        <translation>Start renaming (think first)</translation>
    </message>
    <message id="browse">
        <source>浏览</source>
        <translation>Browse</translation>
    </message>
    <message id="read_button">
        <source>读取名称</source>
        <translation>Read</translation>
    </message>
    <message id="target_label">
        <source>选择目录</source>
        <translation>Target</translation>
    </message>
    <message id="target_hint">
        <source>选择存储重命名文件的目录，如果留空不选择，直接在当前文件夹重命名（不可逆）</source>
        <translation>Copy renamed files here; if empty, rename in place (Ctrl+Z undoes)</translation>
    </message>
    <message id="suffix_label">
        <source>文件后缀|留空为全部&#13;
如:txt或者jpg或者png</source>
        <translation>File suffix | empty for all&#13;
e.g. txt or jpg or png</translation>
    </message>
    <message id="new_names_label">
        <source>excel处理后的文件名（粘贴）</source>
        <translation>New names (paste here)</translation>
    </message>
    <message id="old_names_label">
        <source>读取的文件名</source>
        <translation>Names read</translation>
    </message>
    <message id="folder_label">
        <source>目录路径</source>
        <translation>Folder</translation>
    </message>
    <message id="folder_box_name">
        <source>目录路径</source>
        <translation>Folder</translation>
    </message>
    <message id="suffix_box_name">
        <source>文件后缀</source>
        <translation>File suffix</translation>
    </message>
    <message id="old_names_box_name">
        <source>读取的文件名</source>
        <translation>Names read</translation>
    </message>
    <message id="new_names_box_name">
        <source>excel处理后的文件名（粘贴）</source>
        <translation>New names (paste here)</translation>
    </message>
    <message id="target_box_name">
        <source>选择目录</source>
        <translation>Target</translation>
    </message>
    <message id="suffix_box_hint">
        <source>留空为全部文件；例如：txt</source>
        <translation>Empty for all files; for example: txt</translation>
    </message>
    <message id="target_box_warning">
        <source>留空则直接在当前文件夹重命名（可用 Ctrl+Z 撤销）</source>
        <translation>If left empty, the files are renamed in place (Ctrl+Z on a button undoes it)</translation>
    </message>
    <message id="folder_browse_name">
        <source>浏览：目录路径</source>
        <translation>Browse: folder</translation>
    </message>
    <message id="folder_browse_hint">
        <source>选择要读取文件名的目录</source>
        <translation>Choose the folder to read the file names from</translation>
    </message>
    <message id="target_browse_name">
        <source>浏览：存储目录</source>
        <translation>Browse: target folder</translation>
    </message>
    <message id="target_browse_hint">
        <source>选择存储重命名文件的目录</source>
        <translation>Choose the folder to store the renamed files in</translation>
    </message>
    <message id="folder_prompt">
        <source>文件</source>
        <translation>Choose a folder</translation>
    </message>
    <message id="export_prompt">
        <source>请选择保存的文件目录</source>
        <translation>Choose the folder to save the file in</translation>
    </message>
    <message id="chooser_title">
        <source>选择</source>
        <translation>Choose</translation>
    </message>
    <message id="home_folder">
        <source>主文件夹</source>
        <translation>Home</translation>
    </message>
    <message id="ok">
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message id="cancel">
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message id="default_caption">
        <source>信息：</source>
        <translation>Information:</translation>
    </message>
    <message id="notice_caption">
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message id="count_mismatch">
        <source>前后文件名称数不对称</source>
        <translation>The two lists do not hold the same number of names</translation>
    </message>
    <message id="batch_done">
        <source>处理结束</source>
        <translation>Finished</translation>
    </message>
    <message id="batch_cancelled">
        <source>已取消：完成 {1} 个，失败 {2} 个，未处理 {3} 个</source>
        <translation>Cancelled: {1} done, {2} failed, {3} not processed</translation>
    </message>
    <message id="failed_count">
        <source>其中 {1} 个文件未能处理：</source>
        <translation>{1} of the files could not be processed:</translation>
    </message>
    <message id="failed_pair">
        <source>{1} → {2}：{3}</source>
        <translation>{1} → {2}: {3}</translation>
    </message>
    <message id="more_not_shown">
        <source>……</source>
        <translation>…</translation>
    </message>
    <message id="name_cut">
        <source>…</source>
        <translation>…</translation>
    </message>
    <message id="nul_in_name">
        <source>名称中含有空字符（NUL），未处理</source>
        <translation>The name holds a null character (NUL); not processed</translation>
    </message>
    <message id="empty_old_name">
        <source>原文件名为空，未处理</source>
        <translation>The old name is empty; not processed</translation>
    </message>
    <message id="old_name_is_folder">
        <source>原文件名指向目录本身，未处理</source>
        <translation>The old name names the folder itself; not processed</translation>
    </message>
    <message id="old_name_climbs_out">
        <source>原文件名中的“..”指向目录之外，未处理</source>
        <translation>A “..” in the old name leads out of the folder; not processed</translation>
    </message>
    <message id="new_name_climbs_out">
        <source>新文件名中的“..”指向目录之外，未处理</source>
        <translation>A “..” in the new name leads out of the folder; not processed</translation>
    </message>
    <message id="old_name_absolute">
        <source>原文件名是绝对路径，未处理</source>
        <translation>The old name is an absolute path; not processed</translation>
    </message>
    <message id="new_name_absolute">
        <source>新文件名是绝对路径，未处理</source>
        <translation>The new name is an absolute path; not processed</translation>
    </message>
    <message id="target_is_a_source">
        <source>目标是本批要复制的另一个源文件，未覆盖</source>
        <translation>The target is another source file of this batch; not overwritten</translation>
    </message>
    <message id="not_flushed">
        <source>未能将目录写入磁盘：{1}</source>
        <translation>Could not write the folders to disk: {1}</translation>
    </message>
    <message id="journal_failed">
        <source>（本次操作无法撤销：{1}）</source>
        <translation>(This batch cannot be undone: {1})</translation>
    </message>
    <message id="undo_menu_item">
        <source>撤销上次批处理…</source>
        <translation>Undo the last batch…</translation>
    </message>
    <message id="undo_question">
        <source>撤销上次批处理？
目录：{1}
时间：{2}
将把 {3} 个文件改回原来的名称。</source>
        <translation>Undo the last batch?
Folder: {1}
Time: {2}
{3} files will get their old names back.</translation>
    </message>
    <message id="undo_question_copies">
        <source>撤销上次批处理？
源目录：{1}
目标目录：{2}
时间：{3}
将从目标目录删除 {4} 个复制出的文件。</source>
        <translation>Undo the last batch?
Source folder: {1}
Target folder: {2}
Time: {3}
{4} copied files will be deleted from the target folder.</translation>
    </message>
    <message id="undo_copies_kept">
        <source>{1} 个替换了原有文件的复制件将保留。</source>
        <translation>{1} copies that replaced existing files will be kept.</translation>
    </message>
    <message id="nothing_to_undo">
        <source>没有可撤销的批处理</source>
        <translation>There is no batch to undo</translation>
    </message>
    <message id="undo_done">
        <source>已撤销：恢复 {1} 个，失败 {2} 个</source>
        <translation>Undone: {1} restored, {2} failed</translation>
    </message>
    <message id="undo_not_started">
        <source>无法撤销：撤销操作无法记录：{1}</source>
        <translation>Cannot undo: the undo cannot be recorded: {1}</translation>
    </message>
    <message id="undo_not_found">
        <source>文件不在批处理留下的名称下，未撤销</source>
        <translation>The file is no longer under the name the batch gave it; not undone</translation>
    </message>
    <message id="undo_name_taken">
        <source>原来的名称已被占用，未撤销</source>
        <translation>The old name is taken; not undone</translation>
    </message>
    <message id="undo_source_changed">
        <source>源文件已不在或已被改动，复制件保留</source>
        <translation>The source is gone or was changed; the copy is kept</translation>
    </message>
    <message id="recovered">
        <source>上次批处理未正常结束（{1}，{2}）：完成 {3} 个，未处理 {4} 个。已完成的部分可以撤销（在任一按钮上按 Ctrl+Z）。</source>
        <translation>The last batch did not end normally ({1}, {2}): {3} done, {4} not processed. What was done can be undone (Ctrl+Z on any button).</translation>
    </message>
    <message id="recovery_waits">
        <source>上次批处理未正常结束（{1}，{2}），其目录现在无法访问：下次启动时再处理。</source>
        <translation>The last batch did not end normally ({1}, {2}) and its folder cannot be reached now: it will be finished at the next start.</translation>
    </message>
    <message id="left_at">
        <source>未能放回，文件现在的名称是：{1}</source>
        <translation>Could not be put back; the file is now named: {1}</translation>
    </message>
    <!-- A journal that could not be written to its end: from which pair on nothing can be undone. -->
    <message id="journal_unrecorded">
        <source>（从第 {1} 个文件起无法撤销：{2}）</source>
        <translation>(Nothing from file {1} on can be undone: {2})</translation>
    </message>
    <message id="unrecorded_from">
        <source>从第 {1} 个文件起没有记录，无法撤销。</source>
        <translation>Nothing from file {1} on was recorded; it cannot be undone.</translation>
    </message>
    <!-- Undo: its end for copies, an undo that did not end, a batch out of reach, a swap or chain held whole. -->
    <message id="undo_done_copies">
        <source>已撤销：删除复制件 {1} 个，失败 {2} 个</source>
        <translation>Undone: {1} copies deleted, {2} failed</translation>
    </message>
    <message id="undo_recovered">
        <source>上次撤销未正常结束（{1}，{2}）：已改回 {3} 个，其余 {4} 个下次撤销时继续。</source>
        <translation>The last undo did not end normally ({1}, {2}): {3} files renamed back, the other {4} at the next undo.</translation>
    </message>
    <message id="undo_waits">
        <source>批处理（{1}，{2}）的文件现在都找不到（目录无法访问？），留待可以访问时再撤销。</source>
        <translation>None of the files of the batch ({1}, {2}) can be found now (is its folder out of reach?): it waits to be undone until they can.</translation>
    </message>
    <message id="undo_chain_held">
        <source>与“{1}”同属一组互换或连环改名，整组未撤销</source>
        <translation>In one swap or chain of renames with “{1}”: the whole chain was left as it is</translation>
    </message>
    <message id="progress_title">
        <source>正在处理</source>
        <translation>Working</translation>
    </message>
    <message id="progress_count">
        <source>已完成 {1} / {2}</source>
        <translation>Done {1} / {2}</translation>
    </message>
    <message id="progress_new_name">
        <source>→ {1}</source>
        <translation>→ {1}</translation>
    </message>
    <message id="cancelling">
        <source>正在取消…</source>
        <translation>Cancelling…</translation>
    </message>
    <message id="choose_folder_first">
        <source>请先点击“浏览”选择目录</source>
        <translation>First click “Browse” to choose a folder</translation>
    </message>
    <message id="listing_failed">
        <source>读取文件名时出错，列表不完整：
{1}
{2}</source>
        <translation>Error while reading the file names; the list is incomplete:
{1}
{2}</translation>
    </message>
    <message id="left_out">
        <source>另有 {1} 个文件的名称无法作为一行列出（含有换行符，或含有系统代码页无法表示的字符），未列出：</source>
        <translation>{1} more files have names that cannot be listed as one line (they hold a line break, or characters that the system code page cannot represent); not listed:</translation>
    </message>
    <message id="out_of_memory">
        <source>内存不足，操作已中止：已完成的文件保持不变，其余的未处理</source>
        <translation>Out of memory; the operation stopped: the files already done stay as they are, the rest were not processed</translation>
    </message>
    <message id="action_failed">
        <source>操作出错，已中止：{1}</source>
        <translation>An error stopped the operation: {1}</translation>
    </message>
    <message id="export_file_name">
        <source>重命名{1}.xls</source>
        <translation>重命名{1}.xls</translation>
    </message>
    <message id="export_done">
        <source>导出完成，文件名为：{1}</source>
        <translation>Export finished; the file is named: {1}</translation>
    </message>
    <message id="export_failed">
        <source>导出失败：{1}
{2}</source>
        <translation>Export failed: {1}
{2}</translation>
    </message>
    <message id="date">
        <source>{1}年{2}月{3}日</source>
        <translation>{1}年{2}月{3}日</translation>
    </message>
    <message id="hour">
        <source>{1}时</source>
        <translation>{1}时</translation>
    </message>
    <message id="minute">
        <source>{1}分</source>
        <translation>{1}分</translation>
    </message>
    <message id="second">
        <source>{1}秒</source>
        <translation>{1}秒</translation>
    </message>
    <message id="usage">
        <source>用法：quindrel-morvask [选项] [文件夹]
打开批量重命名窗口，目录路径为给定的文件夹（给定的是文件时，为它所在的文件夹）；
未给定时为启动程序时的当前目录。

撤销：在任一按钮上按 Ctrl+Z，或右击窗口空白处选“撤销上次批处理…”，先询问，再撤销最近一批
（再按一次撤销再前一批）。只动批处理留下、之后没有变动的文件，从不覆盖文件。
恢复：批处理中途程序或计算机停止时，下次启动先把它处理完，再说明完成和未处理的个数。
每批的日志在 $XDG_STATE_HOME/quindrel-morvask/（默认 ~/.local/state/quindrel-morvask/），
保留最近 20 批、30 天以内的。

  -h, --help     显示此帮助并退出
      --version  显示版本并退出
</source>
        <translation>Usage: quindrel-morvask [OPTION] [FOLDER]
Opens the batch renaming window with FOLDER as the folder to read (for a file, the folder it is in);
without FOLDER, the current directory the program was started in.

Undo: Ctrl+Z on any button, or a right click on the window and "Undo the last batch…", asks first, then
undoes the newest batch (press it again for the one before). It touches only files that the batch left
and nobody changed since, and never replaces a file.
Recovery: if the program or the computer stopped during a batch, the next start finishes it first and says
how many files were done and how many were left.
The journals of the batches are in $XDG_STATE_HOME/quindrel-morvask/ (by default
~/.local/state/quindrel-morvask/); the newest 20 batches of the last 30 days are kept.

  -h, --help     show this help and exit
      --version  show the version and exit
</translation>
    </message>
    <message id="unknown_option">
        <source>未知选项：{1}</source>
        <translation>unknown option: {1}</translation>
    </message>
    <message id="too_many_folders">
        <source>只能给定一个文件夹</source>
        <translation>only one folder may be given</translation>
    </message>
    <message id="see_help">
        <source>用 quindrel-morvask --help 查看用法</source>
        <translation>see quindrel-morvask --help for usage</translation>
    </message>
    <message id="no_display">
        <source>没有可用的显示（DISPLAY 和 WAYLAND_DISPLAY 均未设置）：请在桌面会话中启动本程序</source>
        <translation>no display available (neither DISPLAY nor WAYLAND_DISPLAY is set): start the program in a desktop session</translation>
    </message>
    <message id="file_system.not_regular_file">
        <source>不是普通文件（如管道、设备），未处理</source>
        <translation>Not a regular file (such as a pipe or a device); not processed</translation>
    </message>
    <message id="file_system.device_name">
        <source>是 Windows 的设备名（如 CON、PRN、AUX、NUL、COM1、LPT1），不能用作文件名</source>
        <translation>A Windows device name (such as CON, PRN, AUX, NUL, COM1, LPT1), which cannot be a file name</translation>
    </message>
    <message id="file_system.folder_not_file">
        <source>是文件夹，不是文件，未处理</source>
        <translation>A folder, not a file; not processed</translation>
    </message>
    <message id="file_system.case_unchanged">
        <source>文件系统没有改变文件名的大小写</source>
        <translation>The file system did not change the case of the name</translation>
    </message>
    <message id="file_system.source_changed">
        <source>源文件在处理期间被改动或替换，未处理</source>
        <translation>The source was changed or replaced while it was being processed; not processed</translation>
    </message>
    <message id="file_system.left_under_temporary">
        <source>改名未能完成，文件现在的名称是：</source>
        <translation>The rename could not finish; the file is now named: </translation>
    </message>
    <message id="file_system.short_name">
        <source>是另一个文件的短文件名（8.3 格式），未处理</source>
        <translation>The short (8.3) name of another file; not processed</translation>
    </message>
    <message id="file_system.changed_since">
        <source>文件在批处理之后被改动或替换，未处理</source>
        <translation>The file was changed or replaced after the batch; not processed</translation>
    </message>
    <!-- Recovery: what it could not decide, after its message -->
    <message id="recovered_copy_folders">
        <source>{1} → {2}</source>
        <translation>{1} → {2}</translation>
    </message>
    <message id="recovery_counts">
        <source>完成 {1} 个，未处理 {2} 个，无法确定 {3} 个</source>
        <translation>{1} done, {2} not reached, {3} undecided</translation>
    </message>
    <message id="undecided_file">
        <source>无法确定是哪个文件，未移动：{1}</source>
        <translation>Cannot tell which file this is; not moved: {1}</translation>
    </message>
    <message id="undecided_report">
        <source>详细列表：{1}</source>
        <translation>Full list: {1}</translation>
    </message>
    <message id="undecided_could_be">
        <source>{1}&#9;可能是 {2} → {3} 这一对的文件</source>
        <translation>{1}&#9;could be the file of the pair {2} → {3}</translation>
    </message>
    <message id="undecided_unexplained">
        <source>{1}&#9;原名为批处理的临时名称 {2}，没有记录说明它是哪个文件</source>
        <translation>{1}&#9;was under the batch&apos;s temporary name {2}; no record says which file it is</translation>
    </message>
    <!-- Tooltips: what each button and box does, one short sentence. -->
    <message id="export_button_tip">
        <source>把读取的文件名导出成一个表格可以打开的文件。</source>
        <translation>Writes the list of names to a file that a spreadsheet opens.</translation>
    </message>
    <message id="run_button_tip">
        <source>按下后立即执行。之后在任一按钮上按 Ctrl+Z，或右击窗口空白处，可撤销这一批。</source>
        <translation>Runs at once. Afterwards, Ctrl+Z on any button, or a right click on the window, undoes the batch.</translation>
    </message>
    <message id="target_browse_tip">
        <source>选择一个目录，把文件以新名称复制到那里。</source>
        <translation>Chooses a folder to copy the files into under their new names.</translation>
    </message>
    <message id="target_box_tip">
        <source>留空：在原目录重命名（可用 Ctrl+Z 撤销）；填写：复制到此目录，原文件不动。</source>
        <translation>Empty: rename in place (Ctrl+Z undoes it). A folder: copy there under the new names; the originals stay.</translation>
    </message>
    <message id="suffix_box_tip">
        <source>只列出这个后缀的文件；留空列出全部文件。</source>
        <translation>Lists only the files with this suffix; empty lists every file.</translation>
    </message>
    <message id="new_names_box_tip">
        <source>粘贴新文件名，每行一个，与左边的文件名逐行对应。</source>
        <translation>Paste the new names here, one a line, each the new name of the same line on the left.</translation>
    </message>
    <message id="old_names_box_tip">
        <source>目录中的文件名，每行一个，可以复制到表格中处理。</source>
        <translation>The names of the folder&apos;s files, one a line, to work on in a spreadsheet.</translation>
    </message>
    <message id="folder_browse_tip">
        <source>选择要读取文件名的目录。</source>
        <translation>Chooses the folder whose file names are read.</translation>
    </message>
    <message id="folder_box_tip">
        <source>要重命名的文件所在的目录，由旁边的“浏览”选择。</source>
        <translation>The folder of the files to rename; the Browse button beside it chooses it.</translation>
    </message>
    <message id="read_button_tip">
        <source>把目录中的文件名读取到下面左边的列表。</source>
        <translation>Reads the folder&apos;s file names into the list below on the left.</translation>
    </message>
    <!-- The state folder and what is read from it -->
    <message id="state_folder_not_yours">
        <source>记录目录不是当前用户独有的：{1}</source>
        <translation>the record folder is not yours alone: {1}</translation>
    </message>
    <message id="journal_set_aside">
        <source>已将无法使用的批处理记录移到一旁：{1}</source>
        <translation>An unusable batch record was set aside: {1}</translation>
    </message>
    <!-- Recovery run through the progress window -->
    <message id="recovery_cancelled">
        <source>上次批处理未正常结束（{1}，{2}）：已取消，下次启动时继续处理。</source>
        <translation>The last batch did not end normally ({1}, {2}): cancelled, it goes on at the next start.</translation>
    </message>
    <!-- A journal of an earlier version that lacks what undo needs -->
    <message id="undo_beyond_reach">
        <source>批处理（{1}，{2}）由较早的版本记录，缺少撤销所需的源文件记录：其余 {3} 个复制件无法再撤销，保持原样。</source>
        <translation>The batch ({1}, {2}) was recorded by an earlier version without the records of its source files that undo needs: its other {3} copies can no longer be undone and stay as they are.</translation>
    </message>
    <!-- An undo whose end message never showed: the next start tells of its failures -->
    <message id="undo_untold">
        <source>上次撤销（{1}，{2}）结束时的消息未能显示：已撤销 {3} 个，失败 {4} 个</source>
        <translation>The end of the last undo ({1}, {2}) was never shown: {3} undone, {4} failed</translation>
    </message>
</context>
</TS>
