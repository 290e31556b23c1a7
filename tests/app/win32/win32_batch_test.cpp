// A long batch in the Windows window (under Wine here): the pairs run on a worker thread through the real Win32
// file operations, held back by a gate that the test opens pair by pair, while a thread timer (it fires inside
// the batch's message loop) watches the progress window, pokes the main window and cancels or closes. Every wait
// ends on what it waits for, with a clock only as a guard against a hang; none sleeps for a fixed time.
#include <gtest/gtest.h>
#include <windows.h>
// windows.h first: the others build on it.
#include <commctrl.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/win32/batch_runner.h"
#include "app/win32/dialogs.h"
#include "app/win32/main_window.h"
#include "app/win32/program.h"
#include "rename/texts.h"
#include "support/fake_window.h"
#include "support/stepped_primitives.h"
#include "win32_support.h"

namespace qm::win32 {
namespace {

using testing::DialogAnswerer;

using testing::SeenMessage;
using testing::Win32TempDir;
using testing::WindowText;

// The real primitives behind a gate: each rename or copy waits until the test allows one more, opens the gate,
// or the user cancels (the pair in flight then goes on, as it would without the gate). The batch's cancel reaches
// them as it reaches a copy in flight (FilePrimitives::stop). A copy starts when it opens its source and ends
// when the file it wrote is let go, named or not.
class GatedPrimitives : public testing::SteppedPrimitives {
 public:
  GatedPrimitives() : SteppedPrimitives(MakeNativePrimitives()) {}

  void Allow(int pairs) {
    const std::lock_guard<std::mutex> lock(mutex_);
    permits_ += pairs;
    granted_ += pairs;
    changed_.notify_all();
  }
  void Open() {
    const std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int granted() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return granted_;
  }
  // The pairs that reached the gate, and those that passed it and finished.
  int entered() const { return entered_; }
  int finished() const { return finished_; }
  // Whether the worker waits at the gate with every allowed pair finished: the next pair is the one in flight.
  bool WaitingAtTheGate() const { return entered() == granted() + 1 && finished() == granted(); }
  DWORD worker_thread() const { return worker_thread_; }
  void ThrowAt(int call) { throw_at_ = call; }

  Renamed Rename(const std::string& from, const std::string& to, std::string* reason) override {
    Enter();
    const Renamed renamed = SteppedPrimitives::Rename(from, to, reason);
    ++finished_;
    return renamed;
  }
  // A copy opens its source with its link followed; comparing bytes opens files without.
  std::unique_ptr<SourceFile> OpenSource(const std::string& path, bool follow_link, std::string* reason) override {
    if (!follow_link) return SteppedPrimitives::OpenSource(path, follow_link, reason);
    Enter();
    std::unique_ptr<SourceFile> source = SteppedPrimitives::OpenSource(path, follow_link, reason);
    if (!source) ++finished_;
    return source;
  }
  std::unique_ptr<NewFile> CreateBeside(const std::string& final_path, const SourceFile* like,
                                        std::string* reason) override {
    std::unique_ptr<NewFile> file = SteppedPrimitives::CreateBeside(final_path, like, reason);
    if (!file) {
      ++finished_;
      return nullptr;
    }
    return std::make_unique<Finishing>(std::move(file), finished_);
  }

 private:
  // A new file that counts its copy finished once it is let go.
  class Finishing : public NewFile {
   public:
    Finishing(std::unique_ptr<NewFile> real, std::atomic<int>& finished) : real_(std::move(real)), finished_(finished) {}
    ~Finishing() override {
      real_.reset();
      ++finished_;
    }
    bool Write(std::string_view bytes, std::string* reason) override { return real_->Write(bytes, reason); }
    bool CopyFrom(SourceFile& source, const std::atomic<bool>* stop, std::string* reason) override {
      return real_->CopyFrom(source, stop, reason);
    }
    void KeepAttributes(SourceFile& source, bool owner_and_mode) override {
      real_->KeepAttributes(source, owner_and_mode);
    }
    bool Flush(std::string* reason) override { return real_->Flush(reason); }
    bool TakeName(const std::string& path, bool replace, std::string* reason) override {
      return real_->TakeName(path, replace, reason);
    }

