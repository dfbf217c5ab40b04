// A worker thread with a synchronous hand-off to the user-interface thread
// and a hold gate.
//
// How it works
// ------------
// * The thread that constructs a Thread is its user-interface thread. The
//   constructor creates the operating-system thread suspended and, on the
//   user-interface thread, a hidden message-only window. Start() lets the
//   thread run Execute() once.
// * The worker never touches a control. Every label text, progress range or
//   position, and every operation that belongs to the user-interface thread,
//   goes through Synchronize(fn): the worker posts a request to the hidden
//   window and blocks until the user-interface thread has run fn. A posted
//   message is dispatched by every message loop of that thread: the
//   application's loop, the modal loops of our forms (which use the same
//   HandleMessage), and the private loops of MessageBoxA and other system
//   dialogs. So a hand-off is served while a question is open.
// * An exception thrown by fn is caught on the user-interface thread (none
//   crosses the window procedure) and thrown again in the worker, out of
//   Synchronize. Called on the user-interface thread, Synchronize just runs fn.
// * Hold() and Release() are called by the window on the user-interface
//   thread; PassGate() is called by the worker and blocks while the thread
//   is held. The worker passes the gate only where it holds nothing that the
//   user-interface thread needs (no lock, no file the window reads), so a
//   held worker never stops the window from asking its question.
// * An exception that escapes Execute() ends the thread quietly: it is kept
//   and FatalError() returns it; nothing is shown. Finished() turns true when
//   Execute() has returned or thrown.
// * Destruction (or WaitFor() from a subclass destructor) waits for the
//   thread. It never deadlocks on a worker that waits for this very thread:
//   the destructor marks the thread terminated, opens the gate, and answers
//   hand-offs still pending with ThreadTerminated instead of running them; a
//   terminated worker's next PassGate() or Synchronize() throws the same, so
//   its body ends without doing more. A thread destroyed before Start() never
//   runs Execute().
// * Stop() asks a worker to end early but in good order: its next
//   PassGate() throws ThreadStopped (also when it is held: Stop opens the
//   gate), while its hand-offs still run, so the worker can undo what it
//   did and say so before it ends.
// * Subclasses with members of their own call WaitFor() first thing in their
//   destructor, so that Execute() never runs on a half-destroyed object.
#pragma once
#include "win/handles.h"

#include <windows.h>

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace win {

// Raised in a worker whose Thread object is being destroyed.
class ThreadTerminated : public std::runtime_error {
 public:
  ThreadTerminated() : std::runtime_error("the worker thread is being destroyed") {}
};

// Raised at a worker's gate after Stop().
class ThreadStopped : public std::runtime_error {
 public:
  ThreadStopped() : std::runtime_error("the worker was asked to stop") {}
};

class Thread {
 public:
  // Created suspended, on the user-interface thread. Raises win::Error when
  // the system cannot create the thread or the hidden window.
  Thread();
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  void Start();

  // User-interface thread.
  void Hold();
  void Release();
  // Any thread; costs no system call, so a worker may ask before each gate.
  bool Held() const;
  // User-interface thread: see Stop() above.
  void Stop();

  // Worker thread: blocks while held.
  void PassGate();
  // Worker thread: runs fn on the user-interface thread and waits for it.
  void Synchronize(const std::function<void()>& fn);

  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  // What ended Execute() with an exception; null after a normal end.
  std::exception_ptr FatalError() const;
  DWORD ThreadId() const { return threadId_; }

 protected:
  virtual void Execute() = 0;
  // Waits for the thread's end (terminating it as described above when
  // called by a destructor). Safe to call more than once.
  void WaitFor();

 private:
  struct Request;
  static unsigned __stdcall ThreadProc(void* self);
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void Serve(Request& request);
  bool ServePending();  // true when it put back a WM_QUIT

  win::UniqueKernelHandle thread_;
  win::UniqueKernelHandle gateOpen_;  // manual-reset: signalled while not held
  win::UniqueKernelHandle served_;    // auto-reset: the worker's request has run
  HWND window_ = nullptr;
  DWORD uiThreadId_ = 0;
  DWORD threadId_ = 0;
  bool started_ = false;
  std::atomic<bool> held_{false};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> finished_{false};
  std::exception_ptr fatal_;
  mutable std::mutex mutex_;  // guards terminated_ against a request being posted
};

}  // namespace win
