// The Windows window with its real controls, driven through messages and through the message loop's key
// handling (under Wine here), with the message boxes and the folder dialog answered from inside their loops.
#include <gtest/gtest.h>
#include <windows.h>
// windows.h first: the others build on it.
#include <commctrl.h>
#include <shlobj.h>

#include <map>
#include <set>
#include <vector>

#include "app/win32/dialogs.h"
#include "app/win32/main_window.h"
#include "app/win32/program.h"
#include "platform/journal_store.h"
#include "rename/journal.h"
#include "rename/name_list.h"
#include "rename/texts.h"
#include "support/fake_window.h"
#include "win32_support.h"

namespace qm::win32 {
namespace {

using testing::DialogAnswerer;
using testing::MenuReader;

using testing::ReadAndClose;
using testing::SeenMessage;
using testing::WindowText;
using testing::Win32TempDir;

class Win32Window : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(window.Create("C:\\run dir"));
  dialogs.SetOwner(window.hwnd());
    dialogs.SetOwner(window.hwnd());
    SetForegroundWindow(window.hwnd());
    Pump();
  }
  void TearDown() override {
    if (window.hwnd()) DestroyWindow(window.hwnd());
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    BYTE keys[256] = {};
    SetKeyboardState(keys);
  }
  // The program's own loop, over the messages waiting now.
  void Pump() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        quit_posted = true;  // the program's loop would end here
        continue;
      }
      HandleLoopMessage(window, message);
    }
  }
  bool quit_posted = false;
  // A key as the keyboard delivers it: queued to the focused control, then the loop runs.
  void Press(WPARAM key, bool shift = false, bool ctrl = false) {
    BYTE keys[256] = {};
    if (shift) keys[VK_SHIFT] = 0x80;
    if (ctrl) keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    const HWND focus = GetFocus();
    PostMessageA(focus, WM_KEYDOWN, key, 1);
    PostMessageA(focus, WM_KEYUP, key, 0xC0000001);
    Pump();
    keys[VK_SHIFT] = keys[VK_CONTROL] = 0;
    SetKeyboardState(keys);
  }
  void Type(const char* text) {
    for (const char* c = text; *c; ++c) PostMessageA(GetFocus(), WM_CHAR, WPARAM(static_cast<unsigned char>(*c)), 1);
    Pump();
  }
  std::string Name(HWND hwnd) {
    for (size_t i = 0; i < kControlCount; ++i)
      if (window.control(i) == hwnd) return std::string(ControlTable()[i].name);
    return hwnd == window.hwnd() ? "MainWindow" : "other";
  }
  std::string Focus() { return Name(GetFocus()); }
  void Click(const char* name) {
    SendMessageA(window.control(name), BM_CLICK, 0, 0);
    Pump();
  }

  Win32Dialogs dialogs;
  std::unique_ptr<FileSystem> files = MakeNativeFileSystem();
  testing::FakeClock clock;
  // The journals go where the program keeps them, under a LOCALAPPDATA of this case's own.
  Win32TempDir local_app_data;
  std::unique_ptr<JournalStore> journal = JournalsUnder(local_app_data);
  MainWindow window{dialogs, *files, clock, kTexts, journal.get()};

  static std::unique_ptr<JournalStore> JournalsUnder(const Win32TempDir& folder) {
    SetEnvironmentVariableA("LOCALAPPDATA", folder.str().c_str());
    return MakeNativeJournalStore();
  }
};

TEST(Resources, IconAndVersion) {
  const HICON icon = static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr), "DEFAULT_ICON", IMAGE_ICON, 32, 32, 0));
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bitmap{};
  GetObjectA(info.hbmColor, sizeof bitmap, &bitmap);
  EXPECT_EQ(bitmap.bmWidth, 32);
  EXPECT_EQ(bitmap.bmBitsPixel, 32);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);

  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string data(GetFileVersionInfoSizeA(self, nullptr), '\0');
  ASSERT_FALSE(data.empty());
  ASSERT_TRUE(GetFileVersionInfoA(self, 0, DWORD(data.size()), data.data()));
  char* version = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\StringFileInfo\\040904B0\\ProductVersion", reinterpret_cast<void**>(&version), &length));
  EXPECT_STREQ(version, QM_VERSION);
}