   private:
    std::unique_ptr<NewFile> real_;
    std::atomic<int>& finished_;
  };

  void Enter() {
    worker_thread_ = GetCurrentThreadId();
    if (++entered_ == throw_at_) throw std::runtime_error("disk on fire");
    std::unique_lock<std::mutex> lock(mutex_);
    // The stop flag comes without a notification: look at it every few milliseconds.
    while (!open_ && permits_ == 0 && !(stop() && *stop())) changed_.wait_for(lock, std::chrono::milliseconds(5));
    if (permits_ > 0) --permits_;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int permits_ = 0, granted_ = 0;
  bool open_ = false;
  std::atomic<int> entered_{0}, finished_{0};
  std::atomic<DWORD> worker_thread_{0};
  int throw_at_ = 0;
};

// Calls `tick` every 15 ms from a thread timer while alive; a tick that runs a message loop of its own is not
// entered again meanwhile.
class Ticker {
 public:
  explicit Ticker(std::function<void()> tick) : tick_(std::move(tick)) {
    Current() = this;
    timer_ = SetTimer(nullptr, 0, 15, &Ticker::Fire);
  }
  ~Ticker() {
    KillTimer(nullptr, timer_);
    Current() = nullptr;
  }

 private:
  static Ticker*& Current() {
    static Ticker* current = nullptr;
    return current;
  }
  static void CALLBACK Fire(HWND, UINT, UINT_PTR, DWORD) {
    Ticker* self = Current();
    if (self == nullptr || self->busy_) return;
    self->busy_ = true;
    self->tick_();
    self->busy_ = false;
  }
  std::function<void()> tick_;
  UINT_PTR timer_ = 0;
  bool busy_ = false;
};

// Pings a window from another thread, as the system does to tell whether a program hangs: each ping is a message
// that the window's thread answers only from a message loop. A ping not answered within 300 s counts as missed:
// a hang, not a busy machine (how soon a ping is answered is the machine's business; that it is answered while
// the batch runs, the test's).
class Pinger {
 public:
  explicit Pinger(HWND window)
      : ended_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
        thread_([this, window] {
          while (!stop_) {
            DWORD_PTR result = 0;
            const bool answered = SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, 300000, &result) != 0;
            if (stop_) break;
            ++(answered ? answered_ : missed_);
          }
          SetEvent(ended_);
        }) {}
  ~Pinger() {
    Stop();
    CloseHandle(ended_);
  }
  // Stops pinging; meanwhile this thread answers the ping in flight, so that the pinger never waits on it.
  void Stop() {
    stop_ = true;
    if (!thread_.joinable()) return;
    do {
      MSG message;
      PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);  // answers a ping sent meanwhile
    } while (MsgWaitForMultipleObjects(1, &ended_, FALSE, INFINITE, QS_SENDMESSAGE) != WAIT_OBJECT_0);
    thread_.join();
  }
  std::atomic<int> answered_{0}, missed_{0};

