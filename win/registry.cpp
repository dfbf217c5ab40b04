/*
 * Opens, reads, writes and deletes registry keys, with UTF-8 names and paths for callers and wide
 * text for the system. The RegKey methods for values work on the handle in key_, so a successful
 * Open or Create has to come first. The functions outside the class take a root and a path and
 * open a RegKey of their own, which the deleting ones close before they remove the key. Failures
 * come back as system error codes.
 */
#include "win/registry.h"
#include "win/text.h"

#include <vector>

namespace win {

namespace {
// A value's name for the W calls; the empty name is the key's default value.
struct ValueName {
  explicit ValueName(const std::string& name) : wide(ToWide(name)) {}
  // The pointer is into wide, so the ValueName must outlive the call that uses it.
  const wchar_t* get() const { return wide.empty() ? nullptr : wide.c_str(); }
  std::wstring wide;
};
}  // namespace

LONG RegKey::Open(HKEY root, const std::string& path, REGSAM access) {
  HKEY k = nullptr;
  LONG r = RegOpenKeyExW(root, ToWide(path).c_str(), 0, access, &k);
  // Only a success replaces the held key: after a failed Open an earlier key is still open.
  if (r == ERROR_SUCCESS) key_.reset(k);
  return r;
}

LONG RegKey::Create(HKEY root, const std::string& path, REGSAM access) {
  HKEY k = nullptr;
  LONG r =
      RegCreateKeyExW(root, ToWide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &k, nullptr);
  if (r == ERROR_SUCCESS) key_.reset(k);
  return r;
}

LONG RegKey::ReadString(const std::string& name, std::string& out) const {
  DWORD type = 0, size = 0;
  const ValueName n(name);
  LONG r = RegQueryValueExW(key_.get(), n.get(), nullptr, &type, nullptr, &size);
  if (r != ERROR_SUCCESS) return r;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
  // The size is in bytes. "abc" stored without a terminator is 6 bytes, so the buffer gets 3 + 2
  // zeroed characters and the text ends in a zero either way.
  std::vector<wchar_t> buf(size / sizeof(wchar_t) + 2, L'\0');
  r = RegQueryValueExW(key_.get(), n.get(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
  if (r != ERROR_SUCCESS) return r;
  out = ToUtf8(std::wstring(buf.data()));  // stored data may or may not carry its terminator
  return ERROR_SUCCESS;
}

LONG RegKey::WriteString(const std::string& name, const std::string& value) {
  const std::wstring wide = ToWide(value);
  // The size counts the terminator: "abc" is written as (3 + 1) * 2 = 8 bytes.
  return RegSetValueExW(key_.get(), ValueName(name).get(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                        static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
}

LONG RegKey::ReadRaw(const std::string& name, DWORD& type, std::string& data) const {
  const ValueName n(name);
  DWORD size = 0;
  LONG r = RegQueryValueExW(key_.get(), n.get(), nullptr, &type, nullptr, &size);
  if (r != ERROR_SUCCESS) return r;
  std::string buf(size, '\0');
  r = RegQueryValueExW(key_.get(), n.get(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
  if (r != ERROR_SUCCESS) return r;
  buf.resize(size);
  data = std::move(buf);
  return ERROR_SUCCESS;
}

LONG RegKey::WriteRaw(const std::string& name, DWORD type, const std::string& data) {
  return RegSetValueExW(key_.get(), ValueName(name).get(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                        static_cast<DWORD>(data.size()));
}

LONG RegKey::DeleteValue(const std::string& name) { return RegDeleteValueW(key_.get(), ValueName(name).get()); }

LONG RegKey::Flush() { return RegFlushKey(key_.get()); }

bool KeyExists(HKEY root, const std::string& path) {
  RegKey k;
  return k.Open(root, path, KEY_READ) == ERROR_SUCCESS;
}

LONG DeleteKeyTree(HKEY root, const std::string& path) {
  {
    RegKey k;
    // Asking for DELETE here refuses a key that may not be deleted before any of its subkeys are
    // gone.
    if (LONG r = k.Open(root, path, KEY_READ | DELETE); r != ERROR_SUCCESS) return r;
    // Collect first: enumeration indices shift while deleting.
    std::vector<std::string> subkeys;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
      // The call overwrites len with the name's length, so it is set again for each name.
      DWORD len = 256;
      if (RegEnumKeyExW(k.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      subkeys.push_back(ToUtf8(std::wstring(name, len)));
    }
    // The results are not checked here: RegDeleteKeyW refuses a key that still has subkeys, so one
    // left behind makes the last call fail.
    for (const auto& s : subkeys) DeleteKeyTree(root, path + "\\" + s);
  }
  return RegDeleteKeyW(root, ToWide(path).c_str());
}

LONG DeleteKeyIfEmpty(HKEY root, const std::string& path) {
  {
    RegKey k;
    if (LONG r = k.Open(root, path, KEY_READ); r != ERROR_SUCCESS) return r;
    DWORD subkeys = 0, values = 0;
    if (LONG r = RegQueryInfoKeyW(k.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                  nullptr, nullptr, nullptr);
        r != ERROR_SUCCESS)
      return r;
    // Values must be counted too, since RegDeleteKeyW would delete a key that still holds some.
    if (subkeys != 0 || values != 0) return ERROR_DIR_NOT_EMPTY;
  }
  return RegDeleteKeyW(root, ToWide(path).c_str());
}

}  // namespace win
