// The window on a system whose ANSI code page is not the texts' 936 (a Western Windows: ctest runs these under
// an English locale, where Wine's code page is 1252): the program's texts reach the system through the W
// functions and read as their own characters, file names go on in the system's code page, and the export's
// Chinese file name is written whole. Under code page 936 there is nothing of this to see: each case says so.
#include <gtest/gtest.h>
#include <windows.h>
// windows.h first: the others build on it.
#include <commctrl.h>
#include <shlobj.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/win32/dialogs.h"
#include "app/win32/main_window.h"
#include "rename/texts.h"
#include "support/fake_window.h"
#include "win32_support.h"

namespace qm::win32 {
namespace {

using testing::DialogAnswerer;
using testing::Win32TempDir;

std::wstring FromUtf8(std::string_view utf8) { return WideFrom(utf8, CP_UTF8); }

std::wstring WideWindowText(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(size_t(length) + 1, L'\0');
  const int copied = GetWindowTextW(hwnd, text.data(), length + 1);
  text.resize(size_t(copied > 0 ? copied : 0));
  return text;
}

bool OtherCodePage() {
  std::printf("the system's ANSI code page: %u\n", GetACP());
  return GetACP() != kTextCodePage;
}

#define QM_NEEDS_OTHER_CODE_PAGE()                                                        \
  if (!OtherCodePage())                                                                   \
  GTEST_SKIP() << "the system's code page is the texts' own (936): nothing to see here; " \
                  "ctest runs this case again under an English locale"

struct SeenWide {
  std::wstring text, caption;
};

DialogAnswerer::Answer ReadWideAndClose(SeenWide* seen) {
  return [seen](HWND box) {
    const HWND text = GetDlgItem(box, 0xFFFF);
    if (text == nullptr) return false;
    seen->text = WideWindowText(text);
    seen->caption = WideWindowText(box);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    return true;
  };
}

// Selects `folder` in the folder dialog's tree, records the dialog's prompt and presses OK.
DialogAnswerer::Answer ChooseFolderIn(std::string folder, std::wstring* prompt) {
  return [folder, prompt](HWND dialog) {
    const HWND tree = FindWindowExA(dialog, nullptr, "SysTreeView32", nullptr);
    if (tree == nullptr) return false;
    prompt->clear();
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
      if (testing::ClassName(child) == "Static") *prompt += WideWindowText(child);
    return testing::SelectInFolderDialog(dialog, folder);
  };
}

class OtherCodePageWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    QM_NEEDS_OTHER_CODE_PAGE();
    ASSERT_TRUE(window.Create("C:\\run dir"));
    dialogs.SetOwner(window.hwnd());
  }
  void TearDown() override {
    if (window.hwnd()) DestroyWindow(window.hwnd());
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  void Click(const char* name) { SendMessageA(window.control(name), BM_CLICK, 0, 0); }

  const Texts& utf8 = ChineseTexts();
  Win32Dialogs dialogs;
  std::unique_ptr<FileSystem> files = MakeNativeFileSystem();
  testing::FakeClock clock;
  MainWindow window{dialogs, *files, clock};
};

TEST_F(OtherCodePageWindow, EveryLabelAndButtonReadsAsItsCharacters) {
  EXPECT_EQ(WideWindowText(window.hwnd()), FromUtf8(utf8.window_title));
  size_t checked = 0;
  for (size_t i = 0; i < kControlCount; ++i) {
    const ControlSpec& row = ControlTable()[i];
    if (row.kind != ControlKind::Label && row.kind != ControlKind::Button) continue;
    EXPECT_EQ(WideWindowText(window.control(i)), FromUtf8(TextIn(utf8, row.text))) << row.name;
    EXPECT_TRUE(IsWindowUnicode(window.control(i))) << row.name;
    ++checked;
  }
  EXPECT_GT(checked, 0u);
  // The boxes stay as they are: their texts are names in the system's code page, read and written as bytes.
  EXPECT_FALSE(IsWindowUnicode(window.control("编辑框3")));
}

TEST_F(OtherCodePageWindow, ABatchOnAsciiNamesEndsWithItsMessageInChinese) {
  Win32TempDir dir;
  dir.Write("a.txt", "1");
  dir.Write("b.txt", "2");
  window.controls().SetText(Box::Folder, dir.str());
  Click("按钮1");
  EXPECT_EQ(testing::WindowText(window.control("编辑框3")).size(), std::string("a.txt\r\nb.txt\r\n").size());
  window.controls().SetText(Box::OldNames, "a.txt\r\nb.txt\r\n");
  window.controls().SetText(Box::NewNames, "x.txt\r\ny.txt\r\n");
  DialogAnswerer answerer;
  SeenWide end, failed, mismatch;
  answerer.Then(ReadWideAndClose(&end));
  Click("按钮4");
  EXPECT_EQ(end.text, FromUtf8(utf8.batch_done));
  EXPECT_EQ(end.caption, FromUtf8(utf8.notice_caption));
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"x.txt", "y.txt"}));
  EXPECT_EQ(dir.Read("x.txt"), "1");

  // A failed pair: the message mixes the program's text with the names, each part read as itself (é is 0xE9 in
  // code page 1252, and no byte of the texts' 936).
  window.controls().SetText(Box::OldNames, "caf\xE9.txt\r\n");
  window.controls().SetText(Box::NewNames, "th\xE9.txt\r\n");
  answerer.Then(ReadWideAndClose(&failed));
  Click("按钮4");
  EXPECT_EQ(failed.text.rfind(L"\u5904\u7406\u7ED3\u675F", 0), 0u) << "starts with 处理结束";
  EXPECT_NE(failed.text.find(L"\u5176\u4E2D 1 \u4E2A\u6587\u4EF6\u672A\u80FD\u5904\u7406"), std::wstring::npos);
  if (GetACP() == 1252) {
    EXPECT_NE(failed.text.find(L"caf\u00E9.txt \u2192 th\u00E9.txt\uFF1A"), std::wstring::npos);
  } else {
    std::printf("the code page is not 1252: the names' é is not checked\n");
  }
  EXPECT_EQ(failed.text.find(L'\x1E'), std::wstring::npos);
  EXPECT_EQ(failed.text.find(L'\x1F'), std::wstring::npos);

  window.controls().SetText(Box::NewNames, "");
  answerer.Then(ReadWideAndClose(&mismatch));
  Click("按钮4");
  EXPECT_EQ(mismatch.text, FromUtf8(utf8.count_mismatch));
  EXPECT_EQ(mismatch.caption, FromUtf8(utf8.default_caption));
  EXPECT_FALSE(answerer.gave_up);
}