 private:
  std::atomic<bool> stop_{false};
  HANDLE ended_;
  std::thread thread_;
};

HWND ProgressWindow() {
  const HWND window = FindWindowA(kProgressWindowClass, nullptr);
  return window && IsWindowVisible(window) ? window : nullptr;
}

std::string Numbered(const char* prefix, int i) {
  char name[64];
  std::snprintf(name, sizeof name, "%s%03d.txt", prefix, i);
  return name;
}
const char kOld[] = "\xD2\xBB";  // 一
const char kNew[] = "\xBC\xD7";  // 甲

std::string CountText(int done, int total) { return FillCounts(kTexts.progress_count, {size_t(done), size_t(total)}); }

std::string CancelledText(int done, int left) {
  return FillCounts(kTexts.batch_cancelled, {size_t(done), 0, size_t(left)});
}

// An answer that reads the end message and presses OK, noting whether the progress window was gone by then.
DialogAnswerer::Answer ReadEndMessage(SeenMessage* seen, bool* progress_gone) {
  return [seen, progress_gone](HWND box) {
    const HWND text = GetDlgItem(box, 0xFFFF);
    if (text == nullptr) return false;
    seen->text = WindowText(text);
    seen->caption = WindowText(box);
    *progress_gone = FindWindowA(kProgressWindowClass, nullptr) == nullptr;
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    return true;
  };
}

class Win32Batch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(window.Create(source.str()));
    dialogs.SetOwner(window.hwnd());
    SetForegroundWindow(window.hwnd());
    Pump();
  }
  void TearDown() override {
    files.Open();
    if (window.hwnd()) DestroyWindow(window.hwnd());
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  void Pump() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) continue;
      HandleLoopMessage(window, message);  // the program's own loop
    }
  }
  // `count` files 一000.txt … holding their number, listed to become 甲000.txt … in the source folder or, with
  // `copying`, in the target folder.
  void Prepare(int count, bool copying) {
    std::string old_names, new_names;
    for (int i = 0; i < count; ++i) {
      source.Write(Numbered(kOld, i), std::to_string(i));
      old_names += Numbered(kOld, i) + "\r\n";
      new_names += Numbered(kNew, i) + "\r\n";
    }
    window.controls().SetText(Box::OldNames, old_names);
    window.controls().SetText(Box::NewNames, new_names);
    window.controls().SetText(Box::Target, copying ? target.str() : "");
    total = count;
  }
  // Clicks 按钮4 as Space does on it; returns when the batch has ended and its message has been answered.
  void ClickStart() {
    SetFocus(window.control("按钮4"));
    SendMessageA(window.control("按钮4"), BM_CLICK, 0, 0);
    Pump();
  }
  // The first `done` pairs are done and the others untouched, in the folder where the new names go; the
  // sources are all there when copying.
  void ExpectDoneOrUntouched(int done, bool copying) {
    const std::set<std::string> names = source.Names();
    const std::set<std::string> copies = target.Names();
    for (int i = 0; i < total; ++i) {
      const bool renamed = names.count(Numbered(kNew, i)) != 0;
      const bool kept = names.count(Numbered(kOld, i)) != 0;
      const bool copied = copies.count(Numbered(kNew, i)) != 0;
      if (copying) {
        EXPECT_TRUE(kept && !renamed) << i;
        EXPECT_EQ(copied, i < done) << i;
        if (copied) {
          EXPECT_EQ(target.Read(Numbered(kNew, i)), std::to_string(i));
        }
      } else {
        EXPECT_EQ(renamed, i < done) << i;
        EXPECT_EQ(kept, i >= done) << i;
        EXPECT_EQ(source.Read(Numbered(renamed ? kNew : kOld, i)), std::to_string(i));
      }
    }
    EXPECT_EQ(names.size(), size_t(total));
    EXPECT_EQ(copies.size(), size_t(copying ? done : 0));  // nothing else: no temporary file either
  }

  Win32TempDir source, target;
  Win32Dialogs dialogs;
  testing::FilesOver<GatedPrimitives> gated;
  GatedPrimitives& files = *gated.primitives;
  testing::FakeClock clock;
  MainWindow window{dialogs, gated.files, clock};
  int total = 0;
};

