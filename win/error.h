// The error that win/ raises: what failed, with the system's error code.
#pragma once
#include <windows.h>
#include <stdexcept>
#include <string>

namespace win {

class Error : public std::runtime_error {
 public:
  Error(const std::string& what, DWORD code)
      : std::runtime_error(what + " (error " + std::to_string(code) + ")"), code_(code) {}
  DWORD code() const { return code_; }

 private:
  DWORD code_;
};

// Raises win::Error with GetLastError().
[[noreturn]] void ThrowLastError(const std::string& what);

}  // namespace win
