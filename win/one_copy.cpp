#include "win/one_copy.h"
#include "win/security.h"
#include "win/text.h"

#include <aclapi.h>

#include <type_traits>

namespace win {

namespace {

// The namespace functions, looked up when the program runs: Wine 8 has
// CreateBoundaryDescriptorW return nothing and has no CreatePrivateNamespaceW
// at all, so a program that imported it would not start there.
struct NamespaceApi {
  using CreateBoundary = HANDLE(WINAPI*)(LPCWSTR, ULONG);
  using AddSid = BOOL(WINAPI*)(HANDLE*, PSID);
  using DeleteBoundary = VOID(WINAPI*)(HANDLE);
  using CreateNamespace = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LPVOID, LPCWSTR);
  using OpenNamespace = HANDLE(WINAPI*)(LPVOID, LPCWSTR);
  using CloseNamespace = BOOLEAN(WINAPI*)(HANDLE, ULONG);
  CreateBoundary createBoundary = nullptr;
  AddSid addSid = nullptr;
  DeleteBoundary deleteBoundary = nullptr;
  CreateNamespace createNamespace = nullptr;
  OpenNamespace openNamespace = nullptr;
  CloseNamespace closeNamespace = nullptr;

  NamespaceApi() {
    HMODULE k32 = GetModuleHandleW(L"kernel32.dll");
    auto get = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(reinterpret_cast<void*>(GetProcAddress(k32, name)));
    };
    get(createBoundary, "CreateBoundaryDescriptorW");
    get(addSid, "AddSIDToBoundaryDescriptor");
    get(deleteBoundary, "DeleteBoundaryDescriptor");
    get(createNamespace, "CreatePrivateNamespaceW");
    get(openNamespace, "OpenPrivateNamespaceW");
    get(closeNamespace, "ClosePrivateNamespace");
  }
  bool complete() const {
    return createBoundary && addSid && deleteBoundary && createNamespace && openNamespace && closeNamespace;
  }
};

const NamespaceApi& Api() {
  static const NamespaceApi api;
  return api;
}

constexpr wchar_t kNamespaceName[] = L"Setup.OneCopy";

// The namespace of the lock: made by this process, or opened when another
// administrator's process made it. Null where the system has none.
HANDLE OpenLockNamespace(const NamespaceApi& api, ProtectedSecurity& security) {
  if (!api.complete() || !security.ok()) return nullptr;
  HANDLE boundary = api.createBoundary(kNamespaceName, 0);
  if (!boundary) return nullptr;
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(admins);
  HANDLE ns = nullptr;
  if (CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size) && api.addSid(&boundary, admins)) {
    ns = api.createNamespace(security.attributes(), boundary, kNamespaceName);
    if (!ns && GetLastError() == ERROR_ALREADY_EXISTS) ns = api.openNamespace(boundary, kNamespaceName);
  }
  api.deleteBoundary(boundary);
  return ns;
}

}  // namespace

bool OwnedBySystemOrAdministrators(HANDLE object) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd) !=
      ERROR_SUCCESS)
    return false;
  const bool trusted =
      owner && (IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
  LocalFree(sd);
  return trusted;
}

OneCopyLock::OneCopyLock(const std::string& name) {
  ProtectedSecurity security(false);
  namespace_ = OpenLockNamespace(Api(), security);
  if (namespace_) {
    const std::string own = StartsWithNoCase(name, "Global\\") ? name.substr(7) : name;
    privateMutex_.reset(CreateMutexW(security.attributes(), FALSE,
                                     (std::wstring(kNamespaceName) + L"\\" + ToWide(own)).c_str()));
    const DWORD err = GetLastError();
    // Only an administrator's process makes anything in the namespace.
    if (err == ERROR_ALREADY_EXISTS || (!privateMutex_ && err == ERROR_ACCESS_DENIED)) running_ = true;
  }
  // The Global\ name: what older copies look for, and the lock itself where
  // there is no namespace.
  const std::wstring global = ToWide(name);
  globalMutex_.reset(CreateMutexW(security.attributes(), FALSE, global.c_str()));
  const DWORD err = GetLastError();
  if (globalMutex_ && err != ERROR_ALREADY_EXISTS) return;
  UniqueKernelHandle existing = std::move(globalMutex_);
  if (!existing && err == ERROR_ACCESS_DENIED) existing.reset(OpenMutexW(READ_CONTROL, FALSE, global.c_str()));
  // Another kind of object of that name, or one that hides its owner, is
  // no copy of this program either.
  if (existing && OwnedBySystemOrAdministrators(existing.get())) running_ = true;
  else foreignIgnored_ = true;
}

OneCopyLock::~OneCopyLock() {
  privateMutex_.reset();
  if (namespace_) Api().closeNamespace(namespace_, 0);
}

}  // namespace win
