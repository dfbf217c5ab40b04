#include "setupwork/ProductKey.h"
#include "win/path.h"
#include "win/registry.h"
#include "win/text.h"

namespace setupwork {

namespace {
// A name as the registry compares it: two spellings of one key in other
// letter cases give one text (mutex names, unlike key names, tell case).
std::string Folded(const std::string& name) { return win::Upper(name); }
}  // namespace

bool ProductIdentity::IsDefault() const {
  return Folded(maker) == Folded(kDefaultMaker) && Folded(key) == Folded(kDefaultKey);
}

std::string ProductIdentity::OneCopyMutex() const {
  // Every copy of a default product's setup, old versions included, has
  // always held this name.
  std::string name = "Global\\Setup.initconfig.{6C1E2B7A-4F0D-4E8B-9A53-2D7F1C0B8E64}";
  if (!IsDefault()) name.append(".").append(Folded(maker)).append("_").append(Folded(key));
  return name;
}

std::string CheckIdentityName(const std::string& name) {
  if (name.empty()) return "不能为空";
  const std::wstring wide = win::ToWide(name);
  if (wide.size() > kMaxIdentityName) return "超过 " + std::to_string(kMaxIdentityName) + " 个字符";
  if (name == "." || name == "..") return "不能是 . 或 ..";
  if (wide.front() == L' ' || wide.back() == L' ') return "首尾不能有空格";
  for (wchar_t c : wide) {
    if (c == L'\\') return "不能含有反斜杠";
    if (c < 0x20 || c == 0x7f) return "不能含有控制字符";
  }
  return {};
}

std::string CheckMakerName(const std::string& name) {
  if (std::string why = CheckIdentityName(name); !why.empty()) return why;
  for (const char* own : {"Classes", "Clients", "Microsoft", "Policies", "RegisteredApplications", "WOW6432Node"})
    if (Folded(name) == Folded(own)) return "是 Windows 自带的注册表项，不能用作厂商名";
  return {};
}

LONG ReadInstallDir(const ProductIdentity& product, std::string& dir) {
  win::RegKey key;
  if (LONG r = key.Open(HKEY_LOCAL_MACHINE, product.ProductKey(), KEY_ALL_ACCESS); r != ERROR_SUCCESS) return r;
  std::string value;
  if (LONG r = key.ReadString("LDIR", value); r != ERROR_SUCCESS) return r;
  // The rest of the program takes LDIR to end in a backslash; a value edited
  // by hand may not.
  dir = win::WithFinalBackslash(value);
  return ERROR_SUCCESS;
}

LONG ReadInstalledVersion(const ProductIdentity& product, std::string& version) {
  win::RegKey key;
  if (LONG r = key.Open(HKEY_LOCAL_MACHINE, product.ProductKey(), KEY_READ); r != ERROR_SUCCESS) return r;
  std::string value;
  if (LONG r = key.ReadString("LVER", value); r != ERROR_SUCCESS) return r;
  version = value;
  return ERROR_SUCCESS;
}

}  // namespace setupwork