// Lets the batch run one pair per tick until the progress window has shown and `enough` holds, then holds the
// worker at the gate (the next pair in flight). Once the window shows, a pair passes only after the window has
// shown the count that the pair before it left (its own timer refreshes it), so that the window shows every count
// on the way however the machine's load spaces the two timers. Returns true from then on; fails and opens the gate
// after 300 s (a guard against a hang, many times what the slowest machine takes: 20 s proved too short at a load
// of 10).
class Stepper {
 public:
  Stepper(GatedPrimitives& files, std::function<bool()> enough) : files_(files), enough_(std::move(enough)) {}
  bool Holding() {
    if (GetTickCount64() - started_ > 300000) {
      if (!timed_out_) ADD_FAILURE() << "the batch did not reach the state the test waits for";
      timed_out_ = true;
      files_.Open();
      return false;
    }
    if (!holding_ && ProgressWindow() && enough_()) holding_ = true;
    if (!holding_) {
      const HWND progress = ProgressWindow();
      const std::string count = progress ? WindowText(GetDlgItem(progress, kProgressCountId)) : std::string();
      if (files_.finished() == files_.granted() && (progress == nullptr || count != count_at_allow_)) {
        count_at_allow_ = count;
        files_.Allow(1);
      }
      return false;
    }
    return files_.WaitingAtTheGate();
  }

 private:
  GatedPrimitives& files_;
  std::function<bool()> enough_;
  ULONGLONG started_ = GetTickCount64();
  bool holding_ = false, timed_out_ = false;
  std::string count_at_allow_;  // what the progress window showed when the last pair was let through
};

