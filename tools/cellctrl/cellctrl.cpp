// CellCtrl5.ocx: a small in-process COM server that stands in for the
// product's ActiveX control. It registers one class with its own path under
// InprocServer32 and serves an object with IUnknown and an empty IDispatch.
// The setup only ever registers and unregisters it through RegSvr32; tests
// also create the object to prove the registration is usable.
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <olectl.h>

#include <new>

namespace {

// {01E85C96-0576-423C-AA35-4DE078412088}
constexpr CLSID kCellClsid = {0x01E85C96, 0x0576, 0x423C, {0xAA, 0x35, 0x4D, 0xE0, 0x78, 0x41, 0x20, 0x88}};
constexpr wchar_t kClassKey[] = L"CLSID\\{01E85C96-0576-423C-AA35-4DE078412088}";
constexpr wchar_t kClassName[] = L"CellCtrl5 Cell Control";

HMODULE g_module = nullptr;
// Live objects (class factories included) plus LockServer locks: the DLL may
// be unloaded only when both are gone.
LONG g_liveCount = 0;

void ModuleAddRef() { InterlockedIncrement(&g_liveCount); }
void ModuleRelease() { InterlockedDecrement(&g_liveCount); }

// IUnknown for an object that offers one interface I (with iid) besides
// IUnknown; every live object holds the module.
template <typename I, const IID& iid>
class Unknown : public I {
 public:
  Unknown() { ModuleAddRef(); }
  Unknown(const Unknown&) = delete;
  Unknown& operator=(const Unknown&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid)) {
      *out = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 protected:
  virtual ~Unknown() { ModuleRelease(); }

 private:
  LONG refs_ = 1;
};

// The control object: IDispatch with no members.
class Cell final : public Unknown<IDispatch, IID_IDispatch> {
 public:
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) override {
    if (ids)
      for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
};

class CellFactory final : public Unknown<IClassFactory, IID_IClassFactory> {
 public:
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    Cell* cell = new (std::nothrow) Cell;
    if (!cell) return E_OUTOFMEMORY;
    const HRESULT hr = cell->QueryInterface(riid, out);
    cell->Release();  // the caller's reference, if any, keeps it alive
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) ModuleAddRef();
    else ModuleRelease();
    return S_OK;
  }
};

HRESULT FromWin32(LONG err) { return err == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(err); }

LONG SetString(HKEY key, const wchar_t* name, const wchar_t* value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                        static_cast<DWORD>((lstrlenW(value) + 1) * sizeof(wchar_t)));
}

LONG WriteClassKey(const wchar_t* serverPath) {
  HKEY cls = nullptr;
  LONG err = RegCreateKeyExW(HKEY_CLASSES_ROOT, kClassKey, 0, nullptr, 0, KEY_WRITE, nullptr, &cls, nullptr);
  if (err != ERROR_SUCCESS) return err;
  err = SetString(cls, nullptr, kClassName);
  HKEY server = nullptr;
  if (err == ERROR_SUCCESS)
    err = RegCreateKeyExW(cls, L"InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr, &server, nullptr);
  if (err == ERROR_SUCCESS) {
    err = SetString(server, nullptr, serverPath);
    if (err == ERROR_SUCCESS) err = SetString(server, L"ThreadingModel", L"Apartment");
    RegCloseKey(server);
  }
  RegCloseKey(cls);
  return err;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  // The registered path is the one this module was loaded from, so a copy
  // registered from the install directory points at the install directory,
  // whatever characters its name holds.
  wchar_t path[MAX_PATH];
  const DWORD len = GetModuleFileNameW(g_module, path, MAX_PATH);
  if (len == 0 || len >= MAX_PATH) return SELFREG_E_CLASS;
  const LONG err = WriteClassKey(path);
  if (err != ERROR_SUCCESS) {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kClassKey);  // no half-written class
    return FromWin32(err);
  }
  return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  const LONG err = RegDeleteTreeW(HKEY_CLASSES_ROOT, kClassKey);
  // Already gone counts as done: unregistering twice must not fail the caller.
  if (err == ERROR_FILE_NOT_FOUND) return S_OK;
  return FromWin32(err);
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, kCellClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  CellFactory* factory = new (std::nothrow) CellFactory;
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(riid, out);
  factory->Release();
  return hr;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return InterlockedCompareExchange(&g_liveCount, 0, 0) == 0 ? S_OK : S_FALSE;
}
