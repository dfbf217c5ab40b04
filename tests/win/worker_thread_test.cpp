// win::Thread: the hand-off to the user-interface thread (served by every
// message loop of that thread, errors carried back to the worker), the hold
// gate, and destruction that never deadlocks on a waiting worker.
#include "ui/app.h"
#include "ui/form.h"
#include "win/thread.h"
#include "worker_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using testutil::HoldsFor;
using testutil::WaitUntil;
using workertest::ServeMessages;

// The worker has posted a hand-off to this thread, which has not served it.
bool HandOffQueued() { return HIWORD(GetQueueStatus(QS_POSTMESSAGE)) & QS_POSTMESSAGE; }

// A worker whose body is given by the test.
class Worker : public win::Thread {
 public:
  explicit Worker(std::function<void(Worker&)> body) : body_(std::move(body)) {}
  ~Worker() override { WaitFor(); }

 protected:
  void Execute() override { body_(*this); }

 private:
  std::function<void(Worker&)> body_;
};

// Ends the process if a test hangs, so that a deadlock shows as a failure
// with its name rather than as a time-out of the whole program.
class Watchdog {
 public:
  explicit Watchdog(DWORD ms)
      : stop_(CreateEventA(nullptr, TRUE, FALSE, nullptr)), thread_([this, ms] {
          if (WaitForSingleObject(stop_, ms) == WAIT_TIMEOUT) {
            fprintf(stderr, "watchdog: the test hung\n");
            fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);
          }
        }) {}
  ~Watchdog() {
    SetEvent(stop_);
    thread_.join();
    CloseHandle(stop_);
  }

 private:
  HANDLE stop_;
  std::thread thread_;
};

TEST(ThreadHandOff, RunsOnTheUserInterfaceThreadAndWaits) {
  const DWORD ui = GetCurrentThreadId();
  std::vector<int> order;  // touched by both threads, ordered by the hand-off
  std::atomic<bool> wentOn{false};
  bool waited = false;
  DWORD ranOn = 0;
  Worker w([&](Worker& self) {
    order.push_back(1);
    self.Synchronize([&] {
      ranOn = GetCurrentThreadId();
      waited = HoldsFor(5, 20, [&] { return !wentOn.load(); });
      order.push_back(2);
    });
    wentOn = true;
    order.push_back(3);
  });
  ASSERT_TRUE(workertest::RunToEnd(w));
  EXPECT_EQ(ranOn, ui);
  EXPECT_TRUE(waited) << "the worker went on while its hand-off ran";
  EXPECT_NE(w.ThreadId(), ui);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(workertest::FatalText(w), "");
}

TEST(ThreadHandOff, OnTheUserInterfaceThreadItRunsInline) {
  Worker w([](Worker&) {});
  int runs = 0;
  w.Synchronize([&] { ++runs; });
  EXPECT_EQ(runs, 1);
  EXPECT_THROW(w.Synchronize([] { throw std::logic_error("inline"); }), std::logic_error);
}

TEST(ThreadHandOff, AnErrorRaisedThereIsRaisedAgainInTheWorker) {
  std::string caught;
  DWORD thrownOn = 0, caughtOn = 0;
  bool afterwardsUsable = false;
  Worker w([&](Worker& self) {
    try {
      self.Synchronize([&] {
        thrownOn = GetCurrentThreadId();
        throw std::invalid_argument("raised on the user-interface thread");
      });
    } catch (const std::invalid_argument& e) {
      caught = e.what();
      caughtOn = GetCurrentThreadId();
    }
    // One failed hand-off leaves the channel usable.
    self.Synchronize([&] { afterwardsUsable = true; });
  });
  ASSERT_TRUE(workertest::RunToEnd(w));
  EXPECT_EQ(caught, "raised on the user-interface thread");
  EXPECT_EQ(thrownOn, GetCurrentThreadId());
  EXPECT_EQ(caughtOn, w.ThreadId());
  EXPECT_TRUE(afterwardsUsable);
}

TEST(ThreadHandOff, AnErrorLeavingTheBodyIsKeptNotShown) {
  Worker w([](Worker& self) { self.Synchronize([] { throw std::runtime_error("from the hand-off"); }); });
  EXPECT_FALSE(w.Finished());
  EXPECT_EQ(w.FatalError(), nullptr);
  ASSERT_TRUE(workertest::RunToEnd(w));
  EXPECT_EQ(workertest::FatalText(w), "from the hand-off");
  // No window of this thread was opened for it.
  EXPECT_EQ(FindWindowA("#32770", nullptr), nullptr);
}

// The box's own loop dispatches the posted hand-off: the worker waits until
// the box is on screen, and the hand-off itself closes it.
TEST(ThreadHandOff, IsServedWhileAMessageBoxIsOpen) {
  Watchdog dog(60000);
  const char* caption = "hand-off test box";
  std::atomic<bool> boxSeen{false};
  bool ranWhileOpen = false;
  DWORD ranOn = 0;
  Worker w([&](Worker& self) {
    HWND box = nullptr;
    WaitUntil([&] { return (box = FindWindowA("#32770", caption)) != nullptr; }, 20000);
    boxSeen = box != nullptr;
    self.Synchronize([&] {
      ranOn = GetCurrentThreadId();
      HWND open = FindWindowA("#32770", caption);
      ranWhileOpen = open && IsWindowVisible(open);
      if (open) PostMessageA(open, WM_COMMAND, IDOK, 0);
    });
  });
  w.Start();
  // If the box's loop did not serve the hand-off, nothing would close it:
  // a helper closes it after a while, and the checks below fail.
  std::atomic<bool> answered{false};
  std::thread closer([&] {
    WaitUntil([&] { return answered.load(); }, 30000);
    if (HWND box = FindWindowA("#32770", caption)) PostMessageA(box, WM_COMMAND, IDOK, 0);
  });
  int answer = MessageBoxA(nullptr, "the worker hands an operation over while this box is open", caption, MB_OK);
  answered = true;
  closer.join();
  EXPECT_EQ(answer, IDOK);
  EXPECT_TRUE(boxSeen);
  EXPECT_TRUE(ranWhileOpen);
  EXPECT_EQ(ranOn, GetCurrentThreadId());
  EXPECT_TRUE(WaitUntil([&] { return w.Finished(); }, 20000, ServeMessages));
}