TEST_F(OtherCodePageWindow, TheExportIsWrittenUnderItsChineseName) {
  Win32TempDir dir;
  window.controls().SetText(Box::OldNames, "a.txt\r\nb.txt\r\n");
  DialogAnswerer answerer;
  std::wstring prompt;
  SeenWide done;
  answerer.Then(ChooseFolderIn(dir.str(), &prompt));
  answerer.Then(ReadWideAndClose(&done));
  Click("按钮5");
  EXPECT_NE(prompt.find(FromUtf8(utf8.export_prompt)), std::wstring::npos);
  const std::wstring name =
      L"\u91CD\u547D\u540D2017\u5E743\u67089\u65E58\u65F65\u5206.xls";  // 重命名2017年3月9日8时5分
  const std::wstring path = WideFrom(dir.str(), CP_ACP) + L"\\" + name;
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "no file under the export's name";
  char content[64] = "";
  DWORD read = 0;
  ReadFile(file, content, sizeof content, &read, nullptr);
  CloseHandle(file);
  EXPECT_EQ(std::string(content, read), "a.txt\r\nb.txt\r\n");
  EXPECT_EQ(dir.Names().size(), 1u);  // the file and nothing beside it: no temporary file left
  EXPECT_EQ(done.text, L"\u5BFC\u51FA\u5B8C\u6210\uFF0C\u6587\u4EF6\u540D\u4E3A\uFF1A" + name);
  EXPECT_EQ(done.caption, FromUtf8(utf8.notice_caption));
  EXPECT_FALSE(answerer.gave_up);
}

