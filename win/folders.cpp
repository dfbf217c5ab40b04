#include "win/folders.h"
#include "win/handles.h"
#include "win/text.h"

#include <shlobj.h>

#include <atomic>
#include <vector>

namespace win {

namespace {
// The system fills a 255-character buffer; a result that does not fit is
// reported by its needed size, and then counts as unreadable.
template <typename Fn>
std::string FixedBuffer(Fn fn) {
  wchar_t buf[256] = {};
  DWORD n = fn(buf, 255);
  if (n == 0 || n >= 255) return {};
  return ToUtf8(std::wstring(buf, n));
}
}  // namespace

std::string TempDir() {
  return FixedBuffer([](wchar_t* b, DWORD n) { return GetTempPathW(n, b); });
}
std::string WindowsDir() {
  return FixedBuffer([](wchar_t* b, UINT n) { return static_cast<DWORD>(GetWindowsDirectoryW(b, n)); });
}
std::string SystemDir() {
  return FixedBuffer([](wchar_t* b, UINT n) { return static_cast<DWORD>(GetSystemDirectoryW(b, n)); });
}

std::string KnownFolder(const GUID& id) {
  PWSTR path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::string out = SUCCEEDED(hr) && path ? ToUtf8(path) : std::string();
  CoTaskMemFree(path);  // also after a failure
  return out;
}

namespace {
// 0: ask the token; 1: not LocalSystem; 2: LocalSystem.
std::atomic<int> localSystemOverride{0};

bool TokenIsLocalSystem() {
  HANDLE raw = nullptr;
  // A token that cannot be opened or read counts as not LocalSystem.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  UniqueKernelHandle token(raw);
  DWORD size = 0;
  // This call has no buffer and is expected to fail; it only reports the size, as a SID varies in
  // length.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return false;
  std::vector<BYTE> buf(size);
  if (!GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size)) return false;
  return IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, WinLocalSystemSid) != FALSE;
}
}  // namespace

bool RunsAsLocalSystem() {
  const int o = localSystemOverride.load();
  if (o != 0) return o == 2;
  // The token is read once, on the first call without an override; clearing an override later
  // brings back this kept answer.
  static const bool system = TokenIsLocalSystem();
  return system;
}

void OverrideLocalSystem(std::optional<bool> answer) { localSystemOverride.store(answer ? (*answer ? 2 : 1) : 0); }

}  // namespace win
