#pragma once
// What a test program run as one process (under Wine, where starting a process per case costs a second or two)
// keeps of running each case on its own: a time limit per case, after which the program ends naming the case,
// and a crash that names the case it happened in. Install it after InitGoogleTest.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#endif

namespace qm::testing {

class CaseWatch : public ::testing::EmptyTestEventListener {
 public:
  /// Watches every case of the program; `limit` is the longest a case may take (QM_CASE_TIME_LIMIT, in
  /// seconds, when set).
  static void Install(std::chrono::seconds limit) {
    if (const char* seconds = std::getenv("QM_CASE_TIME_LIMIT")) limit = std::chrono::seconds(std::atoi(seconds));
    static CaseWatch* watch = new CaseWatch(limit);  // owned by gtest's listeners from here on
    ::testing::UnitTest::GetInstance()->listeners().Append(watch);
#ifdef _WIN32
    SetUnhandledExceptionFilter([](EXCEPTION_POINTERS* info) -> LONG {
      Say("crashed (exception 0x%08lx)", static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
      return EXCEPTION_EXECUTE_HANDLER;
    });
#endif
    for (int signal : {SIGSEGV, SIGABRT, SIGFPE, SIGILL}) {
      std::signal(signal, [](int number) {
        Say("crashed (signal %d)", number);
        std::_Exit(128 + number);
      });
    }
  }

  void OnTestStart(const ::testing::TestInfo& info) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::snprintf(current_, sizeof current_, "%s.%s", info.test_suite_name(), info.name());
    started_ = std::chrono::steady_clock::now();
    running_ = true;
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }

 private:
  explicit CaseWatch(std::chrono::seconds limit) : limit_(limit) {
    std::thread([this] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_ && std::chrono::steady_clock::now() - started_ > limit_) {
          Say("took longer than its limit of %lld s", static_cast<long long>(limit_.count()));
          std::_Exit(124);
        }
      }
    }).detach();
  }

  // Prints "[ CASE     ] Suite.Case <what>" for the case running now, on both streams, flushed.
  template <typename... Args>
  static void Say(const char* what, Args... args) {
    char line[512];
    const int n = std::snprintf(line, sizeof line, "[ CASE     ] %s ", current_);
    std::snprintf(line + n, sizeof line - n, what, args...);
    std::fprintf(stdout, "\n%s\n", line);
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stdout);
    std::fflush(stderr);
  }

  std::chrono::seconds limit_;
  std::mutex mutex_;
  static inline char current_[400] = "(between cases)";
  std::chrono::steady_clock::time_point started_;
  bool running_ = false;
};

}  // namespace qm::testing