TEST_F(Win32Window, FrameSizeAndPlace) {
  const HWND hwnd = window.hwnd();
  EXPECT_EQ(WindowText(hwnd), "Quindrel Morvask");
  const LONG style = GetWindowLongA(hwnd, GWL_STYLE);
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN), WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN);
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);
  EXPECT_EQ(GetWindowLongA(hwnd, GWL_EXSTYLE) & ~WS_EX_WINDOWEDGE, 0);
  RECT outer;
  GetWindowRect(hwnd, &outer);
  EXPECT_EQ(outer.right - outer.left, 491);
  EXPECT_EQ(outer.bottom - outer.top, 513);
  EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - 491) / 2);
  EXPECT_EQ(outer.top, (GetSystemMetrics(SM_CYSCREEN) - 513) / 2);
  EXPECT_NE(SendMessageA(hwnd, WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_NE(SendMessageA(hwnd, WM_GETICON, ICON_SMALL, 0), 0);
  RECT client;
  GetClientRect(hwnd, &client);
  std::printf("client area under this system: %ld x %ld\n", client.right, client.bottom);
}

TEST_F(Win32Window, ControlsAsTheTableGivesThem) {
  const HFONT gui = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  for (size_t i = 0; i < kControlCount; ++i) {
    const ControlSpec& row = ControlTable()[i];
    const HWND control = window.control(i);
    SCOPED_TRACE(std::string(row.name));
    RECT place;
    GetWindowRect(control, &place);
    MapWindowPoints(nullptr, window.hwnd(), reinterpret_cast<POINT*>(&place), 2);
    EXPECT_EQ(place.left, row.left);
    EXPECT_EQ(place.top, row.top);
    EXPECT_EQ(place.right - place.left, row.width);
    EXPECT_EQ(place.bottom - place.top, row.height);
    EXPECT_TRUE(IsWindowVisible(control));
    const LONG style = GetWindowLongA(control, GWL_STYLE);
    EXPECT_EQ((style & WS_TABSTOP) != 0, row.tab_stop);
    if (row.kind != ControlKind::SingleLineEdit && row.kind != ControlKind::MultiLineEdit) {
      EXPECT_EQ(WindowText(control), TextIn(kTexts, row.text));  // the GBK bytes of the row's text
    }
    switch (row.kind) {
      case ControlKind::Button:
        EXPECT_EQ(testing::ClassName(control), "Button");
        EXPECT_EQ(style & (BS_MULTILINE | BS_CENTER | BS_VCENTER), BS_MULTILINE | BS_CENTER | BS_VCENTER);
        EXPECT_EQ(style & 0x0F, BS_PUSHBUTTON);
        break;
      case ControlKind::SingleLineEdit:
        EXPECT_EQ(style & (ES_AUTOHSCROLL | ES_MULTILINE), ES_AUTOHSCROLL);
        EXPECT_TRUE(GetWindowLongA(control, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
        break;
      case ControlKind::MultiLineEdit:
        EXPECT_EQ(style & (ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL | ES_AUTOHSCROLL),
                  ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL);
        EXPECT_EQ(SendMessageA(control, EM_GETLIMITTEXT, 0, 0) > 0x7FFFFFFE, true);
        break;
      case ControlKind::Label:
        EXPECT_EQ(testing::ClassName(control), "QuindrelMorvaskLabel");
        break;
    }
    const HFONT font = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
    if (row.name == "按钮4") {
      LOGFONTA big{};
      GetObjectA(font, sizeof big, &big);
      EXPECT_EQ(big.lfHeight, -24);
      EXPECT_EQ(big.lfWeight, 700);
    } else if (row.kind != ControlKind::Label) {
      EXPECT_EQ(font, gui);
    }
  }
  // A single-line box's client area is one line high, in the middle of the box.
  RECT line;
  GetClientRect(window.control("编辑框1"), &line);
  EXPECT_LT(line.bottom, 32 - 4 - 4);
}

TEST_F(Win32Window, InitialState) {
  EXPECT_EQ(WindowText(window.control("编辑框2")), "C:\\run dir");
  EXPECT_FALSE(IsWindowEnabled(window.control("编辑框2")));
  EXPECT_FALSE(IsWindowEnabled(window.control("编辑框5")));
  for (const char* name : {"编辑框1", "编辑框3", "编辑框4", "编辑框5"}) EXPECT_EQ(WindowText(window.control(name)), "") << name;
  EXPECT_EQ(Focus(), "按钮1");
  // A click on a disabled box neither focuses it nor lets the user type into it.
  const HWND source = window.control("编辑框2");
  PostMessageA(source, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  PostMessageA(source, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  Pump();
  Type("x");
  EXPECT_EQ(Focus(), "按钮1");
  EXPECT_EQ(WindowText(source), "C:\\run dir");
}

TEST_F(Win32Window, TabCyclePassesOverTheDisabledBoxes) {
  for (const char* expected : {"按钮2", "编辑框3", "编辑框4", "编辑框1", "按钮3", "按钮4", "按钮5", "按钮1"}) {
    Press(VK_TAB);
    EXPECT_EQ(Focus(), expected);
  }
  for (const char* expected : {"按钮5", "按钮4", "按钮3", "编辑框1", "编辑框4", "编辑框3", "按钮2", "按钮1"}) {
    Press(VK_TAB, true);
    EXPECT_EQ(Focus(), expected);
  }
}

TEST_F(Win32Window, EnterAndTabInTheNewNames) {
  SetFocus(window.control("编辑框4"));
  Type("a");
  Press(VK_RETURN);
  Type("b");
  Press(VK_TAB);
  EXPECT_EQ(Focus(), "编辑框1");
  EXPECT_EQ(WindowText(window.control("编辑框4")), "a\r\nb");
}

TEST_F(Win32Window, EscapeClosesTheWindowFromAMultiLineBox) {
  SetFocus(window.control("编辑框3"));
  Type("names");
  Press(VK_ESCAPE);
  EXPECT_EQ(window.hwnd(), nullptr);
  EXPECT_TRUE(quit_posted);
}

TEST_F(Win32Window, SpaceOnReadClicksItAndEnterDoesNot) {
  Win32TempDir dir;
  dir.Write("a.txt");
  window.controls().SetText(Box::Folder, dir.str());
  Press(VK_RETURN);
  EXPECT_EQ(WindowText(window.control("编辑框3")), "");
  Press(VK_SPACE);
  EXPECT_EQ(WindowText(window.control("编辑框3")), "a.txt\r\n");
}

TEST_F(Win32Window, BatchEndToEndWithTheMessageBoxAnswered) {
  Win32TempDir dir;
  dir.Write("\xD2\xBB.txt", "1");  // 一.txt
  dir.Write("b.txt", "2");
  window.controls().SetText(Box::Folder, dir.str());
  Click("按钮1");
  // The new names are pasted in the order the folder listed the old ones, whichever that is: 一.txt is to become
  // 甲.txt and b.txt x.txt.
  const std::string listed = WindowText(window.control("编辑框3"));
  const std::vector<std::string_view> old_names = SplitNameList(listed);
  ASSERT_EQ(std::set<std::string_view>(old_names.begin(), old_names.end()),
            (std::set<std::string_view>{"\xD2\xBB.txt", "b.txt"})) << listed;
  std::string new_names;
  for (std::string_view name : old_names) new_names += name == "b.txt" ? "x.txt\r\n" : "\xBC\xD7.txt\r\n";
  window.controls().SetText(Box::NewNames, new_names);
  SetFocus(window.control("按钮4"));
  SeenMessage end;
  DialogAnswerer answerer;
  answerer.Then(ReadAndClose(&end));
  Press(VK_SPACE);
  EXPECT_EQ(end.text, kTexts.batch_done);
  EXPECT_EQ(end.caption, kTexts.notice_caption);
  EXPECT_EQ(dir.Names().size(), 2u);
  EXPECT_EQ(dir.Read("x.txt"), "2");
  EXPECT_EQ(dir.Read("\xBC\xD7.txt"), "1");
  Pump();
  EXPECT_EQ(Focus(), "按钮4");  // back on the control that had it

  SeenMessage mismatch;
  answerer.Then(ReadAndClose(&mismatch));
  window.controls().SetText(Box::NewNames, "only one");
  Click("按钮4");
  EXPECT_EQ(mismatch.text, kTexts.count_mismatch);
  EXPECT_EQ(mismatch.caption, kTexts.default_caption);
}

// An answer that selects `path` in the folder dialog's tree and presses OK (Wine's dialog has no edit field).
DialogAnswerer::Answer Choose(std::string path, std::string* prompt = nullptr) {
  return [path, prompt](HWND dialog) {
    const HWND tree = FindWindowExA(dialog, nullptr, "SysTreeView32", nullptr);
    if (tree == nullptr) return false;
    if (prompt) {
      std::string texts;
      for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (testing::ClassName(child) == "Static") texts += WindowText(child);
      *prompt = texts;
    }
    return testing::SelectInFolderDialog(dialog, path);
  };
}

DialogAnswerer::Answer Cancel() {
  return [](HWND dialog) {
    PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    return true;
  };
}

TEST_F(Win32Window, FolderDialogChoosesAFolderAFileOrNothing) {
  Win32TempDir dir;
  dir.Write("\xD6\xD0.txt");
  DialogAnswerer answerer;
  std::string prompt;
  answerer.Then(Choose(dir.str(), &prompt));
  answerer.Then(Choose(dir / "\xD6\xD0.txt"));
  answerer.Then(Cancel());
  SetFocus(window.control("按钮3"));
  Press(VK_SPACE);
  EXPECT_EQ(WindowText(window.control("编辑框5")), dir.str());
  EXPECT_NE(prompt.find(kTexts.folder_prompt), std::string::npos) << prompt;
  EXPECT_TRUE(IsWindowEnabled(window.hwnd()));
  Pump();
  EXPECT_EQ(Focus(), "按钮3");
  Press(VK_SPACE);
  EXPECT_EQ(WindowText(window.control("编辑框5")), dir.str());  // a file stands for its folder
  Press(VK_SPACE);
  EXPECT_EQ(WindowText(window.control("编辑框5")), "");  // cancelling empties the box
  EXPECT_TRUE(IsWindowEnabled(window.hwnd()));
  EXPECT_FALSE(IsWindowEnabled(window.control("编辑框5")));
  EXPECT_FALSE(answerer.gave_up);
}

// Another program changes a folder after the dialog's tree has listed it (a test beside this one making and
// removing folders in the shared temporary folder, a sync client setting a folder's time): the tree keeps the
// entry it read, and the folder is chosen all the same.
TEST_F(Win32Window, FolderDialogChoosesAFolderThatChangedAfterTheTreeListedIt) {
  Win32TempDir dir;
  const std::string folder = dir / "sub";
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  DialogAnswerer answerer;
  bool changed = false;
  answerer.Then([&](HWND dialog) {
    if (!changed) {
      changed = true;
      // The tree opens at `dir`, which lists its children, "sub" among them.
      SendMessageA(dialog, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(dir.str().c_str()));
      const HANDLE handle = CreateFileA(folder.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      SYSTEMTIME old_time{2001, 1, 1, 1, 12, 0, 0, 0};
      FILETIME written;
      SystemTimeToFileTime(&old_time, &written);
      EXPECT_TRUE(SetFileTime(handle, nullptr, nullptr, &written));
      CloseHandle(handle);
    }
    return Choose(folder)(dialog);
  });
  Click("按钮3");
  EXPECT_EQ(WindowText(window.control("编辑框5")), folder);
  EXPECT_FALSE(answerer.gave_up);
}

// An answer that selects the shell's "My Computer", an item with no file-system path, and presses OK.
DialogAnswerer::Answer ChooseMyComputer() {
  return [](HWND dialog) {
    LPITEMIDLIST computer = nullptr;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &computer))) return false;
    const bool taken = testing::ChooseInFolderDialog(dialog, computer);
    CoTaskMemFree(computer);
    return taken;
  };
}

TEST_F(Win32Window, ExportToNoPathOrCancelledWritesNothingAndSaysNothing) {
  // A message box would find no answer left: the answerer cancels it and the case fails.
  const std::string root = "C:\\";
  const std::set<std::string> before = testing::NamesIn(root);
  DialogAnswerer answerer;
  answerer.Then(ChooseMyComputer());
  answerer.Then(Cancel());
  window.controls().SetText(Box::OldNames, "a.txt\r\n");
  Click("按钮5");
  Click("按钮5");
  EXPECT_EQ(answerer.pending(), 0u);
  EXPECT_FALSE(answerer.gave_up);
  EXPECT_EQ(testing::NamesIn(root), before);
}

TEST(Win32WindowHandler, AnExceptionInAnActionIsShownAndTheWindowGoesOn) {
  // Out of memory (or any exception) inside an action must not leave through the window procedure.
  struct Exhausted : testing::NoPrimitives {
    std::unique_ptr<DirectorySearch> FindFirst(const std::string&, std::string_view, FindEntry*, std::string*) override {
      throw std::bad_alloc();
    }
    Renamed Rename(const std::string&, const std::string&, std::string*) override { throw std::bad_alloc(); }
  };
  testing::FilesOver<Exhausted> files;
  Win32Dialogs dialogs;
  testing::FakeClock clock;
  MainWindow window{dialogs, files.files, clock};
  ASSERT_TRUE(window.Create("C:\\run dir"));
  DialogAnswerer answerer;
  SeenMessage read, batch;
  answerer.Then(ReadAndClose(&read));
  answerer.Then(ReadAndClose(&batch));
  SendMessageA(window.control("按钮1"), BM_CLICK, 0, 0);
  window.controls().SetText(Box::OldNames, "a\r\n");
  window.controls().SetText(Box::NewNames, "b\r\n");
  SendMessageA(window.control("按钮4"), BM_CLICK, 0, 0);
  EXPECT_EQ(read.text, kTexts.out_of_memory);
  EXPECT_EQ(batch.text, kTexts.out_of_memory);
  EXPECT_EQ(batch.caption, kTexts.notice_caption);
  EXPECT_TRUE(IsWindow(window.hwnd()));
  DestroyWindow(window.hwnd());
}

TEST_F(Win32Window, ExportEndToEnd) {
  Win32TempDir dir;
  window.controls().SetText(Box::OldNames, "a.txt\r\n\xD6\xD0.txt\r\n");
  DialogAnswerer answerer;
  SeenMessage done;
  answerer.Then(Choose(dir.str()));
  answerer.Then(ReadAndClose(&done));
  Click("按钮5");
  const std::string name = "\xD6\xD8\xC3\xFC\xC3\xFB" "2017\xC4\xEA" "3\xD4\xC2" "9\xC8\xD5" "8\xCA\xB1" "5\xB7\xD6.xls";
  EXPECT_EQ(dir.Read(name), "a.txt\r\n\xD6\xD0.txt\r\n");
  EXPECT_EQ(done.text, Fill(kTexts.export_done, {name}));
  EXPECT_EQ(done.caption, kTexts.notice_caption);
}


// ---- Undo of the last batch, from the journals under LOCALAPPDATA ----

struct SeenQuestion {
  std::string text, caption;
  WORD default_button = 0;
};

// An answer that reads the OK/Cancel question and presses OK; a box without Cancel is not it.
DialogAnswerer::Answer AnswerOk(SeenQuestion* seen) {
  return [seen](HWND box) {
    const HWND text = GetDlgItem(box, 0xFFFF);
    if (text == nullptr || GetDlgItem(box, IDCANCEL) == nullptr) return false;
    seen->text = WindowText(text);
    seen->caption = WindowText(box);
    seen->default_button = WORD(GetDlgCtrlID(GetFocus()));  // the button that Enter presses
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    return true;
  };
}

size_t JournalsIn(const std::string& folder) {
  size_t count = 0;
  for (const std::string& name : testing::NamesIn(folder))
    count += name.size() > 8 && name.compare(name.size() - 8, 8, ".journal") == 0;
  return count;
}

TEST_F(Win32Window, CtrlZOnAButtonUndoesTheLastBatchAfterTheQuestion) {
  Win32TempDir dir;
  dir.Write("a.txt", "A");
  dir.Write("b.txt", "B");
  window.controls().SetText(Box::Folder, dir.str());
  window.controls().SetText(Box::OldNames, "a.txt\r\nb.txt\r\n");
  window.controls().SetText(Box::NewNames, "x.txt\r\ny.txt\r\n");
  DialogAnswerer answerer;
  SeenMessage end, done;
  answerer.Then(ReadAndClose(&end));
  Click("按钮4");
  EXPECT_EQ(end.text, kTexts.batch_done);
  ASSERT_EQ(dir.Names(), (std::set<std::string>{"x.txt", "y.txt"}));
  EXPECT_EQ(JournalsIn(local_app_data / "Quindrel Morvask"), 1u);  // under the LOCALAPPDATA given

  // In an edit box Ctrl+Z stays the box's own: it takes back the typing, not the batch.
  SetFocus(window.control("编辑框1"));
  Type("txt");
  Press('Z', false, true);
  EXPECT_EQ(WindowText(window.control("编辑框1")), "");
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"x.txt", "y.txt"}));

  SeenQuestion question;
  answerer.Then(AnswerOk(&question));
  answerer.Then(ReadAndClose(&done));
  SetFocus(window.control("按钮1"));
  Press('Z', false, true);
  EXPECT_EQ(question.text, Fill(kTexts.undo_question, {dir.str(), JournalTime(clock.Now()), "2"}));
  EXPECT_EQ(question.caption, kTexts.notice_caption);
  EXPECT_EQ(question.default_button, IDCANCEL);  // Enter held down from the batch's box undoes nothing
  EXPECT_EQ(done.text, FillCounts(kTexts.undo_done, {2, 0}));
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(dir.Read("a.txt"), "A");
  EXPECT_FALSE(answerer.gave_up);
}

