// Virus scanners and search indexers open a freshly written file for a
// moment; meanwhile a rename, hard link, copy, delete or open for writing of
// it fails with ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION or
// ERROR_LOCK_VIOLATION. The file functions of win/ (files.h, profile.h,
// replacing_file.h) run such an operation through RetryWhileBusy, which
// tries it again with growing pauses for about kBusyRetryMs in all. Any other
// error is final at once, and so is an access denied that the attributes of
// the operation's target explain (read-only, hidden, system, a folder):
// no scanner goes away from those.
#pragma once
#include <windows.h>

#include <string>

namespace win {

inline constexpr DWORD kBusyRetryMs = 5000;

// ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION.
bool IsBusyError(DWORD code);

// One retry, told before its pause.
struct BusyRetry {
  const char* operation;  // "delete", "copy", "rename", "link", "open for writing", "write"
  const std::string& path;
  DWORD error;
  int attempt;  // 1 for the first retry
  DWORD pauseMs;
};
// Told of every retry (the run's log listens), on the thread that retries.
// Process-wide; null: nobody is told. GetLastError() is kept across it.
using BusyRetryHook = void (*)(const BusyRetry&);
void SetBusyRetryHook(BusyRetryHook hook);

// For tests, where nothing scans: asked before each attempt of every
// operation, and before each flush of an AppendFile ("flush", not retried);
// a non-zero result fails that attempt with this error without calling the
// system. Process-wide; null (the default): no fault.
using FileFaultHook = DWORD (*)(const char* operation, const std::string& path);
void SetFileFaultHook(FileFaultHook hook);

// Test seam, for tests that hold a file through a whole run: busy
// operations are tried for ms in place of kBusyRetryMs (0: kBusyRetryMs).
// Process-wide.
void SetBusyRetryMsForTests(DWORD ms);

// Runs op (a call that returns false with GetLastError() telling why) until
// it succeeds, fails otherwise than busy, or the time is up. path names the
// operation's file in the log; target (may be empty) is the path whose
// attributes may explain an access denied: the file deleted, the target of
// a rename or copy.
// Returns op's last outcome, GetLastError() its last error.
template <typename Op>
bool RetryWhileBusy(const char* operation, const std::string& path, const std::string& target, Op op);

namespace retry_detail {
// The fault hook's error for this attempt, or 0.
DWORD InjectedFault(const char* operation, const std::string& path);
// Whether a failed attempt with GetLastError() == code is tried again after
// waited ms of pauses; if so, tells the hook, pauses, and adds the pause.
bool PauseBeforeRetry(const char* operation, const std::string& path, const std::string& target, DWORD code,
                      int attempt, DWORD& waited);
}  // namespace retry_detail

template <typename Op>
bool RetryWhileBusy(const char* operation, const std::string& path, const std::string& target, Op op) {
  DWORD waited = 0;
  for (int attempt = 1;; ++attempt) {
    if (const DWORD fault = retry_detail::InjectedFault(operation, path)) {
      SetLastError(fault);
    } else if (op()) {
      return true;
    }
    const DWORD code = GetLastError();
    if (!retry_detail::PauseBeforeRetry(operation, path, target, code, attempt, waited)) {
      SetLastError(code);
      return false;
    }
  }
}

}  // namespace win
