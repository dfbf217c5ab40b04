// CellCtrl5.ocx as the setup uses it: registered and unregistered by the
// system's own RegSvr32 (a separate 32-bit process), then created through COM.
// Each test copies the control to a directory of its own, so the registered
// path shows which copy RegSvr32 loaded.
#include <windows.h>
#include <ole2.h>

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

const CLSID kCellClsid = {0x01E85C96, 0x0576, 0x423C, {0xAA, 0x35, 0x4D, 0xE0, 0x78, 0x41, 0x20, 0x88}};
const char kClassKey[] = "CLSID\\{01E85C96-0576-423C-AA35-4DE078412088}";

// UTF-8 source text to the GBK bytes the product's paths are made of.
std::string Gbk(const char8_t* utf8) {
  const char* s = reinterpret_cast<const char*>(utf8);
  std::wstring w(MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), static_cast<int>(w.size()));
  std::string a(WideCharToMultiByte(936, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr), '\0');
  WideCharToMultiByte(936, 0, w.c_str(), -1, a.data(), static_cast<int>(a.size()), nullptr, nullptr);
  a.resize(a.size() - 1);
  return a;
}

std::string ExeDir() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s(path, n);
  return s.substr(0, s.find_last_of('\\'));
}

// Absent key or value: nullopt (the setup treats both as "empty").
std::optional<std::string> ReadString(const std::string& subkey, const char* name) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  char buf[1024];
  DWORD size = sizeof buf, type = 0;
  LONG err = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(key);
  if (err != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  return std::string(buf, size > 0 && buf[size - 1] == '\0' ? size - 1 : size);
}

bool ClassKeyExists() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kClassKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Runs the 32-bit view's RegSvr32 the way the setup names it (system
// directory + "\RegSvr32.exe") and waits for it. Returns its exit code.
std::optional<DWORD> RunRegSvr32(const std::string& params, const std::string& currentDir) {
  char sys[MAX_PATH];
  GetSystemDirectoryA(sys, MAX_PATH);
  std::string app = std::string(sys) + "\\RegSvr32.exe";
  std::string cmd = params;  // CreateProcess may write into it
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      currentDir.empty() ? nullptr : currentDir.c_str(), &si, &pi))
    return std::nullopt;
  CloseHandle(pi.hThread);
  std::optional<DWORD> code;
  if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) {
    DWORD c = 0;
    GetExitCodeProcess(pi.hProcess, &c);
    code = c;
  }
  CloseHandle(pi.hProcess);
  return code;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

class CellCtrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    root_ = std::string(tmp) + "cellctrl-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(root_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    RegDeleteTreeA(HKEY_CLASSES_ROOT, kClassKey);  // a clean slate when run by hand
  }
  void TearDown() override {
    CoFreeUnusedLibraries();
    RegDeleteTreeA(HKEY_CLASSES_ROOT, kClassKey);
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      DeleteFileA(it->c_str());
      RemoveDirectoryA(it->c_str());
    }
    RemoveDirectoryA(root_.c_str());
  }

  // A copy of the built control in root_\sub; returns its full path.
  std::string CopyControl(const std::string& sub) {
    std::string dir = root_ + "\\" + sub;
    CreateDirectoryA(dir.c_str(), nullptr);
    made_.push_back(dir);
    std::string path = dir + "\\CellCtrl5.ocx";
    EXPECT_TRUE(CopyFileA((ExeDir() + "\\CellCtrl5.ocx").c_str(), path.c_str(), FALSE)) << path;
    made_.push_back(path);
    return path;
  }

  std::string root_;
  std::vector<std::string> made_;
};

TEST_F(CellCtrlTest, RegSvr32RegistersTheCopyItLoadedUnderInprocServer32) {
  // Each registration overwrites the previous one, and paths with blanks
  // and GBK characters survive RegSvr32's command line and the registry.
  const std::string dirs[] = {"plain", Gbk(u8"测试 目录"), "with blank"};
  for (const std::string& dir : dirs) {
    SCOPED_TRACE(dir);
    const std::string path = CopyControl(dir);
    ASSERT_EQ(RunRegSvr32(" /s " + Quoted(path), ""), 0u);
    ASSERT_TRUE(ClassKeyExists());
    EXPECT_EQ(ReadString(std::string(kClassKey) + "\\InprocServer32", nullptr), path);
    EXPECT_EQ(ReadString(std::string(kClassKey) + "\\InprocServer32", "ThreadingModel"), "Apartment");
    auto name = ReadString(kClassKey, nullptr);
    ASSERT_TRUE(name.has_value());
    EXPECT_FALSE(name->empty());
  }
}