TEST_F(Win32Window, ContextMenuOutsideTheEditBoxesUndoes) {
  Win32TempDir dir;
  dir.Write("a.txt", "A");
  window.controls().SetText(Box::Folder, dir.str());
  window.controls().SetText(Box::OldNames, "a.txt\r\n");
  window.controls().SetText(Box::NewNames, "x.txt\r\n");
  DialogAnswerer answerer;
  SeenMessage end;
  answerer.Then(ReadAndClose(&end));
  Click("按钮4");
  ASSERT_EQ(dir.Names(), std::set<std::string>{"x.txt"});

  // WM_CONTEXTMENU as the system sends it to the control under the pointer (screen coordinates) or to the one
  // with the focus (-1, -1: Shift+F10, the Menu key); a label or a button passes it on to the window.
  struct Case {
    const char* over;  // nullptr: the window itself
    bool keyboard;
  };
  const Case cases[] = {{"按钮4", false}, {"按钮2", true}, {"标签2", false}, {nullptr, false}};
  for (const Case& row : cases) {
    const HWND over = row.over ? window.control(row.over) : window.hwnd();
    SCOPED_TRACE(row.over ? row.over : "the window");
    SetFocus(window.control("按钮2"));
    RECT place;
    GetWindowRect(over, &place);
    const LPARAM where = row.keyboard ? MAKELPARAM(-1, -1) : MAKELPARAM(place.left + 5, place.top + 5);
    MenuReader reader(false);
    SendMessageA(over, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(over), where);
    EXPECT_TRUE(reader.seen);
    EXPECT_EQ(reader.items, std::vector<std::string>{kTexts.undo_menu_item});
  }
  {
    MenuReader reader(false);  // an edit box shows its own menu
    const HWND box = window.control("编辑框4");
    SendMessageA(box, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(box), MAKELPARAM(-1, -1));
    for (const std::string& item : reader.items) EXPECT_NE(item, kTexts.undo_menu_item);
    if (!reader.seen) std::printf("this system's edit box shows no menu of its own\n");
  }

  SeenQuestion question;
  SeenMessage done;
  answerer.Then(AnswerOk(&question));
  answerer.Then(ReadAndClose(&done));
  SetFocus(window.control("按钮2"));
  {
    MenuReader reader(true);
    SendMessageA(window.control("按钮2"), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window.control("按钮2")),
                 MAKELPARAM(-1, -1));
    EXPECT_TRUE(reader.seen);
  }
  EXPECT_EQ(question.text, Fill(kTexts.undo_question, {dir.str(), JournalTime(clock.Now()), "1"}));
  EXPECT_EQ(done.text, FillCounts(kTexts.undo_done, {1, 0}));
  EXPECT_EQ(dir.Names(), std::set<std::string>{"a.txt"});
  EXPECT_FALSE(answerer.gave_up);
}


