#include "win/profile.h"
#include "win/error.h"

#include <windows.h>

namespace win {

std::string Profile::Read(const std::string& section, const std::string& key) const {
  char buf[2048];
  DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buf, sizeof(buf), path_.c_str());
  return std::string(buf, n);
}

std::vector<std::string> Profile::KeyNames(const std::string& section) const {
  // Names past the buffer's end are not listed, and so not counted.
  std::vector<char> buf(16384);
  DWORD n = GetPrivateProfileStringA(section.c_str(), nullptr, "", buf.data(), static_cast<DWORD>(buf.size()),
                                     path_.c_str());
  std::vector<std::string> names;
  size_t i = 0;
  while (i < n) {
    size_t end = i;
    while (end < n && buf[end] != '\0') ++end;
    if (end == n) break;  // a name cut by the buffer's end
    if (end > i) names.emplace_back(buf.data() + i, end - i);
    i = end + 1;
  }
  return names;
}

void Profile::WriteRecord(const std::string& section, const std::string& key) const {
  if (!WritePrivateProfileStringA(section.c_str(), key.c_str(), "", path_.c_str()))
    ThrowLastError("cannot write [" + section + "] " + key + " to " + path_);
}

}  // namespace win
