#include "win/thread.h"
#include "win/error.h"

#include <process.h>

namespace win {

namespace {

constexpr UINT kSyncMessage = WM_APP + 0x51;
constexpr wchar_t kSyncClass[] = L"SetupThreadSync";

void RegisterSyncClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;  // each window gets the thread's procedure below
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kSyncClass;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  if (!registered) win::ThrowLastError("cannot register the hand-off window class");
}

}  // namespace

struct Thread::Request {
  const std::function<void()>* fn;
  std::exception_ptr error;
};

Thread::Thread() : uiThreadId_(GetCurrentThreadId()) {
  gateOpen_.reset(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  served_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!gateOpen_ || !served_) win::ThrowLastError("cannot create the worker's events");

  RegisterSyncClass();
  window_ =
      CreateWindowExW(0, kSyncClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window_) win::ThrowLastError("cannot create the hand-off window");
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Thread::WindowProc));

  unsigned id = 0;
  auto h = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &Thread::ThreadProc, this, CREATE_SUSPENDED, &id));
  if (!h) {
    DWORD err = GetLastError();
    DestroyWindow(window_);
    throw win::Error("cannot create the worker thread", err);
  }
  thread_.reset(h);
  threadId_ = id;
}

Thread::~Thread() {
  WaitFor();
  if (window_) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
}

void Thread::Start() {
  if (started_ || !thread_) return;
  started_ = true;
  ResumeThread(thread_.get());
}

// The flag is the gate's fast path: passing an open gate costs no wait
// (a wait is a trip to the Wine server); the event blocks while it is held.
void Thread::Hold() {
  ResetEvent(gateOpen_.get());
  held_.store(true);
}
void Thread::Release() {
  held_.store(false);
  SetEvent(gateOpen_.get());
}
bool Thread::Held() const { return held_.load(); }
void Thread::Stop() {
  stopped_.store(true);
  Release();
}

void Thread::PassGate() {
  if (held_.load()) WaitForSingleObject(gateOpen_.get(), INFINITE);
  if (terminated_.load()) throw ThreadTerminated();
  if (stopped_.load()) throw ThreadStopped();
}

void Thread::Synchronize(const std::function<void()>& fn) {
  if (GetCurrentThreadId() == uiThreadId_) {
    fn();
    return;
  }
  Request request{&fn, nullptr};
  {
    // Under the lock, so that a destructor that has begun draining never
    // misses a request posted after its last look at the queue.
    std::lock_guard<std::mutex> lock(mutex_);
    if (terminated_.load()) throw ThreadTerminated();
    if (!PostMessageW(window_, kSyncMessage, 0, reinterpret_cast<LPARAM>(&request)))
      win::ThrowLastError("cannot post a hand-off to the user-interface thread");
  }
  WaitForSingleObject(served_.get(), INFINITE);
  if (request.error) std::rethrow_exception(request.error);
}

std::exception_ptr Thread::FatalError() const { return Finished() ? fatal_ : nullptr; }

void Thread::Serve(Request& request) {
  if (terminated_.load()) {
    request.error = std::make_exception_ptr(ThreadTerminated());
  } else {
    try {
      (*request.fn)();
    } catch (...) {
      request.error = std::current_exception();
    }
  }
  SetEvent(served_.get());
}

bool Thread::ServePending() {
  // The filter does not hold back WM_QUIT, which comes only once nothing
  // else is queued: it is put back for the application's loop.
  MSG m;
  while (PeekMessageW(&m, window_, kSyncMessage, kSyncMessage, PM_REMOVE)) {
    if (m.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(m.wParam));
      return true;
    }
    Serve(*reinterpret_cast<Request*>(m.lParam));
  }
  return false;
}

void Thread::WaitFor() {
  if (!thread_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    terminated_.store(true);
  }
  SetEvent(gateOpen_.get());
  if (!started_) {
    // ThreadProc sees the termination and skips Execute.
    started_ = true;
    ResumeThread(thread_.get());
  }
  HANDLE h = thread_.get();
  if (GetCurrentThreadId() == uiThreadId_) {
    // A worker blocked in a hand-off waits for this thread: answer it here.
    // The timeout covers a request that arrived while the queue was already
    // marked as looked at.
    bool quitQueued = false;
    for (;;) {
      quitQueued = ServePending() || quitQueued;
      // With a quit queued the message wait would return at once, again and
      // again: then the short timeout alone paces the loop.
      DWORD r = quitQueued ? WaitForSingleObject(h, 20) : MsgWaitForMultipleObjects(1, &h, FALSE, 20, QS_POSTMESSAGE);
      if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) break;
    }
    ServePending();
  } else {
    WaitForSingleObject(h, INFINITE);
  }
  thread_.reset();
}

unsigned __stdcall Thread::ThreadProc(void* self) {
  auto* t = static_cast<Thread*>(self);
  if (!t->terminated_.load()) {
    try {
      t->Execute();
    } catch (...) {
      t->fatal_ = std::current_exception();
    }
  }
  t->finished_.store(true, std::memory_order_release);
  return 0;
}

LRESULT CALLBACK Thread::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kSyncMessage) {
    if (auto* t = reinterpret_cast<Thread*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
      t->Serve(*reinterpret_cast<Request*>(lp));
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace win
