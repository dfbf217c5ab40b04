#include "setupwork/RunLog.h"
#include "win/error.h"
#include "win/files.h"
#include "win/handles.h"
#include "win/process.h"
#include "win/retry.h"
#include "win/text.h"

#include <cstdio>
#include <mutex>
#include <optional>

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

namespace {
void UseLog(win::UniqueFile file) {
  LogFile() = std::move(file);
  runlog_detail::on.store(true);
  win::SetBusyRetryHook(LogBusyRetry);
}
}  // namespace

bool OpenRunLog(const std::string& path, DWORD& error, std::string* refused) {
  std::lock_guard<std::mutex> lock(LogMutex());
  // Appending keeps the logs of earlier runs; others may read it meanwhile.
  win::UniqueFile file = win::OpenSharedAppend(path);
  if (!file) {
    error = GetLastError();
    return false;
  }
  const std::optional<BY_HANDLE_FILE_INFORMATION> info = win::HandleInformation(file.get());
  if (!info) {
    error = GetLastError();
    return false;
  }
  std::string why;
  if (info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) why = "日志文件是一个链接，不能使用：" + path;
  else if (info->nNumberOfLinks > 1) why = "日志文件有不止一个名称（硬链接），不能使用：" + path;
  if (!why.empty()) {
    error = 0;
    if (refused) *refused = why;
    return false;
  }
  UseLog(std::move(file));
  return true;
}

std::string OpenNewRunLog(const std::string& dir, DWORD& error) {
  std::lock_guard<std::mutex> lock(LogMutex());
  const std::string stem = dir + "Setup-" + LocalTimeStamp();
  // Names of the coming seconds may be taken already, by another run or by
  // someone who made them first: the next number is tried.
  for (int n = 1; n <= 1000; ++n) {
    std::string path = stem;
    if (n > 1) path.append(1, '-').append(std::to_string(n));
    path += ".log";
    win::UniqueFile file = win::OpenSharedAppend(path, true);
    if (file) {
      UseLog(std::move(file));
      return path;
    }
    error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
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
