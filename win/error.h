// The error that win/ raises: what failed, with the system's error code.
#pragma once
#include <windows.h>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace win {

// An error code as Windows documents it: a Win32 code in decimal ("5"), an
// HRESULT (high bit set) in hex ("0x8007007B"), never as 2147942523.
inline std::string ErrorCodeNumber(DWORD code) {
  if (code < 0x80000000u) return std::to_string(code);
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
  return text;
}

class Error : public std::runtime_error {
 public:
  Error(const std::string& what, DWORD code)
      : std::runtime_error(what + " (error " + ErrorCodeNumber(code) + ")"), code_(code) {}
  DWORD code() const { return code_; }

 private:
  DWORD code_;
};

// Raises win::Error with GetLastError().
[[noreturn]] void ThrowLastError(const std::string& what);

}  // namespace win
