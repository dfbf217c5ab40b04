#include "setupwork/RunLog.h"
#include "win/handles.h"

#include <cstdio>
#include <mutex>

namespace setupwork {

namespace runlog_detail {
std::atomic<bool> on{false};
}

namespace {

// The product's texts are GBK whatever the system's ANSI code page is.
constexpr UINT kTextCodePage = 936;

std::mutex& LogMutex() {
  static std::mutex m;
  return m;
}
win::UniqueFile& LogFile() {
  static win::UniqueFile file;
  return file;
}

std::string ToUtf8(const std::string& gbk) {
  if (gbk.empty()) return {};
  const int wn = MultiByteToWideChar(kTextCodePage, 0, gbk.data(), static_cast<int>(gbk.size()), nullptr, 0);
  if (wn <= 0) return gbk;
  std::wstring wide(static_cast<size_t>(wn), L'\0');
  MultiByteToWideChar(kTextCodePage, 0, gbk.data(), static_cast<int>(gbk.size()), wide.data(), wn);
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wn, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wn, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

bool OpenRunLog(const std::string& path, DWORD& error) {
  std::lock_guard<std::mutex> lock(LogMutex());
  // The path is GBK like every text of the program.
  const int wn = MultiByteToWideChar(kTextCodePage, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(wn > 0 ? static_cast<size_t>(wn) : 1, L'\0');
  if (wn > 0) MultiByteToWideChar(kTextCodePage, 0, path.c_str(), -1, wide.data(), wn);
  // Appending keeps the logs of earlier runs; others may read it meanwhile.
  win::UniqueFile file(CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    error = GetLastError();
    return false;
  }
  LogFile() = std::move(file);
  runlog_detail::on.store(true);
  return true;
}

void CloseRunLog() {
  std::lock_guard<std::mutex> lock(LogMutex());
  runlog_detail::on.store(false);
  LogFile().reset();
}

void Log(const std::string& text) {
  if (!LogOn()) return;
  SYSTEMTIME t;
  GetLocalTime(&t);
  char stamp[32];
  std::snprintf(stamp, sizeof(stamp), "%04u-%02u-%02u %02u:%02u:%02u.%03u ", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, t.wMilliseconds);
  std::string line = stamp + ToUtf8(text) + "\r\n";
  std::lock_guard<std::mutex> lock(LogMutex());
  if (!LogFile()) return;
  DWORD written = 0;
  if (!WriteFile(LogFile().get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
      written != line.size()) {
    // A log that cannot be written never stops the run: it ends here.
    runlog_detail::on.store(false);
    LogFile().reset();
  }
}

void LogError(const std::string& what, const std::string& where, DWORD code) {
  if (!LogOn()) return;
  std::string line = "error: " + what;
  if (!where.empty()) line += " [" + where + "]";
  line += " (code " + std::to_string(code);
  if (std::string text = SystemErrorText(code); !text.empty()) line += ": " + text;
  Log(line + ")");
}

std::string SystemErrorText(DWORD code) {
  char buf[512] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                           sizeof(buf), nullptr);
  std::string s(buf, n);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string LocalTimeStamp() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%04u%02u%02u-%02u%02u%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  return buf;
}

}  // namespace setupwork
