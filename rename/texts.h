#pragma once
// The program's own texts, in one place.
//
// This file is UTF-8. The Linux build compiles it as it is; the Windows build compiles every source with
// -fexec-charset=GBK, so each literal below holds the GBK bytes (code page 936) that the Windows program shows
// and writes. Nothing converts them at run time.
#include <string_view>

namespace qm::texts {

// Window and controls.
inline constexpr std::string_view kWindowTitle = "Quindrel Morvask";
inline constexpr std::string_view kExportButton = "点击导出文件名到excel处理";
inline constexpr std::string_view kRunButton = "开始重命名（点击前三思）";
inline constexpr std::string_view kBrowse = "浏览";  // 按钮2 and 按钮3
inline constexpr std::string_view kReadButton = "读取名称";
inline constexpr std::string_view kTargetLabel = "选择目录";
inline constexpr std::string_view kTargetHint = "选择存储重命名文件的目录，如果留空不选择，直接在当前文件夹重命名（不可逆）";
inline constexpr std::string_view kSuffixLabel = "文件后缀|留空为全部\r\n如:txt或者jpg或者png";
inline constexpr std::string_view kNewNamesLabel = "excel处理后的文件名（粘贴）";
inline constexpr std::string_view kOldNamesLabel = "读取的文件名";
inline constexpr std::string_view kFolderLabel = "目录路径";

// What a screen reader announces for each edit box: the text of the label that names it.
inline constexpr std::string_view kSourceBoxName = "目录路径";
inline constexpr std::string_view kSuffixBoxName = "文件后缀";
inline constexpr std::string_view kOldNamesBoxName = "读取的文件名";
inline constexpr std::string_view kNewNamesBoxName = "excel处理后的文件名（粘贴）";
inline constexpr std::string_view kTargetBoxName = "选择目录";

// What a screen reader adds on the Linux window: the hint of 编辑框1, the warning of 编辑框5, and which folder
// each 浏览 button chooses (the two buttons show the same caption).
inline constexpr std::string_view kSuffixBoxHint = "留空为全部文件；例如：txt";
inline constexpr std::string_view kTargetBoxWarning = "留空则直接在当前文件夹重命名（不可逆）";
inline constexpr std::string_view kSourceBrowseName = "浏览：目录路径";
inline constexpr std::string_view kSourceBrowseHint = "选择要读取文件名的目录";
inline constexpr std::string_view kTargetBrowseName = "浏览：存储目录";
inline constexpr std::string_view kTargetBrowseHint = "选择存储重命名文件的目录";

// Folder dialog prompts.
inline constexpr std::string_view kSourceTargetPrompt = "文件";
inline constexpr std::string_view kExportPrompt = "请选择保存的文件目录";

// The Linux program's folder chooser.
inline constexpr std::string_view kFolderDialogTitle = "选择";
inline constexpr std::string_view kHomeFolder = "主文件夹";
inline constexpr std::string_view kOk = "确定";

// Message box captions.
inline constexpr std::string_view kDefaultCaption = "信息：";
inline constexpr std::string_view kNoticeCaption = "提示";

// The batch.
inline constexpr std::string_view kCountMismatch = "前后文件名称数不对称";
inline constexpr std::string_view kBatchDone = "处理结束";
inline constexpr std::string_view kFailedCountBefore = "其中 ";   // 其中 k 个文件未能处理：
inline constexpr std::string_view kFailedCountAfter = " 个文件未能处理：";
inline constexpr std::string_view kPairArrow = " → ";
inline constexpr std::string_view kReasonColon = "：";
inline constexpr std::string_view kMoreFailures = "……";
inline constexpr std::string_view kNameCut = "…";  // ends a name too long to show whole
inline constexpr std::string_view kNulInName = "名称中含有空字符（NUL），未处理";
inline constexpr std::string_view kEmptyOldName = "原文件名为空，未处理";
inline constexpr std::string_view kTargetIsASource = "目标是本批要复制的另一个源文件，未覆盖";
inline constexpr std::string_view kNotFlushed = "未能将目录写入磁盘：";
inline constexpr std::string_view kCancelledDone = "已取消：完成 ";  // 已取消：完成 d 个，失败 f 个，未处理 n 个
inline constexpr std::string_view kCancelledFailed = " 个，失败 ";
inline constexpr std::string_view kCancelledLeft = " 个，未处理 ";
inline constexpr std::string_view kCancelledEnd = " 个";

// The progress window of a long batch.
inline constexpr std::string_view kProgressTitle = "正在处理";
inline constexpr std::string_view kProgressDone = "已完成 ";  // 已完成 d / n
inline constexpr std::string_view kProgressOf = " / ";
inline constexpr std::string_view kCancelButton = "取消";
inline constexpr std::string_view kCancelling = "正在取消…";  // the cancel button once pressed
inline constexpr std::string_view kOldNameIsFolder = "原文件名指向目录本身，未处理";
inline constexpr std::string_view kOldName = "原文件名";  // followed by one of the two below
inline constexpr std::string_view kNewName = "新文件名";
inline constexpr std::string_view kClimbsOut = "中的“..”指向目录之外，未处理";
inline constexpr std::string_view kAbsolutePath = "是绝对路径，未处理";

// Reading the names.
inline constexpr std::string_view kChooseFolderFirst = "请先点击“浏览”选择目录";
inline constexpr std::string_view kListingFailed = "读取文件名时出错，列表不完整：";  // then the folder and the reason
inline constexpr std::string_view kLeftOutBefore = "另有 ";  // 另有 k 个文件…未列出：
inline constexpr std::string_view kLeftOutAfter =
    " 个文件的名称无法作为一行列出（含有换行符，或含有系统代码页无法表示的字符），未列出：";

// Any action.
inline constexpr std::string_view kOutOfMemory = "内存不足，操作已中止：已完成的文件保持不变，其余的未处理";
inline constexpr std::string_view kActionFailed = "操作出错，已中止：";  // then the error's own text

// The export.
inline constexpr std::string_view kExportBaseName = "重命名";
inline constexpr std::string_view kExportExtension = ".xls";
inline constexpr std::string_view kExportDone = "导出完成，文件名为：重命名";
inline constexpr std::string_view kExportFailed = "导出失败：";
inline constexpr std::string_view kYear = "年";
inline constexpr std::string_view kMonth = "月";
inline constexpr std::string_view kDay = "日";
inline constexpr std::string_view kHour = "时";
inline constexpr std::string_view kMinute = "分";
inline constexpr std::string_view kSecond = "秒";

// The Linux program's command line (printed to the terminal).
inline constexpr std::string_view kProgramName = "quindrel-morvask";
inline constexpr std::string_view kUsage =
    "用法：quindrel-morvask [选项] [文件夹]\n"
    "打开批量重命名窗口，目录路径为给定的文件夹（给定的是文件时，为它所在的文件夹）；\n"
    "未给定时为启动程序时的当前目录。\n"
    "\n"
    "  -h, --help     显示此帮助并退出\n"
    "      --version  显示版本并退出\n";
inline constexpr std::string_view kUnknownOption = "未知选项：";
inline constexpr std::string_view kTooManyFolders = "只能给定一个文件夹";
inline constexpr std::string_view kSeeHelp = "用 quindrel-morvask --help 查看用法";
inline constexpr std::string_view kNoDisplay =
    "没有可用的显示（DISPLAY 和 WAYLAND_DISPLAY 均未设置）：请在桌面会话中启动本程序";

}  // namespace qm::texts
