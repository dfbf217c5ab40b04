// Access rights for an elevated program. Setup runs as an administrator or
// as SYSTEM, and must act only on what an administrator alone could have
// written: folders made here carry an explicit, protected DACL, and a folder
// made earlier is reused only when its owner and every entry of its DACL are
// SYSTEM or Administrators.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace win {

// An explicit, protected DACL (no inherited entries): full control for SYSTEM
// and Administrators, and for the running user when withCurrentUser; owner
// Administrators where the token allows it. Folders pass the entries on to
// what is made inside them.
class ProtectedSecurity {
 public:
  explicit ProtectedSecurity(bool withCurrentUser);
  ProtectedSecurity(const ProtectedSecurity&) = delete;
  ProtectedSecurity& operator=(const ProtectedSecurity&) = delete;

  bool ok() const { return ok_; }  // false when the descriptor could not be built
  SECURITY_ATTRIBUTES* attributes() { return ok_ ? &attributes_ : nullptr; }
  PSECURITY_DESCRIPTOR descriptor() { return &descriptor_; }

 private:
  bool ok_ = false;
  std::vector<BYTE> system_, admins_, user_, acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// The owner is SYSTEM or Administrators, and every entry of the DACL that
// grants any access names SYSTEM or Administrators. A missing (null) DACL,
// which grants everyone everything, is false.
bool IsAdministratorsOnly(PSECURITY_DESCRIPTOR sd);

// IsAdministratorsOnly for an existing folder, read through a handle that does
// not follow a link: false for a reparse point, a file, a missing folder or
// an unreadable descriptor. Wine keeps no descriptors on files: it makes one
// up from the Unix owner and mode, naming the running user as the owner, so
// there (and only there) a folder whose made-up descriptor names no one but
// SYSTEM, Administrators and the running user passes.
bool FolderIsAdministratorsOnly(const std::string& path);

// Whether files keep the security descriptors they are given (false under
// Wine, which enforces no access rights).
bool SystemKeepsFileSecurity();

// Creates path (UTF-8) as a new folder with ProtectedSecurity; never takes an
// existing one. ERROR_SUCCESS, or the system's error (ERROR_ALREADY_EXISTS
// when the name is taken).
DWORD CreateProtectedFolder(const std::string& path, bool withCurrentUser);

// The system's temporary folder: GetTempPath2W where kernel32 has it (SYSTEM
// then gets C:\Windows\SystemTemp, which only administrators may write), else
// GetTempPathW. One final backslash; empty on failure.
std::string SystemTempPath();

// A new folder of this run's inside SystemTempPath(): prefix and a random
// part, made with CreateProtectedFolder(..., true). Its path with one final
// backslash; empty on failure (GetLastError says why).
std::string CreatePrivateTempFolder(const std::string& prefix);

// Deletes a folder and all inside it without following links: a link is
// removed itself, never what it points at. False when anything stays.
bool RemoveTree(const std::string& path);

}  // namespace win
