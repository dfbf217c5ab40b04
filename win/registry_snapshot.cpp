/*
 * Turns a registry key and what it can read below it into one string, and builds the key again
 * from that string. AddKeySnapshot walks down from the key, writing a 'k' item for a key, then 'v'
 * items for its values, then its subkeys. Names and data are in hex, so the ':' between fields and
 * the ';' after items cannot occur inside them. RestoreKeySnapshot deletes the present tree first,
 * then replays the items in order.
 */
#include "win/registry_snapshot.h"
#include "win/registry.h"
#include "win/text.h"

#include <cstdlib>
#include <iterator>
#include <vector>

namespace win {

std::string ToHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string FromHex(const std::string& hex) {
  auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string out;
  // Takes lower-case digits, as ToHex writes them: "4f" is 4 << 4 | 15 = 79. An odd last digit is
  // dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(value(hex[i]) << 4 | value(hex[i + 1]));
  return out;
}

namespace {

void AddKeySnapshot(HKEY root, const std::string& key, const std::string& below, std::string& out) {
  RegKey k;
  if (k.Open(root, key + below, KEY_READ) != ERROR_SUCCESS) return;
  out += 'k';
  out += ToHex(below);
  out += ';';
  std::vector<std::string> subkeys;
  // A value name has at most 16383 characters, plus the terminator. Each level of the recursion
  // has its own buffer.
  wchar_t name[16384];
  for (DWORD i = 0;; ++i) {
    DWORD len = static_cast<DWORD>(std::size(name));
    if (RegEnumValueW(k.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    const std::string value = ToUtf8(std::wstring(name, len));
    DWORD type = 0;
    std::string data;
    if (k.ReadRaw(value, type, data) != ERROR_SUCCESS) continue;
    // A value "n" of type 4 with the bytes 01 00 00 00 in the top key becomes "v:6e:4:01000000;",
    // its first field empty because below is empty.
    out.append("v").append(ToHex(below)).append(":").append(ToHex(value)).append(":");
    out.append(std::to_string(type)).append(":").append(ToHex(data)).append(";");
  }
  for (DWORD i = 0;; ++i) {
    DWORD len = 256;
    if (RegEnumKeyExW(k.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.push_back(ToUtf8(std::wstring(name, len)));
  }
  for (const std::string& sub : subkeys) AddKeySnapshot(root, key, below + "\\" + sub, out);
}

// An item's fields after its letter, split at ':'.
std::vector<std::string> ItemFields(const std::string& item) {
  std::vector<std::string> parts;
  size_t p = 0;
  for (size_t q; (q = item.find(':', p)) != std::string::npos; p = q + 1) parts.push_back(item.substr(p, q - p));
  // The rest is added even when empty, so there is at least one field and f[0] exists for a 'k'
  // item.
  parts.push_back(item.substr(p));
  return parts;
}

}  // namespace

std::string KeySnapshot(HKEY root, const std::string& key) {
  std::string out;
  AddKeySnapshot(root, key, "", out);
  return out.empty() ? "-" : out;
}

DWORD RestoreKeySnapshot(HKEY root, const std::string& key, const std::string& snapshot) {
  LONG r = DeleteKeyTree(root, key);
  if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return static_cast<DWORD>(r);
  if (snapshot == "-") return 0;
  size_t b = 0;
  while (b < snapshot.size()) {
    size_t e = snapshot.find(';', b);
    if (e == std::string::npos) e = snapshot.size();
    const std::vector<std::string> f = ItemFields(snapshot.substr(b + 1, e - b - 1));
    RegKey k;
    if (snapshot[b] == 'k') {
      r = k.Create(root, key + FromHex(f[0]), KEY_WRITE);
    } else if (snapshot[b] == 'v' && f.size() == 4) {
      // Create opens a key that is already there, so the key its 'k' item made is reused.
      r = k.Create(root, key + FromHex(f[0]), KEY_WRITE);
      if (r == ERROR_SUCCESS)
        r = k.WriteRaw(FromHex(f[1]), static_cast<DWORD>(std::strtoul(f[2].c_str(), nullptr, 10)), FromHex(f[3]));
    }
    if (r != ERROR_SUCCESS) return static_cast<DWORD>(r);
    b = e + 1;
  }
  return 0;
}

}  // namespace win
