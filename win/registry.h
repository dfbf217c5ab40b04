// A registry key owner in the manner of a RegKey class: open and create
// return the system's error code, reads leave their output untouched on
// failure. The product is a 32-bit program and uses the 32-bit view.
#pragma once
#include "win/handles.h"
#include <string>

namespace win {

class RegKey {
 public:
  RegKey() = default;
  [[nodiscard]] LONG Open(HKEY root, const std::string& path, REGSAM access);
  [[nodiscard]] LONG Create(HKEY root, const std::string& path, REGSAM access);
  void Close() { key_.reset(); }
  bool IsOpen() const { return static_cast<bool>(key_); }
  HKEY get() const { return key_.get(); }

  // Reads a REG_SZ/REG_EXPAND_SZ value ("" names the default value).
  // ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, or ERROR_UNSUPPORTED_TYPE for data
  // that is not text; out is changed only on success.
  [[nodiscard]] LONG ReadString(const std::string& name, std::string& out) const;
  [[nodiscard]] LONG WriteString(const std::string& name, const std::string& value);
  // A value of any type as its bytes; ERROR_FILE_NOT_FOUND when missing.
  [[nodiscard]] LONG ReadRaw(const std::string& name, DWORD& type, std::string& data) const;
  [[nodiscard]] LONG WriteRaw(const std::string& name, DWORD type, const std::string& data);
  [[nodiscard]] LONG DeleteValue(const std::string& name);
  // Writes the key's changes to the disk now, not when the system chooses.
  [[nodiscard]] LONG Flush();

 private:
  UniqueHKey key_;
};

// Whether the key exists, tested with read access only.
bool KeyExists(HKEY root, const std::string& path);
// Deletes the key: its subkeys first, recursively, then the key itself.
LONG DeleteKeyTree(HKEY root, const std::string& path);
// Deletes the key only when it holds neither subkeys nor values;
// ERROR_DIR_NOT_EMPTY when it holds something.
LONG DeleteKeyIfEmpty(HKEY root, const std::string& path);

}  // namespace win
