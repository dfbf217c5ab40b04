// Test support: the test window run on a thread of the test program or as a
// process of its own, and a fixture that starts it and finds it.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "testwindow.h"
#include "uiauto.h"

namespace uiauto_test {

inline constexpr DWORD kWait = 10000;
// The first window in a fresh prefix also starts Wine's desktop, which can
// take long on a busy machine.
inline constexpr DWORD kStartWait = 60000;

inline std::string ExeDir() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s(path, n);
  return s.substr(0, s.find_last_of('\\'));
}

inline uiauto::WindowQuery CaptionQuery() {
  uiauto::WindowQuery q;
  q.caption = testwin::Caption();
  return q;
}

// A quoted program path as the start of a command line.
inline std::string Quoted(const std::string& path) {
  std::string q = "\"";
  q += path;
  q += '"';
  return q;
}

enum class Mode { Thread, Process };
inline void PrintTo(Mode mode, std::ostream* os) { *os << (mode == Mode::Thread ? "thread" : "process"); }

// The test window, run either way; the tests see only its process id.
class Target {
 public:
  explicit Target(Mode mode) : mode_(mode) {}
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  ~Target() { Stop(); }

  bool Start() {
    if (mode_ == Mode::Process) {
      auto p = uiauto::StartProcess(Quoted(ExeDir() + "\\uiauto_testapp.exe"));
      if (!p) return false;
      process_ = std::move(*p);
      return true;
    }
    auto idFuture = threadIdPromise_.get_future();
    thread_ = std::thread([this] {
      threadIdPromise_.set_value(GetCurrentThreadId());
      exit_.set_value(testwin::Create(testwin::Caption()) ? static_cast<DWORD>(testwin::RunLoop()) : 1);
      // The thread outlives its window until the Target ends. Wine closes a
      // thread's X connection when the thread ends, and the X server gives
      // the next connection (another window thread here, or another test's
      // process) the same id range: a window made then can carry the id of
      // one this process still refers to, and Wine aborts on the X error.
      WaitForSingleObject(release_.get(), INFINITE);
    });
    threadId_ = idFuture.get();
    exitFuture_ = exit_.get_future();
    return true;
  }

  DWORD pid() const { return mode_ == Mode::Process ? process_.id() : GetCurrentProcessId(); }

  std::optional<DWORD> WaitExit(DWORD timeoutMs) {
    if (mode_ == Mode::Process) return process_.WaitForExit(timeoutMs);
    if (exitCode_) return exitCode_;
    if (exitFuture_.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) return std::nullopt;
    exitCode_ = exitFuture_.get();  // get() may be called once only
    return exitCode_;
  }

 private:
  // Ends the window whatever state a failed test left it in.
  void Stop() {
    if (mode_ == Mode::Process) {
      if (process_.handle() && !process_.WaitForExit(0)) {
        process_.Terminate(99);
        process_.WaitForExit(kWait);
      }
      return;
    }
    if (!thread_.joinable()) return;
    // WM_QUIT also ends an open message box's loop, which posts it again.
    while (!WaitExit(100)) PostThreadMessageA(threadId_, WM_QUIT, 99, 0);
    SetEvent(release_.get());
    thread_.join();
  }

  Mode mode_;
  uiauto::Process process_;
  std::thread thread_;
  struct EventCloser {
    void operator()(HANDLE h) const { CloseHandle(h); }
  };
  std::unique_ptr<void, EventCloser> release_{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  std::promise<DWORD> threadIdPromise_;
  DWORD threadId_ = 0;
  std::promise<DWORD> exit_;
  std::future<DWORD> exitFuture_;
  std::optional<DWORD> exitCode_;
};

class WindowTest : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    // The GBK texts below assume the setup program's code page.
    ASSERT_EQ(GetACP(), 936u);
    ASSERT_TRUE(target_.Start());
    auto top = uiauto::WaitForWindow(CaptionQuery(), kStartWait);
    ASSERT_TRUE(top.has_value()) << "the test window did not show";
    top_ = *top;
  }

  HWND Child(int id) const { return uiauto::FindChildById(top_, id); }
  std::string LogText() const { return uiauto::GetText(Child(testwin::kLog)); }
  bool WaitLog(const std::string& expected) const {
    return uiauto::WaitUntil([&] { return LogText() == expected; }, kWait);
  }

  Target target_{GetParam()};
  HWND top_ = nullptr;
};

inline std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
  return info.param == Mode::Thread ? "OwnThread" : "OwnProcess";
}

}  // namespace uiauto_test