// Our own modal loop: the hand-off is served while a form is shown
// modally, and closes it.
TEST(ThreadHandOff, IsServedWhileAFormIsShownModally) {
  Watchdog dog(60000);
  class Dialog : public ui::Form {
   public:
    void Create() {
      ui::Form::Create({.className = "HandOffTestForm",
                        .caption = "modal",
                        .style = WS_POPUP | WS_CAPTION,
                        .width = 200,
                        .height = 100},
                       {});
    }
  } dialog;
  dialog.Create();
  bool ranWhileModal = false;
  Worker w([&](Worker& self) {
    self.Synchronize([&] {
      ranWhileModal = dialog.IsModal() && dialog.Visible();
      dialog.Close();
    });
  });
  w.Start();
  // A modal run that the hand-off never ends would hang: the watchdog ends it.
  EXPECT_EQ(dialog.ShowModal(), ui::ModalResult::Cancel);
  EXPECT_TRUE(ranWhileModal);
  EXPECT_TRUE(WaitUntil([&] { return w.Finished(); }, 20000, ServeMessages));
}

TEST(ThreadGate, HoldsTheWorkerAtTheGateUntilReleased) {
  std::atomic<int> passed{0};
  Worker w([&](Worker& self) {
    for (int i = 0; i < 3; ++i) {
      self.PassGate();
      ++passed;
    }
  });
  w.Hold();
  EXPECT_TRUE(w.Held());
  w.Start();
  EXPECT_TRUE(HoldsFor(6, 50, [&] { return passed.load() == 0 && !w.Finished(); })) << passed.load();
  w.Release();
  EXPECT_FALSE(w.Held());
  ASSERT_TRUE(workertest::RunToEnd(w));
  EXPECT_EQ(passed.load(), 3);
}

TEST(ThreadGate, HandOffsAreServedWhileTheWorkerIsHeld) {
  // The window holds the worker and then asks its question; a hand-off the
  // worker makes before its next gate must still be served.
  std::atomic<int> stage{0};
  Worker w([&](Worker& self) {
    self.Synchronize([&] {
      self.Hold();
      stage = 1;
    });
    self.Synchronize([&] { stage = 2; });
    self.PassGate();
    stage = 3;
  });
  w.Start();
  ASSERT_TRUE(WaitUntil([&] { return stage.load() == 2; }, 20000, ServeMessages));
  EXPECT_TRUE(HoldsFor(
      6, 50, [&] { return stage.load() == 2; }, ServeMessages))
      << stage.load();
  w.Release();
  ASSERT_TRUE(WaitUntil([&] { return w.Finished(); }, 20000, ServeMessages));
  EXPECT_EQ(stage.load(), 3);
}

// Destroying the object on the user-interface thread while the worker is
// stuck on it: held at the gate, or waiting for a hand-off that nobody
// serves. The destructor must return, and the worker must do no more.
TEST(ThreadDestruction, NeverDeadlocksOnAWaitingWorker) {
  Watchdog dog(60000);
  struct Case {
    const char* name;
    bool hold;
  };
  for (const Case c : {Case{"held at the gate", true}, Case{"waiting for a hand-off", false}}) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> waiting{false};
    std::atomic<bool> ranAfter{false};
    bool handOffRan = false;
    std::string ended;
    {
      auto* w = new Worker([&](Worker& self) {
        try {
          waiting = true;
          if (c.hold) self.PassGate();
          else self.Synchronize([&] { handOffRan = true; });
          ranAfter = true;
        } catch (const win::ThreadTerminated& e) {
          ended = e.what();
          throw;
        }
      });
      if (c.hold) w->Hold();
      w->Start();
      ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }, 20000));
      // Blocked now, and no message is served here: its hand-off is
      // queued, or it stays at the gate.
      if (c.hold) ASSERT_TRUE(HoldsFor(5, 20, [&] { return !ranAfter.load(); }));
      else ASSERT_TRUE(WaitUntil(HandOffQueued, 20000));
      delete w;
    }
    EXPECT_FALSE(ranAfter);
    EXPECT_FALSE(handOffRan);
    EXPECT_FALSE(ended.empty());
  }
}

TEST(ThreadDestruction, AThreadNeverStartedNeverRuns) {
  bool ran = false;
  {
    Worker w([&](Worker&) { ran = true; });
  }
  EXPECT_FALSE(ran);
}

TEST(ThreadDestruction, AfterTheLoopWasToldToEnd) {
  // The application's end request (WM_QUIT) does not stop the destructor
  // from settling a worker that is waiting for a hand-off.
  Watchdog dog(60000);
  bool terminated = false;
  {
    Worker w([&](Worker& self) {
      try {
        self.Synchronize([] {});
      } catch (const win::ThreadTerminated&) {
        terminated = true;
      }
    });
    w.Start();
    ASSERT_TRUE(WaitUntil(HandOffQueued, 20000));
    ui::Application::Get().Terminate();
  }
  EXPECT_TRUE(terminated);
  // The end request is still there for the application's loop.
  MSG m;
  EXPECT_TRUE(PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

}  // namespace