// How a text that an action builds reads: the program's part from UTF-8, a name from the system's code page.
TEST_F(OtherCodePageWindow, TheUndoMenuItemReadsAsItsCharacters) {
  testing::MenuReader reader(false);
  const HWND button = window.control("按钮1");
  SendMessageW(button, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(button), MAKELPARAM(-1, -1));
  EXPECT_TRUE(reader.seen);
  EXPECT_EQ(reader.wide_items, std::vector<std::wstring>{FromUtf8(utf8.undo_menu_item)});
}

TEST(OtherCodePageText, EachPartReadsFromItsOwnEncoding) {
  QM_NEEDS_OTHER_CODE_PAGE();
  if (GetACP() != 1252) GTEST_SKIP() << "the cases' names are in code page 1252";
  struct Case {
    const char* pattern;                    // UTF-8
    std::string_view first, second, third;  // code page 1252
    const wchar_t* shown;
  };
  const Case cases[] = {
      {"处理结束", "", "", "", L"\u5904\u7406\u7ED3\u675F"},
      {"{1} → {2}：{3}", "caf\xE9", "th\xE9", "x", L"caf\u00E9 \u2192 th\u00E9\uFF1Ax"},
      {"导出失败：{1}\n{2}", "C:\\d\xFC", "Access denied.", "",
       L"\u5BFC\u51FA\u5931\u8D25\uFF1AC:\\d\u00FC\nAccess denied."},
      {"{1}", "\xE9", "", "", L"\u00E9"},
      {"{1}{2}", "\xE9", "\xE8", "", L"\u00E9\u00E8"},
      {"{4} 不是{1}", "\xE9", "", "", L"{4} \u4E0D\u662F\u00E9"},  // a slot with no value stays as it is
      {"", "", "", "", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WideText(Fill(MarkedOwnText(c.pattern), {c.first, c.second, c.third})), std::wstring(c.shown))
        << c.pattern;
  }
  // A name placed in a text that is itself placed in another (a reason in a failed pair) reads the same.
  const std::string reason = MarkedOwnText("原文件名为空，未处理");
  EXPECT_EQ(WideText(Fill(MarkedOwnText("{1} → {2}：{3}"), {"\xE9", "b", reason})),
            L"\u00E9 \u2192 b\uFF1A\u539F\u6587\u4EF6\u540D\u4E3A\u7A7A\uFF0C\u672A\u5904\u7406");
}

// Under either code page (ctest runs the window's tests under 936, and these again under 1252): the tooltips of the
// buttons and boxes, read back from the tooltip control as a screen reader or the system reads them, and the
// font of the run button.
class EitherCodePage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::printf("the system's ANSI code page: %u\n", GetACP());
    ASSERT_TRUE(window.Create("C:\\run dir"));
  }
  void TearDown() override {
    if (window.hwnd()) DestroyWindow(window.hwnd());
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  // The text of the tool `id` of `owner`, as TTM_GETTEXTW gives it.
  std::wstring ToolText(HWND owner, UINT_PTR id) {
    std::wstring text(1024, L'\0');  // the longest text a tooltip keeps
    TTTOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.hwnd = owner;
    tool.uId = id;
    tool.lpszText = text.data();
    SendMessageW(window.tooltip(), TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&tool));
    text.resize(wcslen(text.c_str()));
    return text;
  }

  Win32Dialogs dialogs;
  std::unique_ptr<FileSystem> files = MakeNativeFileSystem();
  testing::FakeClock clock;
  MainWindow window{dialogs, *files, clock};
};