TEST_F(Win32Batch, TheProgressWindowShowsAndTheMainWindowKeepsAnswering) {
  Prepare(100, false);
  const std::string listed = WindowText(window.control("编辑框3"));
  std::vector<bool> enabled;
  for (size_t i = 0; i < kControlCount; ++i) enabled.push_back(IsWindowEnabled(window.control(i)));

  const ULONGLONG clicked = GetTickCount64();
  ULONGLONG shown_after = 0;
  std::vector<std::string> counts;  // each count the window showed, in order
  bool poked = false, looked = false, invalidated = false, repainted = false, exact = false;
  std::set<std::string> greyed;  // what was greyed or enabled during the batch
  std::string title, owner_ok, bar_class, button;
  std::unique_ptr<Pinger> pinger;
  Stepper stepper(files, [&] { return counts.size() >= 4 && repainted && pinger->answered_ >= 3; });
  Ticker ticker([&] {
    if (!pinger) pinger = std::make_unique<Pinger>(window.hwnd());
    if (!poked) {
      // Input for the main window: a key typed into 编辑框3 (the focus moves there first), a click on 按钮1 (it
      // would take the focus and read the names again), and a click sent as an accessibility tool sends it.
      poked = true;
      const HWND names = window.control("编辑框3");
      const HWND read = window.control("按钮1");
      SetFocus(names);
      PostMessageA(names, WM_KEYDOWN, 'X', 1);
      PostMessageA(names, WM_CHAR, 'x', 1);
      PostMessageA(names, WM_KEYUP, 'X', 0xC0000001);
      PostMessageA(read, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
      PostMessageA(read, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
      SendMessageA(window.hwnd(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(read), BN_CLICKED), LPARAM(read));
    }
    if (!window.runner().running()) return;  // the end message's box disables the window, as it always did
    for (size_t i = 0; i < kControlCount; ++i)
      if (bool(IsWindowEnabled(window.control(i))) != enabled[i]) greyed.insert(std::string(ControlTable()[i].name));
    if (!IsWindowEnabled(window.hwnd())) greyed.insert("the main window");
    const bool holding = stepper.Holding();
    const HWND progress = ProgressWindow();
    if (progress == nullptr) return;
    if (!looked) {
      looked = true;
      shown_after = GetTickCount64() - clicked;
      title = WindowText(progress);
      owner_ok = GetWindow(progress, GW_OWNER) == window.hwnd() ? "owned" : "not owned";
      bar_class = testing::ClassName(GetDlgItem(progress, kProgressBarId));
      button = WindowText(GetDlgItem(progress, IDCANCEL));
    }
    const std::string count = WindowText(GetDlgItem(progress, kProgressCountId));
    if (counts.empty() || counts.back() != count) counts.push_back(count);
    if (!invalidated) {
      invalidated = true;
      RedrawWindow(window.hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    } else if (!repainted) {
      repainted =
          !GetUpdateRect(window.hwnd(), nullptr, FALSE) && !GetUpdateRect(window.control("编辑框3"), nullptr, FALSE);
    }
    // The worker waits with k pairs done and pair k in flight until the window shows exactly that; then the gate
    // opens and the check is over (a tick after it would catch the worker between the gate and the pair's end).
    if (!holding || exact) return;
    const int k = files.finished();
    const int position = int(SendMessageA(GetDlgItem(progress, kProgressBarId), PBM_GETPOS, 0, 0));
    exact = count == CountText(k, total) && WindowText(GetDlgItem(progress, kProgressOldNameId)) == Numbered(kOld, k) &&
            WindowText(GetDlgItem(progress, kProgressNewNameId)) == "\xA1\xFA " + Numbered(kNew, k) &&  // → 甲k
            position == k * 1000 / total;
    if (exact) files.Open();
  });
  SeenMessage end;
  bool progress_gone = false;
  DialogAnswerer answerer;
  answerer.Then(ReadEndMessage(&end, &progress_gone));
  ClickStart();
  pinger->Stop();

  EXPECT_EQ(end.text, kTexts.batch_done);
  EXPECT_TRUE(progress_gone) << "the progress window goes before the end message shows";
  EXPECT_GE(shown_after, 450u) << "the progress window waits about half a second";
  EXPECT_EQ(title, kTexts.progress_title);
  EXPECT_EQ(owner_ok, "owned");
  EXPECT_EQ(bar_class, PROGRESS_CLASSA);
  EXPECT_EQ(button, kTexts.cancel);
  ASSERT_GE(counts.size(), 4u);
  for (size_t i = 1; i < counts.size(); ++i) {
    int before = -1, after = -1;
    const size_t number = kTexts.progress_count.find("{1}");  // where the count of pairs done starts
    std::sscanf(counts[i - 1].c_str() + number, "%d", &before);
    std::sscanf(counts[i].c_str() + number, "%d", &after);
    EXPECT_LT(before, after) << counts[i - 1] << " then " << counts[i];
  }
  EXPECT_TRUE(exact) << "the window showed the pair in flight and the count before it";
  EXPECT_TRUE(repainted);
  EXPECT_GE(pinger->answered_, 3);
  EXPECT_EQ(pinger->missed_, 0);
  EXPECT_EQ(greyed, std::set<std::string>{}) << "no control is greyed or enabled during the batch";
  EXPECT_EQ(WindowText(window.control("编辑框3")), listed) << "the main window took no click and no key";
  ExpectDoneOrUntouched(total, false);
  Pump();
  EXPECT_EQ(GetFocus(), window.control("编辑框3")) << "the focus is back where it was";
  EXPECT_FALSE(answerer.gave_up);
}

// How the user stops a batch from the progress window.
enum class Stop { CancelButton, Escape, CloseBox };

struct CancelCase {
  const char* name;
  bool copying;
  Stop stop;
};

class Win32BatchCancel : public Win32Batch, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(Win32BatchCancel, EveryFileIsDoneOrUntouchedAndTheMessageCountsThem) {
  const CancelCase& row = GetParam();
  Prepare(100, row.copying);
  int held_at = -1;
  bool focus_on_cancel = true;
  Stepper stepper(files, [&] { return files.finished() >= 5; });
  Ticker ticker([&] {
    if (held_at >= 0 || !stepper.Holding()) return;
    held_at = files.finished();
    const HWND progress = ProgressWindow();
    const HWND cancel = GetDlgItem(progress, IDCANCEL);
    switch (row.stop) {
      case Stop::CancelButton:
        PostMessageA(cancel, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
        PostMessageA(cancel, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
        break;
      case Stop::Escape:
        focus_on_cancel = GetFocus() == cancel;
        PostMessageA(cancel, WM_KEYDOWN, VK_ESCAPE, 1);
        break;
      case Stop::CloseBox: PostMessageA(progress, WM_SYSCOMMAND, SC_CLOSE, 0); break;
    }
  });
  SeenMessage end;
  bool progress_gone = false;
  DialogAnswerer answerer;
  answerer.Then(ReadEndMessage(&end, &progress_gone));
  ClickStart();

  ASSERT_GE(held_at, 5);
  // A rename in flight completes; a copy in flight stops, leaves nothing and counts as not tried.
  const int done = held_at + (row.copying ? 0 : 1);
  EXPECT_EQ(end.text, CancelledText(done, total - done));
  EXPECT_EQ(end.caption, kTexts.notice_caption);
  EXPECT_TRUE(progress_gone);
  EXPECT_EQ(files.entered(), held_at + 1) << "no pair after the one in flight was tried";
  ExpectDoneOrUntouched(done, row.copying);
  EXPECT_NE(window.hwnd(), nullptr);
  EXPECT_TRUE(focus_on_cancel) << "the progress window takes the focus to its cancel button";
  EXPECT_FALSE(answerer.gave_up);
}

INSTANTIATE_TEST_SUITE_P(Stops, Win32BatchCancel,
                         ::testing::Values(CancelCase{"RenameCancelButton", false, Stop::CancelButton},
                                           CancelCase{"CopyEscape", true, Stop::Escape},
                                           CancelCase{"RenameCloseBox", false, Stop::CloseBox}),
                         [](const auto& info) { return std::string(info.param.name); });

// How the user closes the main window while a batch runs.
enum class Close { Message, EscapeOnAControl, AltF4 };

class Win32BatchClose : public Win32Batch, public ::testing::WithParamInterface<Close> {};

TEST_P(Win32BatchClose, CancelsTheBatchThenClosesTheWindow) {
  Prepare(50, false);
  int held_at = -1;
  Stepper stepper(files, [&] { return files.finished() >= 2; });
  Ticker ticker([&] {
    if (held_at >= 0 || !stepper.Holding()) return;
    held_at = files.finished();
    switch (GetParam()) {
      case Close::Message: PostMessageA(window.hwnd(), WM_CLOSE, 0, 0); break;
      case Close::EscapeOnAControl: PostMessageA(window.control("编辑框3"), WM_KEYDOWN, VK_ESCAPE, 1); break;
      case Close::AltF4: PostMessageA(window.control("按钮4"), WM_SYSKEYDOWN, VK_F4, 1 | (1 << 29)); break;
    }
  });
  SeenMessage end;
  bool progress_gone = false;
  DialogAnswerer answerer;
  answerer.Then(ReadEndMessage(&end, &progress_gone));
  ClickStart();

  ASSERT_GE(held_at, 2);
  const int done = held_at + 1;
  EXPECT_EQ(end.text, CancelledText(done, total - done));
  ExpectDoneOrUntouched(done, false);
  EXPECT_EQ(window.hwnd(), nullptr) << "the window closed once the batch had stopped";
}

INSTANTIATE_TEST_SUITE_P(Closes, Win32BatchClose,
                         ::testing::Values(Close::Message, Close::EscapeOnAControl, Close::AltF4),
                         [](const auto& info) {
                           return std::string(info.param == Close::Message ? "WmClose"
                                              : info.param == Close::AltF4 ? "AltF4"
                                                                           : "EscapeOnAControl");
                         });

TEST_F(Win32Batch, TheSessionEndsOnlyOnceTheBatchHasStopped) {
  Prepare(50, false);
  int held_at = -1;
  LRESULT answer = FALSE;
  std::set<std::string> at_answer;
  Stepper stepper(files, [&] { return files.finished() >= 3; });
  Ticker ticker([&] {
    if (held_at >= 0 || !stepper.Holding()) return;
    held_at = files.finished();
    answer = SendMessageA(window.hwnd(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    at_answer = source.Names();
  });
  SeenMessage end;
  bool progress_gone = false;
  DialogAnswerer answerer;
  answerer.Then(ReadEndMessage(&end, &progress_gone));
  ClickStart();

  ASSERT_GE(held_at, 3);
  EXPECT_EQ(answer, TRUE);
  EXPECT_EQ(at_answer, source.Names()) << "the batch had stopped when the window agreed to end the session";
  const int done = held_at + 1;
  EXPECT_EQ(end.text, CancelledText(done, total - done));
  ExpectDoneOrUntouched(done, false);
}

// The system stays awake while a batch runs and may sleep again after it: the window's thread's execution state,
// read back from inside the batch's message loop and after it (each call returns the state it replaces).
TEST_F(Win32Batch, TheSystemStaysAwakeOnlyWhileABatchRuns) {
  SetThreadExecutionState(ES_CONTINUOUS);
  Prepare(5, false);
  EXECUTION_STATE during = 0;
  bool seen = false;
  Ticker ticker([&] {
    if (!seen) {
      seen = true;
      during = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);  // keeps the state it reads
      files.Open();
    }
  });
  SeenMessage end;
  bool progress_gone = false;
  DialogAnswerer answerer;
  answerer.Then(ReadEndMessage(&end, &progress_gone));
  ClickStart();
  EXPECT_EQ(end.text, kTexts.batch_done);
  ASSERT_TRUE(seen);
  EXPECT_EQ(during, EXECUTION_STATE(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), EXECUTION_STATE(ES_CONTINUOUS));
}

TEST_F(Win32Batch, AShortBatchShowsNothingNew) {
  Prepare(3, false);
  bool seen = false;
  ULONGLONG last = 0;
  Ticker ticker([&] {
    seen |= ProgressWindow() != nullptr;
    if (GetTickCount64() - last >= 50) {  // one pair every 50 ms: the batch lasts about 150 ms
      last = GetTickCount64();
      files.Allow(1);
    }
  });
  SeenMessage end;
  bool progress_gone = false;
  DialogAnswerer answerer;
  answerer.Then(ReadEndMessage(&end, &progress_gone));
  const ULONGLONG started = GetTickCount64();
  ClickStart();
  const ULONGLONG took = GetTickCount64() - started;
  EXPECT_EQ(end.text, kTexts.batch_done);
  // Only a batch that ended within the delay says anything: on a machine busy enough to hold it up for longer,
  // the window was due.
  if (took < kProgressDelayMs)
    EXPECT_FALSE(seen);
  else
    std::printf("[   NOTE   ] not shown this time: the batch took %lu ms on a busy machine\n",
                static_cast<unsigned long>(took));
  ExpectDoneOrUntouched(3, false);
}

TEST_F(Win32Batch, AnExceptionOnTheWorkerIsShownAsAnError) {
  Prepare(5, false);
  files.Open();
  files.ThrowAt(3);
  SeenMessage end;
  bool progress_gone = false;
  DialogAnswerer answerer;
  answerer.Then(ReadEndMessage(&end, &progress_gone));
  ClickStart();
  EXPECT_EQ(end.text, Fill(kTexts.action_failed, {"disk on fire"}));
  EXPECT_EQ(end.caption, kTexts.notice_caption);
  EXPECT_NE(files.worker_thread(), GetCurrentThreadId()) << "the pairs ran on a worker thread";
  EXPECT_FALSE(window.runner().running());
  ExpectDoneOrUntouched(2, false);
  // The window goes on: another batch runs.
  Prepare(0, false);
  window.controls().SetText(Box::OldNames, Numbered(kOld, 3) + "\r\n");
  window.controls().SetText(Box::NewNames, "x.txt\r\n");
  files.ThrowAt(0);
  answerer.Then(ReadEndMessage(&end, &progress_gone));
  ClickStart();
  EXPECT_EQ(end.text, kTexts.batch_done);
  EXPECT_EQ(source.Read("x.txt"), "3");
}

}  // namespace
}  // namespace qm::win32