// Leaves in `journal` the journal of a batch that renamed `old_name` (holding `bytes`) to `new_name` in `dir`
// and died before its journal said so: its plan is on disk, no end. Returns the message that its recovery gives.
std::string LeaveBatchCutShort(JournalStore& journal, FileSystem& files, testing::FakeClock& clock,
                               const Win32TempDir& dir, const std::string& old_name, const std::string& new_name,
                               const std::string& bytes) {
  dir.Write(old_name, bytes);
  JournaledBatch batch;
  batch.time = JournalTime(clock.Now());
  batch.source = dir.str();
  batch.code_page = GetACP();
  batch.keeps_identities = files.KeepsIdentities(dir.str());
  batch.pairs.resize(1);
  batch.pairs[0].old_name = old_name;
  batch.pairs[0].new_name = new_name;
  files.Examine(dir / old_name, &batch.pairs[0].before);
  JournalWriter writer;
  std::string reason;
  EXPECT_TRUE(writer.Begin(journal, JournalStem(journal, clock.Now()), batch, true, &reason)) << reason;
  writer.Current(0);
  EXPECT_TRUE(MoveFileA((dir / old_name).c_str(), (dir / new_name).c_str()));
  return Fill(kTexts.recovered, {dir.str(), batch.time, "1", "0"});
}

