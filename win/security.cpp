#include "win/security.h"

#include "win/handles.h"
#include "win/text.h"

#include <aclapi.h>
#include <ntsecapi.h>

#include <cstdio>

namespace win {

namespace {

std::vector<BYTE> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
  std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
  sid.resize(size);
  return sid;
}

// The token's user, copied out of the token's own buffer.
std::vector<BYTE> CurrentUserSid() {
  UniqueHandle<KernelTraits> token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return {};
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  std::vector<BYTE> copy(GetLengthSid(sid));
  if (!CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid)) return {};
  return copy;
}

// Whether the token may name this group as the owner of what it makes.
bool TokenMayOwnAs(PSID group) {
  UniqueHandle<KernelTraits> token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenGroups, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenGroups, buffer.data(), size, &size)) return false;
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    const SID_AND_ATTRIBUTES& g = groups->Groups[i];
    if (EqualSid(g.Sid, group) && (g.Attributes & SE_GROUP_OWNER) && (g.Attributes & SE_GROUP_ENABLED)) return true;
  }
  return false;
}

bool IsSystemOrAdministrators(PSID sid) {
  return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

}  // namespace

ProtectedSecurity::ProtectedSecurity(bool withCurrentUser) {
  system_ = WellKnownSid(WinLocalSystemSid);
  admins_ = WellKnownSid(WinBuiltinAdministratorsSid);
  if (system_.empty() || admins_.empty()) return;
  std::vector<PSID> grantees = {system_.data(), admins_.data()};
  if (withCurrentUser) {
    user_ = CurrentUserSid();
    if (user_.empty()) return;
    if (!IsSystemOrAdministrators(user_.data())) grantees.push_back(user_.data());
  }
  DWORD size = sizeof(ACL);
  for (PSID sid : grantees) size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
  acl_.assign((size + 3) & ~3u, 0);
  PACL acl = reinterpret_cast<PACL>(acl_.data());
  if (!InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION)) return;
  for (PSID sid : grantees)
    if (!AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, GENERIC_ALL, sid))
      return;
  if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION)) return;
  if (!SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE)) return;
  if (!SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) return;
  // Without it the owner is the token's default: for an administrator's
  // elevated token that is Administrators anyway, for SYSTEM it is SYSTEM.
  if (TokenMayOwnAs(admins_.data()) && !SetSecurityDescriptorOwner(&descriptor_, admins_.data(), FALSE)) return;
  attributes_.nLength = sizeof(attributes_);
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
  ok_ = true;
}

namespace {

// The rule of IsAdministratorsOnly, with one more SID allowed where Wine's
// made-up descriptors name the running user.
bool OnlyTrustedNamed(PSECURITY_DESCRIPTOR sd, PSID alsoTrusted) {
  auto trusted = [&](PSID sid) {
    return IsSystemOrAdministrators(sid) || (alsoTrusted && EqualSid(sid, alsoTrusted));
  };
  if (!sd || !IsValidSecurityDescriptor(sd)) return false;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(sd, &owner, &defaulted) || !owner || !trusted(owner)) return false;
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || !dacl) return false;
  ACL_SIZE_INFORMATION info{};
  if (!GetAclInformation(dacl, &info, sizeof(info), AclSizeInformation)) return false;
  for (DWORD i = 0; i < info.AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    switch (header->AceType) {
      case ACCESS_DENIED_ACE_TYPE:
      case ACCESS_DENIED_OBJECT_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
      case SYSTEM_AUDIT_ACE_TYPE:
        continue;  // they take rights away or only record their use
      case ACCESS_ALLOWED_ACE_TYPE: {
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        if (allowed->Mask == 0) continue;
        // An inherit-only entry grants nothing here, but it grants its
        // rights on whatever is made inside: it counts the same.
        if (!trusted(const_cast<DWORD*>(&allowed->SidStart))) return false;
        continue;
      }
      default:
        // Object and callback entries that allow: their SID sits elsewhere,
        // and nothing of ours writes them; refuse rather than guess.
        return false;
    }
  }
  return true;
}

}  // namespace

bool IsAdministratorsOnly(PSECURITY_DESCRIPTOR sd) { return OnlyTrustedNamed(sd, nullptr); }

bool SystemKeepsFileSecurity() {
  static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return !wine;
}

bool FolderIsAdministratorsOnly(const std::string& path) {
  UniqueHandle<FileTraits> folder(CreateFileW(ToWide(path).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                              nullptr));
  if (!folder) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(folder.get(), &info)) return false;
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(folder.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                      nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
    return false;
  std::vector<BYTE> user;
  if (!SystemKeepsFileSecurity()) user = CurrentUserSid();
  const bool only = OnlyTrustedNamed(sd, user.empty() ? nullptr : user.data());
  LocalFree(sd);
  return only;
}

DWORD CreateProtectedFolder(const std::string& path, bool withCurrentUser) {
  ProtectedSecurity security(withCurrentUser);
  if (!security.ok()) return GetLastError() ? GetLastError() : ERROR_INVALID_SECURITY_DESCR;
  if (CreateDirectoryW(ToWide(path).c_str(), security.attributes())) return ERROR_SUCCESS;
  return GetLastError();
}

std::string SystemTempPath() {
  using TempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);
  static const auto temp2 =
      reinterpret_cast<TempPath2>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = temp2 ? temp2(MAX_PATH + 1, buffer) : GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH + 1) return {};
  std::string path = ToUtf8(std::wstring(buffer, n));
  if (path.empty()) return {};
  if (path.back() != '\\') path += '\\';
  return path;
}

std::string CreatePrivateTempFolder(const std::string& prefix) {
  const std::string base = SystemTempPath();
  if (base.empty()) return {};
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[8];
    // advapi32's generator: a KnownDLL, so no copy beside the program is loaded.
    if (!RtlGenRandom(random, sizeof(random))) {
      SetLastError(ERROR_GEN_FAILURE);
      return {};
    }
    char hex[2 * sizeof(random) + 1];
    for (size_t i = 0; i < sizeof(random); ++i) std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
    const std::string path = base + prefix + hex;
    const DWORD err = CreateProtectedFolder(path, true);
    if (err == ERROR_SUCCESS) return path + "\\";
    if (err != ERROR_ALREADY_EXISTS) {
      SetLastError(err);
      return {};
    }
  }
  SetLastError(ERROR_ALREADY_EXISTS);
  return {};
}

bool RemoveTree(const std::string& path) {
  std::string folder = path;
  while (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  const std::wstring wide = ToWide(folder);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // The link or file itself; a directory link is removed as a folder.
    SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(wide.c_str()) != 0
                                                  : DeleteFileW(wide.c_str()) != 0;
  }
  bool whole = true;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileExW((wide + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      if (!RemoveTree(folder + "\\" + ToUtf8(name))) whole = false;
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  return RemoveDirectoryW(wide.c_str()) && whole;
}

}  // namespace win
