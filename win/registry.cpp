#include "win/registry.h"

#include <vector>

namespace win {

LONG RegKey::Open(HKEY root, const std::string& path, REGSAM access) {
  HKEY k = nullptr;
  LONG r = RegOpenKeyExA(root, path.c_str(), 0, access, &k);
  if (r == ERROR_SUCCESS) key_.reset(k);
  return r;
}

LONG RegKey::Create(HKEY root, const std::string& path, REGSAM access) {
  HKEY k = nullptr;
  LONG r = RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &k, nullptr);
  if (r == ERROR_SUCCESS) key_.reset(k);
  return r;
}

LONG RegKey::ReadString(const std::string& name, std::string& out) const {
  DWORD type = 0, size = 0;
  const char* n = name.empty() ? nullptr : name.c_str();
  LONG r = RegQueryValueExA(key_.get(), n, nullptr, &type, nullptr, &size);
  if (r != ERROR_SUCCESS) return r;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
  std::vector<char> buf(size + 1, '\0');
  r = RegQueryValueExA(key_.get(), n, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
  if (r != ERROR_SUCCESS) return r;
  out.assign(buf.data());  // stored data may or may not carry its terminator
  return ERROR_SUCCESS;
}

LONG RegKey::WriteString(const std::string& name, const std::string& value) {
  return RegSetValueExA(key_.get(), name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>(value.size() + 1));
}

LONG RegKey::ReadRaw(const std::string& name, DWORD& type, std::string& data) const {
  const char* n = name.empty() ? nullptr : name.c_str();
  DWORD size = 0;
  LONG r = RegQueryValueExA(key_.get(), n, nullptr, &type, nullptr, &size);
  if (r != ERROR_SUCCESS) return r;
  std::string buf(size, '\0');
  r = RegQueryValueExA(key_.get(), n, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
  if (r != ERROR_SUCCESS) return r;
  buf.resize(size);
  data = std::move(buf);
  return ERROR_SUCCESS;
}

LONG RegKey::WriteRaw(const std::string& name, DWORD type, const std::string& data) {
  return RegSetValueExA(key_.get(), name.empty() ? nullptr : name.c_str(), 0, type,
                        reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
}

LONG RegKey::DeleteValue(const std::string& name) {
  return RegDeleteValueA(key_.get(), name.empty() ? nullptr : name.c_str());
}

bool KeyExists(HKEY root, const std::string& path) {
  RegKey k;
  return k.Open(root, path, KEY_READ) == ERROR_SUCCESS;
}

LONG DeleteKeyTree(HKEY root, const std::string& path) {
  {
    RegKey k;
    if (LONG r = k.Open(root, path, KEY_READ | DELETE); r != ERROR_SUCCESS) return r;
    // Collect first: enumeration indices shift while deleting.
    std::vector<std::string> subkeys;
    char name[256];
    for (DWORD i = 0;; ++i) {
      DWORD len = sizeof(name);
      if (RegEnumKeyExA(k.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      subkeys.emplace_back(name, len);
    }
    for (const auto& s : subkeys) DeleteKeyTree(root, path + "\\" + s);
  }
  return RegDeleteKeyA(root, path.c_str());
}

LONG DeleteKeyIfEmpty(HKEY root, const std::string& path) {
  {
    RegKey k;
    if (LONG r = k.Open(root, path, KEY_READ); r != ERROR_SUCCESS) return r;
    DWORD subkeys = 0, values = 0;
    if (LONG r = RegQueryInfoKeyA(k.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                  nullptr, nullptr, nullptr);
        r != ERROR_SUCCESS)
      return r;
    if (subkeys != 0 || values != 0) return ERROR_DIR_NOT_EMPTY;
  }
  return RegDeleteKeyA(root, path.c_str());
}

}  // namespace win
