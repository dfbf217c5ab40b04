/*
 * Gives the tests text conversion, scratch folders, file access, tree snapshots and timed waits.
 * Paths are UTF-8 throughout and pass through Wide just before each W call, so names outside the
 * ANSI code page work. Failing to open, create or fully write a file throws, while a folder that
 * cannot be listed counts as empty and failed removals are ignored.
 */
#include "test_util.h"

#include <algorithm>
#include <stdexcept>

namespace testutil {

std::wstring Wide(const std::string& utf8) {
  // MultiByteToWideChar treats a length of zero as an error, so empty text leaves early.
  if (utf8.empty()) return {};
  std::wstring w(
      static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0)),
      L'\0');
  // The first call measured, this one fills. The explicit length means no terminator is counted or
  // stored.
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), static_cast<int>(w.size()));
  return w;
}

namespace {
std::string Narrow(const std::wstring& wide, UINT codePage) {
  if (wide.empty()) return {};
  const int n =
      WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), s.data(), n, nullptr, nullptr);
  return s;
}
}  // namespace

std::string Utf8(const std::wstring& wide) { return Narrow(wide, CP_UTF8); }

std::string Gbk(const std::string& utf8) {
  // Bytes that are not UTF-8 are taken as they are (a test's own GBK bytes).
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0) <= 0)
    return utf8;
  // Empty text has already left above, because the check returns 0 for it too.
  return Narrow(Wide(utf8), 936);
}

std::string FromGbk(const std::string& gbk) {
  if (gbk.empty()) return {};
  std::wstring w(static_cast<size_t>(MultiByteToWideChar(936, 0, gbk.data(), static_cast<int>(gbk.size()), nullptr, 0)),
                 L'\0');
  MultiByteToWideChar(936, 0, gbk.data(), static_cast<int>(gbk.size()), w.data(), static_cast<int>(w.size()));
  return Utf8(w);
}

TempDir::TempDir(const std::string& parent, const std::string& prefix) {
  std::string base = parent + "\\";
  if (parent.empty()) {
    wchar_t temp[MAX_PATH];
    // GetTempPathW returns the length without the terminator, and its path already ends in a
    // backslash.
    base = Utf8(std::wstring(temp, GetTempPathW(MAX_PATH, temp)));
  }
  static unsigned counter = 0;
  for (;;) {
    // The process id separates test processes running together, the counter the folders of one
    // process: process 42 makes "t42_1", then "t42_2".
    path_ = base + prefix + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++counter);
    if (CreateDirectoryW(Wide(path_).c_str(), nullptr)) break;
    // A name left over from an earlier process is passed over by the next count; any other error
    // would repeat forever, so it throws.
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot create " + path_);
  }
}

TempDir::~TempDir() { RemoveTree(path_); }

void RemoveTree(const std::string& path) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(Wide(path + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = Utf8(fd.cFileName);
      if (name == "." || name == "..") continue;
      std::string full = path + "\\" + name;
      // A read-only attribute would make the deletion fail.
      SetFileAttributesW(Wide(full).c_str(), FILE_ATTRIBUTE_NORMAL);
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(full);
      else DeleteFileW(Wide(full).c_str());
    } while (FindNextFileW(h, &fd));
    // Closed before the folder is removed, since an open search handle keeps the folder in use.
    FindClose(h);
  }
  RemoveDirectoryW(Wide(path).c_str());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + path);
  DWORD written = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
  // Checked after the close, so the throw leaves no handle open.
  if (written != bytes.size()) throw std::runtime_error("cannot write " + path);
}

std::string ReadFileBytes(const std::string& path) {
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  std::string out;
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof(buf), &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(h);
  return out;
}

void SleepPause(DWORD ms) { Sleep(ms); }

bool WaitUntil(const std::function<bool()>& pred, DWORD timeoutMs, const Pause& pause) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    // Looking before checking the time gives even a timeout of 0 one look, and gives the last
    // pause a look after it.
    if (pred()) return true;
    const ULONGLONG elapsed = GetTickCount64() - start;
    if (elapsed >= timeoutMs) return false;
    // The last pause is cut to the time left: a timeout of 120 pauses about 50, 50 and 20 ms.
    pause(static_cast<DWORD>(std::min<ULONGLONG>(kPollMs, timeoutMs - elapsed)));
  }
}

bool HoldsFor(int polls, DWORD intervalMs, const std::function<bool()>& pred, const Pause& pause) {
  // This look comes on top of the counted ones: polls = 3 means up to four looks over at least
  // three intervals.
  if (!pred()) return false;
  for (int i = 0; i < polls; ++i) {
    // A pause may end early (a message to serve): each look waits out its interval.
    const ULONGLONG due = GetTickCount64() + intervalMs;
    for (ULONGLONG now = GetTickCount64(); now < due; now = GetTickCount64()) pause(static_cast<DWORD>(due - now));
    if (!pred()) return false;
  }
  return true;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(Wide(dir + "\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    std::string n = Utf8(fd.cFileName);
    if (n != "." && n != "..") names.push_back(n);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  // The order of a listing depends on the file system; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// Walks the tree depth first, adding to what state already holds, so several folders can share one
// state under different labels. With label "A", the file sub\x.txt gets the key "A\sub\x.txt"; dir
// itself gets no entry.
void AddTree(TreeState& state, const std::string& label, const std::string& dir, Links links) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(Wide(dir + "\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = Utf8(fd.cFileName);
    if (name == "." || name == "..") continue;
    const std::string path = dir + "\\" + name;
    std::string& entry = state[label + "\\" + name];
    // The archive bit is left out because the system sets it when a file is written, even with the
    // same bytes.
    entry = "attributes " + std::to_string(fd.dwFileAttributes & ~FILE_ATTRIBUTE_ARCHIVE);
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      AddTree(state, label + "\\" + name, path, links);
    } else if (links == Links::kPresence && name.size() > 4 && name.substr(name.size() - 4) == ".lnk") {
      entry += ", a link";
    } else {
      const std::string bytes = ReadFileBytes(path);
      entry +=
          ", " + std::to_string(bytes.size()) + " bytes, digest " + std::to_string(std::hash<std::string>{}(bytes));
    }
  } while (FindNextFileW(h, &fd));
  FindClose(h);
}

}  // namespace testutil