TEST_F(Win32Window, RecoveryOnceTheWindowShowsFinishesABatchCutShort) {
  // A batch that renamed a.txt to b.txt and died before its journal said so: its plan is on disk, no end.
  Win32TempDir dir;
  const std::string first = LeaveBatchCutShort(*journal, *files, clock, dir, "a.txt", "b.txt", "A");
  DialogAnswerer answerer;
  SeenMessage recovered;
  answerer.Then(ReadAndClose(&recovered));
  MainWindow started{dialogs, *files, clock, kTexts, journal.get()};
  ASSERT_TRUE(started.Create("C:\\run dir"));
  EXPECT_EQ(recovered.text, "");  // not before the window shows and its loop runs
  Pump();
  EXPECT_EQ(recovered.text, first);
  EXPECT_EQ(recovered.caption, kTexts.notice_caption);
  EXPECT_EQ(dir.Names(), std::set<std::string>{"b.txt"});

  // Once per start: a batch cut short since (another copy of the program that died) waits for the next start,
  // however often this start's window is hidden and shown again.
  clock.now.minute += 1;
  const std::string second = LeaveBatchCutShort(*journal, *files, clock, dir, "c.txt", "d.txt", "C");
  SeenMessage next_start;
  answerer.Then(ReadAndClose(&next_start));
  for (int again = 0; again < 2; ++again) {
    ShowWindow(started.hwnd(), SW_HIDE);
    ShowWindow(started.hwnd(), SW_SHOW);
    Pump();
  }
  EXPECT_EQ(next_start.text, "");
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"b.txt", "d.txt"}));
  MainWindow next{dialogs, *files, clock, kTexts, journal.get()};
  ASSERT_TRUE(next.Create("C:\\run dir"));
  Pump();
  EXPECT_EQ(next_start.text, second);
  EXPECT_EQ(dir.Read("d.txt"), "C");
  EXPECT_FALSE(answerer.gave_up);
}

