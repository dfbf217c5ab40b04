#include "setupwork/RunLog.h"
#include "win/error.h"
#include "win/handles.h"
#include "win/retry.h"
#include "win/system.h"

#include <cstdio>
#include <mutex>

namespace setupwork {

namespace runlog_detail {
std::atomic<bool> on{false};
}

namespace {

std::mutex& LogMutex() {
  static std::mutex m;
  return m;
}
win::UniqueFile& LogFile() {
  static win::UniqueFile file;
  return file;
}

// A file that a scanner or indexer holds for a moment is tried again (win/retry.h);
// the log shows each wait.
void LogBusyRetry(const win::BusyRetry& r) {
  Log(std::string("retry: ") + r.operation + " " + r.path + " (code " + std::to_string(r.error) + "), attempt " +
      std::to_string(r.attempt) + ", waiting " + std::to_string(r.pauseMs) + " ms");
}

}  // namespace

bool OpenRunLog(const std::string& path, DWORD& error) {
  std::lock_guard<std::mutex> lock(LogMutex());
  // Appending keeps the logs of earlier runs; others may read it meanwhile.
  win::UniqueFile file = win::OpenSharedAppend(path);
  if (!file) {
    error = GetLastError();
    return false;
  }
  LogFile() = std::move(file);
  runlog_detail::on.store(true);
  win::SetBusyRetryHook(LogBusyRetry);
  return true;
}

void CloseRunLog() {
  std::lock_guard<std::mutex> lock(LogMutex());
  runlog_detail::on.store(false);
  LogFile().reset();
}

void Log(const std::string& text) {
  if (!LogOn()) return;
  const SYSTEMTIME t = win::LocalTime();
  char stamp[32];
  std::snprintf(stamp, sizeof(stamp), "%04u-%02u-%02u %02u:%02u:%02u.%03u ", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, t.wMilliseconds);
  std::string line = stamp + text + "\r\n";  // the program's text is UTF-8
  std::lock_guard<std::mutex> lock(LogMutex());
  if (!LogFile()) return;
  if (!win::WriteAll(LogFile().get(), line)) {
    // A log that cannot be written never stops the run: it ends here.
    runlog_detail::on.store(false);
    LogFile().reset();
  }
}

void LogError(const std::string& what, const std::string& where, DWORD code) {
  if (!LogOn()) return;
  std::string line = "error: " + what;
  if (!where.empty()) line += " [" + where + "]";
  line += " (code " + win::ErrorCodeNumber(code);
  if (std::string text = SystemErrorText(code); !text.empty()) line += ": " + text;
  Log(line + ")");
}

std::string SystemErrorText(DWORD code) {
  // An HRESULT that carries a Win32 code has that code's text.
  if ((code & 0x80000000u) && HRESULT_FACILITY(code) == FACILITY_WIN32) code = HRESULT_CODE(code);
  return win::SystemErrorText(code);
}

std::string LocalTimeStamp() {
  const SYSTEMTIME t = win::LocalTime();
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%04u%02u%02u-%02u%02u%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  return buf;
}

}  // namespace setupwork