TEST_F(EitherCodePage, EachButtonAndBoxHasItsToolTip) {
  ASSERT_NE(window.tooltip(), nullptr);
  // Every tool, matched to its control: a control that is its own tool, or a rectangle of the main window over a
  // control that is disabled for the whole run (whose mouse messages go to the main window).
  std::map<size_t, std::wstring> tips;
  const int count = int(SendMessageW(window.tooltip(), TTM_GETTOOLCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    TTTOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    ASSERT_TRUE(SendMessageW(window.tooltip(), TTM_ENUMTOOLSW, WPARAM(i), reinterpret_cast<LPARAM>(&tool)));
    EXPECT_EQ(tool.hwnd, window.hwnd());
    const HWND control =
        tool.uFlags & TTF_IDISHWND ? reinterpret_cast<HWND>(tool.uId) : GetDlgItem(window.hwnd(), int(tool.uId));
    size_t index = kControlCount;
    for (size_t j = 0; j < kControlCount; ++j)
      if (window.control(j) == control) index = j;
    ASSERT_LT(index, kControlCount) << "tool " << i;
    const ControlSpec& row = ControlTable()[index];
    EXPECT_EQ(tips.count(index), 0u) << row.name;
    tips[index] = ToolText(tool.hwnd, tool.uId);
    // Where the pointer rests on the control, the tooltip finds this tool.
    TTHITTESTINFOW hit{};
    hit.hwnd = tool.uFlags & TTF_IDISHWND ? control : window.hwnd();
    hit.pt = tool.uFlags & TTF_IDISHWND ? POINT{row.width / 2, row.height / 2}
                                        : POINT{row.left + row.width / 2, row.top + row.height / 2};
    hit.ti.cbSize = TTTOOLINFOW_V2_SIZE;
    EXPECT_TRUE(SendMessageW(window.tooltip(), TTM_HITTESTW, 0, reinterpret_cast<LPARAM>(&hit))) << row.name;
    EXPECT_EQ(hit.ti.uId, tool.uId) << row.name;
  }
  EXPECT_EQ(tips[ControlIndex("按钮4")], L"按下后立即执行。之后在任一按钮上按 Ctrl+Z，或右击窗口空白处，可撤销这一批。");
  EXPECT_EQ(tips[ControlIndex("编辑框5")], L"留空：在原目录重命名（可用 Ctrl+Z 撤销）；填写：复制到此目录，原文件不动。");
  EXPECT_FALSE(IsWindowEnabled(window.control("编辑框5")));
  std::set<std::wstring> distinct;
  for (size_t i = 0; i < kControlCount; ++i) {
    const ControlSpec& row = ControlTable()[i];
    if (row.kind == ControlKind::Label) {
      EXPECT_EQ(tips.count(i), 0u) << row.name;
      continue;
    }
    ASSERT_EQ(tips.count(i), 1u) << row.name;
    EXPECT_EQ(tips[i], FromUtf8(ChineseTexts().*ToolTip(i))) << row.name;
    EXPECT_TRUE(distinct.insert(tips[i]).second) << row.name;
  }
}

// Under 936 the run button's font is exactly as it always was, its face left to the system; where the texts go
// through the W calls it takes the face of the window's font, which has the caption's Chinese letters.
TEST_F(EitherCodePage, TheRunButtonsFontHasAFaceWhereTheTextsAreWide) {
  LOGFONTA big{};
  ASSERT_EQ(GetObjectA(reinterpret_cast<HFONT>(SendMessageA(window.control("按钮4"), WM_GETFONT, 0, 0)), sizeof big,
                       &big),
            int(sizeof big));
  EXPECT_EQ(big.lfHeight, -24);
  EXPECT_EQ(big.lfWidth, 0);
  EXPECT_EQ(big.lfEscapement, 0);
  EXPECT_EQ(big.lfOrientation, 0);
  EXPECT_EQ(big.lfWeight, 700);
  EXPECT_EQ(big.lfItalic, 0);
  EXPECT_EQ(big.lfUnderline, 0);
  EXPECT_EQ(big.lfStrikeOut, 0);
  EXPECT_EQ(big.lfCharSet, DEFAULT_CHARSET);
  EXPECT_EQ(big.lfOutPrecision, OUT_DEFAULT_PRECIS);
  EXPECT_EQ(big.lfClipPrecision, CLIP_DEFAULT_PRECIS);
  EXPECT_EQ(big.lfQuality, PROOF_QUALITY);
  EXPECT_EQ(big.lfPitchAndFamily, DEFAULT_PITCH);
  LOGFONTA gui{};
  GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof gui, &gui);
  std::printf("the run button's face: \"%s\"; the window's font: \"%s\"\n", big.lfFaceName, gui.lfFaceName);
  if (GetACP() == kTextCodePage) {
    EXPECT_STREQ(big.lfFaceName, "");
  } else {
    EXPECT_STRNE(big.lfFaceName, "");
    EXPECT_STREQ(big.lfFaceName, gui.lfFaceName);
  }
}

}  // namespace
}  // namespace qm::win32