// The commands beside the 16 controls come from the command table: the window's menu holds an item for each
// command that the table puts there, in the table's order and with its text; each command's key runs it on
// exactly the controls that the table gives the key to, and on the others goes on to the control.
TEST_F(Win32Window, TheCommandsAreTheCommandTables) {
  // What each command shows when it runs with nothing behind it (a state folder of no batch). A command added to
  // the table is added here too, so that this case sees it run.
  const std::map<std::string_view, std::string> shows = {{"undo", kTexts.nothing_to_undo}};
  DialogAnswerer answerer;
  std::vector<std::string> in_menu;
  for (size_t c = 0; c < kCommandCount; ++c) {
    const CommandSpec& command = CommandTable()[c];
    SCOPED_TRACE(std::string(command.name));
    ASSERT_TRUE(shows.count(command.name)) << "what does it show when it runs?";
    if (command.in_window_menu) in_menu.push_back(TextIn(kTexts, command.text));
    for (size_t i = 0; i < kControlCount; ++i) {
      const ControlSpec& row = ControlTable()[i];
      if (row.kind == ControlKind::Label || row.disabled) continue;  // neither takes the focus
      SCOPED_TRACE(std::string(row.name));
      SetFocus(window.control(i));
      ASSERT_EQ(GetFocus(), window.control(i));
      const bool runs = CommandKeyWorksOn(command, i);
      SeenMessage seen;
      if (runs) answerer.Then(ReadAndClose(&seen));
      BYTE keys[256] = {};
      if (command.key.shift) keys[VK_SHIFT] = 0x80;
      if (command.key.ctrl) keys[VK_CONTROL] = 0x80;
      if (command.key.alt) keys[VK_MENU] = 0x80;
      SetKeyboardState(keys);
      const UINT down = command.key.alt ? WM_SYSKEYDOWN : WM_KEYDOWN;
      PostMessageA(GetFocus(), down, WPARAM(command.key.letter), 1);
      PostMessageA(GetFocus(), down + 1, WPARAM(command.key.letter), LPARAM(0xC0000001));  // its key-up
      Pump();
      BYTE released[256] = {};
      SetKeyboardState(released);
      EXPECT_EQ(answerer.pending(), 0u);  // a message came where the key runs it
      EXPECT_EQ(seen.text, runs ? shows.at(command.name) : "");
    }
    if (command.in_window_menu) {  // taken from the window's menu, opened from the keyboard over a button
      SeenMessage seen;
      answerer.Then(ReadAndClose(&seen));
      SetFocus(window.control("按钮1"));
      MenuReader chooser(true);
      chooser.choose_item = TextIn(kTexts, command.text);
      SendMessageA(window.control("按钮1"), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window.control("按钮1")),
                   MAKELPARAM(-1, -1));
      EXPECT_TRUE(chooser.seen);
      EXPECT_EQ(seen.text, shows.at(command.name));
    }
  }
  MenuReader reader(false);
  SendMessageA(window.hwnd(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window.hwnd()), MAKELPARAM(-1, -1));
  EXPECT_TRUE(reader.seen);
  EXPECT_EQ(reader.items, in_menu);
  EXPECT_FALSE(answerer.gave_up);
}

}  // namespace
}  // namespace qm::win32