TEST_F(CellCtrlTest, UnregisterRemovesTheWholeClassKey) {
  struct Case {
    const char* name;
    bool bareName;  // the setup's fixed form: the file name, from the current directory
  };
  const Case cases[] = {{"quoted full path", false}, {"bare file name", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = CopyControl(c.bareName ? "bare" : "full");
    const std::string dir = path.substr(0, path.find_last_of('\\'));
    ASSERT_EQ(RunRegSvr32(" /s " + Quoted(path), ""), 0u);
    ASSERT_TRUE(ClassKeyExists());
    const std::string params = c.bareName ? " /u /s CellCtrl5.ocx" : " /u /s " + Quoted(path);
    EXPECT_EQ(RunRegSvr32(params, dir), 0u);
    EXPECT_FALSE(ClassKeyExists());
    // Unregistering what is not registered is not an error.
    EXPECT_EQ(RunRegSvr32(params, dir), 0u);
    EXPECT_FALSE(ClassKeyExists());
  }
}

TEST_F(CellCtrlTest, CoCreateInstanceLoadsTheRegisteredCopy) {
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  IDispatch* disp = nullptr;
  EXPECT_EQ(CoCreateInstance(kCellClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&disp)),
            REGDB_E_CLASSNOTREG);

  const std::string path = CopyControl("com");
  ASSERT_EQ(RunRegSvr32(" /s " + Quoted(path), ""), 0u);
  ASSERT_EQ(CoCreateInstance(kCellClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&disp)),
            S_OK);
  ASSERT_NE(disp, nullptr);
  EXPECT_NE(GetModuleHandleA(path.c_str()), nullptr) << "COM loaded another file than the registered one";

  UINT count = 99;
  EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  OLECHAR name[] = L"Value";
  LPOLESTR names[] = {name};
  DISPID id = 0;
  EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  DISPPARAMS none{};
  EXPECT_EQ(disp->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);

  // COM identity: IUnknown from either interface is the same pointer.
  IUnknown* unk1 = nullptr;
  IUnknown* unk2 = nullptr;
  ASSERT_EQ(disp->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk1)), S_OK);
  ASSERT_EQ(unk1->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk2)), S_OK);
  EXPECT_EQ(unk1, unk2);
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(disp->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  unk2->Release();
  unk1->Release();
  EXPECT_EQ(disp->Release(), 0u);
  CoUninitialize();
}

TEST_F(CellCtrlTest, CanUnloadOnlyWhenNoObjectOrLockIsLeft) {
  const std::string path = CopyControl("direct");
  HMODULE dll = LoadLibraryA(path.c_str());
  ASSERT_NE(dll, nullptr);
  using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  using CanUnloadFn = HRESULT(STDAPICALLTYPE*)();
  auto getClassObject =
      reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
  auto canUnload = reinterpret_cast<CanUnloadFn>(reinterpret_cast<void*>(GetProcAddress(dll, "DllCanUnloadNow")));
  ASSERT_NE(getClassObject, nullptr);
  ASSERT_NE(canUnload, nullptr);
  // The other exports are reachable under their plain names too.
  EXPECT_NE(GetProcAddress(dll, "DllRegisterServer"), nullptr);
  EXPECT_NE(GetProcAddress(dll, "DllUnregisterServer"), nullptr);

  EXPECT_EQ(canUnload(), S_OK);
  void* factoryOut = reinterpret_cast<void*>(1);
  EXPECT_EQ(getClassObject(IID_IDispatch, IID_IClassFactory, &factoryOut), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(factoryOut, nullptr);

  IClassFactory* factory = nullptr;
  ASSERT_EQ(getClassObject(kCellClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(canUnload(), S_FALSE);

  IUnknown* outer = reinterpret_cast<IUnknown*>(factory);  // any non-null outer
  IUnknown* agg = nullptr;
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&agg)), CLASS_E_NOAGGREGATION);

  IDispatch* disp = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(canUnload(), S_FALSE) << "a live object must keep the DLL loaded";
  EXPECT_EQ(disp->AddRef(), 2u);
  EXPECT_EQ(disp->Release(), 1u);
  EXPECT_EQ(disp->Release(), 0u);
  EXPECT_EQ(canUnload(), S_OK);

  ASSERT_EQ(getClassObject(kCellClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(canUnload(), S_FALSE) << "a server lock must keep the DLL loaded";
  // Unlocking needs a factory again; the lock outlived the first one.
  ASSERT_EQ(getClassObject(kCellClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(canUnload(), S_OK);

  // A failed interface request hands out nothing and leaks no count.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(getClassObject(kCellClsid, IID_IDispatch, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(canUnload(), S_OK);
  FreeLibrary(dll);
}

// The control must run on a machine that has nothing but the system: every
// DLL it imports has to be one that the system directory holds.
TEST_F(CellCtrlTest, ImportsOnlySystemDlls) {
  const std::string path = ExeDir() + "\\CellCtrl5.ocx";
  HMODULE image = LoadLibraryExA(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(image, nullptr);
  auto base = reinterpret_cast<const BYTE*>(image);
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  // The headers of this build's own width: the control and the test are one build.
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  ASSERT_EQ(nt->OptionalHeader.Magic,
            sizeof(void*) == 8 ? IMAGE_NT_OPTIONAL_HDR64_MAGIC : IMAGE_NT_OPTIONAL_HDR32_MAGIC);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  ASSERT_NE(dir.VirtualAddress, 0u);
  char sys[MAX_PATH];
  GetSystemDirectoryA(sys, MAX_PATH);
  std::set<std::string> imported;
  for (auto imp = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name; ++imp) {
    std::string dll = reinterpret_cast<const char*>(base + imp->Name);
    imported.insert(CharLowerA(std::string(dll).data()));
    EXPECT_NE(GetFileAttributesA((std::string(sys) + "\\" + dll).c_str()), INVALID_FILE_ATTRIBUTES)
        << dll << " is not a system DLL";
    for (const char* banned : {"libstdc++", "libgcc", "libwinpthread"})
      EXPECT_EQ(dll.find(banned), std::string::npos) << dll;
  }
  EXPECT_TRUE(imported.count("advapi32.dll")) << "registry functions expected";
  FreeLibrary(image);
}

}  // namespace
