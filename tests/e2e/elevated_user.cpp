// The other account of the elevated-run tests: what a user without rights
// on the machine can do to a run of Setup.exe, done from a process of its
// own that keeps what it holds until it is ended. READY is made once the
// user's work is in place.
//
//   elevated_user READY hold FILE...          each file (made empty when missing) held open without
//                                             delete sharing
//   elevated_user READY link TARGET LINK      LINK made a second name (hard link) of TARGET
//   elevated_user READY hold-numbered DIR PREFIX SUFFIX FROM TO STEP
//                                             the same for DIR\PREFIX<n>SUFFIX, n = FROM, FROM+STEP, ... TO
//   elevated_user READY rewrite DIR PATTERN CONTENT COUNT
//                                             every file matching PATTERN that appears in DIR gets CONTENT's
//                                             bytes, again whenever it changes; COUNT says how many were found
//   elevated_user READY mutex NAME user|default
//                                             a mutex of that name, owned by the user (or with the system's
//                                             default security)
//   elevated_user READY log-links TARGET DIR SECONDS
//                                             DIR\Setup-YYYYMMDD-HHMMSS.log of each of the coming seconds (local
//                                             time) made a second name (hard link) of TARGET
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

std::wstring Arg(int i) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring a = i < argc ? argv[i] : L"";
  LocalFree(argv);
  return a;
}

std::vector<HANDLE> held;

bool Hold(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  held.push_back(h);
  return true;
}

std::string ReadAll(const std::wstring& path) {
  std::string data;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return data;
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof(buf), &n, nullptr) && n) data.append(buf, n);
  CloseHandle(h);
  return data;
}

bool WriteAll(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && SetEndOfFile(h);
  CloseHandle(h);
  return ok;
}

void WriteNew(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD n = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  CloseHandle(h);
}

void Ready(const std::wstring& ready) {
  HANDLE h = CreateFileW(ready.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "elevated_user: %s (error %lu)\n", what, GetLastError());
  ExitProcess(2);
}

void Rewrite(const std::wstring& ready, const std::wstring& dir, const std::wstring& pattern,
             const std::wstring& contentFile, const std::wstring& countFile) {
  const std::string content = ReadAll(contentFile);
  std::map<std::wstring, bool> seen;
  bool announced = false;
  for (;;) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((dir + L"\\" + pattern).c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring path = dir + L"\\" + found.cFileName;
        if (!seen.count(found.cFileName)) {
          seen[found.cFileName] = true;
          WriteNew(countFile, std::to_string(seen.size()));
        }
        if (ReadAll(path) != content) WriteAll(path, content);
      } while (FindNextFileW(find, &found));
      FindClose(find);
    }
    if (!announced) {
      WriteNew(countFile, std::to_string(seen.size()));
      Ready(ready);
      announced = true;
    }
    Sleep(1);
  }
}

// Owned by the token's user, anyone may use it: what a user makes to block
// the program.
HANDLE UserMutex(const std::wstring& name) {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  BYTE buffer[512];
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size)) Fail("no token user");
  SECURITY_DESCRIPTOR sd;
  InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorOwner(&sd, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, FALSE);
  SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE);
  SECURITY_ATTRIBUTES sa{sizeof(sa), &sd, FALSE};
  return CreateMutexW(&sa, FALSE, name.c_str());
}

}  // namespace

int main() {
  const std::wstring ready = Arg(1), command = Arg(2);
  if (command == L"hold") {
    for (int i = 3; !Arg(i).empty(); ++i)
      if (!Hold(Arg(i))) Fail("cannot hold a file");
  } else if (command == L"link") {
    if (!CreateHardLinkW(Arg(4).c_str(), Arg(3).c_str(), nullptr)) Fail("cannot link");
  } else if (command == L"hold-numbered") {
    const std::wstring dir = Arg(3), prefix = Arg(4), suffix = Arg(5);
    const int from = _wtoi(Arg(6).c_str()), to = _wtoi(Arg(7).c_str()), step = _wtoi(Arg(8).c_str());
    for (int n = from; n <= to; n += step)
      if (!Hold(dir + L"\\" + prefix + std::to_wstring(n) + suffix)) Fail("cannot hold a file");
  } else if (command == L"rewrite") {
    Rewrite(ready, Arg(3), Arg(4), Arg(5), Arg(6));
  } else if (command == L"mutex") {
    HANDLE m = Arg(4) == L"user" ? UserMutex(Arg(3)) : CreateMutexW(nullptr, FALSE, Arg(3).c_str());
    if (!m) Fail("cannot make the mutex");
  } else if (command == L"log-links") {
    const std::wstring target = Arg(3), dir = Arg(4);
    const int seconds = _wtoi(Arg(5).c_str());
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
    for (int s = 0; s <= seconds; ++s) {
      ULARGE_INTEGER at{};
      at.QuadPart = t.QuadPart + static_cast<ULONGLONG>(s) * 10000000ULL;
      FILETIME utc{at.LowPart, at.HighPart}, local;
      SYSTEMTIME st;
      FileTimeToLocalFileTime(&utc, &local);
      FileTimeToSystemTime(&local, &st);
      wchar_t name[64];
      swprintf(name, 64, L"Setup-%04u%02u%02u-%02u%02u%02u.log", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
               st.wSecond);
      const std::wstring link = dir + L"\\" + name;
      if (GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES && !CreateHardLinkW(link.c_str(), target.c_str(), nullptr))
        Fail("cannot link a log name");
    }
  } else {
    Fail("unknown command");
  }
  Ready(ready);
  Sleep(INFINITE);
}
