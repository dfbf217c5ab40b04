#include "win/retry.h"
#include "win/text.h"

#include <algorithm>
#include <atomic>

namespace win {

namespace {
std::atomic<BusyRetryHook> retryHook{nullptr};
std::atomic<FileFaultHook> faultHook{nullptr};
std::atomic<DWORD> retryMs{kBusyRetryMs};

// The first pause, doubled after each until kMaxPauseMs.
constexpr DWORD kFirstPauseMs = 50;
constexpr DWORD kMaxPauseMs = 1000;

// An access denied that these attributes explain lasts.
bool ExplainsAccessDenied(const std::string& path) {
  if (path.empty()) return false;
  const DWORD a = GetFileAttributesW(ToWide(path).c_str());
  // Attributes that cannot be read explain nothing, so the retries go on.
  return a != INVALID_FILE_ATTRIBUTES &&
         (a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY));
}
}  // namespace

bool IsBusyError(DWORD code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

void SetBusyRetryHook(BusyRetryHook hook) { retryHook.store(hook); }
void SetFileFaultHook(FileFaultHook hook) { faultHook.store(hook); }
void SetBusyRetryMsForTests(DWORD ms) { retryMs.store(ms ? ms : kBusyRetryMs); }

namespace retry_detail {

DWORD InjectedFault(const char* operation, const std::string& path) {
  const FileFaultHook hook = faultHook.load();
  return hook ? hook(operation, path) : 0;
}

bool PauseBeforeRetry(const char* operation, const std::string& path, const std::string& target, DWORD code,
                      int attempt, DWORD& waited) {
  const DWORD budget = retryMs.load();
  if (!IsBusyError(code) || waited >= budget) return false;
  if (code == ERROR_ACCESS_DENIED && ExplainsAccessDenied(target)) return false;
  DWORD pause = kFirstPauseMs;
  for (int k = 1; k < attempt && pause < kMaxPauseMs; ++k) pause *= 2;
  pause = std::min({pause, kMaxPauseMs, budget - waited});
  if (const BusyRetryHook hook = retryHook.load()) hook({operation, path, code, attempt, pause});
  Sleep(pause);
  waited += pause;
  return true;
}

}  // namespace retry_detail

}  // namespace win
