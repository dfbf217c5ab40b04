#include "worker_support.h"

#include "pack/blockstream.h"
#include "pack/config.h"
#include "ui/app.h"
#include "win/process.h"

#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace workertest {

WorkerSession::WorkerSession() { session.sourceDir = setupwork::SetupFolderOfProgram(); }

void RecordingPage::Check() {
  if (GetCurrentThreadId() != uiThread_) ++offThreadCalls;
}
void RecordingPage::SetFileName(const std::string& text) {
  Check();
  fileNames.push_back(text);
  if (onFileName) onFileName(text);
}
void RecordingPage::SetOutcome(const std::string& text) {
  Check();
  outcome = text;
}
void RecordingPage::SetPackageMax(int64_t max) {
  Check();
  packageMaxima.push_back(max);
}
void RecordingPage::SetPackagePosition(int64_t pos) {
  Check();
  packagePositions.push_back(pos);
}
void RecordingPage::SetPackagesMax(int64_t max) {
  Check();
  packagesMax = max;
  packagesPosition = 0;
}
void RecordingPage::SetPackagesPosition(int64_t pos) {
  Check();
  packagesPosition = pos;
  packagesPositions.push_back(pos);
}

RegSvr32Starts::RegSvr32Starts() {
  // Swaps in a starter that records and then really runs the program. The lambda holds this, so
  // the object has to outlive any start made through it; the destructor puts the previous starter
  // back.
  previous_ = setupwork::SetRegSvr32Starter([this](const std::string& program, const std::string& parameters) {
    {
      // The lock covers the list alone and is released before the program runs, so TakeAll need
      // not wait for a registration to finish.
      std::lock_guard<std::mutex> lock(mutex_);
      starts_.push_back({program, parameters});
    }
    return win::RunHidden(program, parameters);
  });
}

RegSvr32Starts::~RegSvr32Starts() { setupwork::SetRegSvr32Starter(std::move(previous_)); }

// Empties the list as it returns it, so a second call reports only the starts made in between.
std::vector<RegSvr32Starts::Start> RegSvr32Starts::TakeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(starts_, {});
}

namespace {
std::string SystemRegSvr32() {
  char dir[MAX_PATH];
  const UINT n = GetSystemDirectoryA(dir, MAX_PATH);
  // The system directory comes without a closing backslash, hence the one added here.
  return std::string(dir, n) + "\\RegSvr32.exe";
}
}  // namespace

RegSvr32Starts::Start RegSvr32Starts::Register(const std::string& server) {
  // Compared as exact text: the leading space, the switches and the quotes around the server path
  // are part of the expected value.
  return {SystemRegSvr32(), " /s \"" + server + "\""};
}
RegSvr32Starts::Start RegSvr32Starts::Unregister(const std::string& server) {
  return {SystemRegSvr32(), " /u /s \"" + server + "\""};
}

void ServeMessages(DWORD ms) {
  // With no handles to wait on, this returns on a message or after ms. MWMO_INPUTAVAILABLE makes
  // it return also for input that was already seen but is still queued, which would otherwise sit
  // until the timeout.
  MsgWaitForMultipleObjectsEx(0, nullptr, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  // The application's own step, also after an end request: a wait here
  // serves what the test's thread was sent, whatever state the loop is in.
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) ui::Application::Get().HandleMessage();
}

bool RunToEnd(win::Thread& worker, DWORD timeoutMs) {
  worker.Start();
  return testutil::WaitUntil([&] { return worker.Finished(); }, timeoutMs, ServeMessages);
}

std::string FatalText(const win::Thread& worker) {
  std::exception_ptr e = worker.FatalError();
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "(not a std::exception)";
  }
}

std::string ExeDir() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s(path, n);
  return s.substr(0, s.find_last_of('\\'));
}

std::string ControlPath() { return testutil::WinePath(CELLCTRL_OCX); }

// Writes the unpacked text, not the packed bytes. The file name is appended directly, so tempDir
// must end in a separator.
void PrepareConfig(const std::string& plainText, const std::string& tempDir) {
  const std::string gbk = testutil::Gbk(plainText);  // the configuration is GBK
  const std::vector<uint8_t> packed = pack::PackConfig({reinterpret_cast<const uint8_t*>(gbk.data()), gbk.size()});
  pack::SpanSource source(packed);
  std::string plain;
  pack::UnpackResult r = pack::UnpackConfig(
      source, [&](const uint8_t* d, size_t n) { plain.append(reinterpret_cast<const char*>(d), n); });
  if (r.status != pack::UnpackStatus::Ok) throw std::runtime_error("configuration did not round-trip");
  testutil::WriteFileBytes(tempDir + "initconfig", plain);
}

// The seed is fixed, so each call returns the same 70000 bytes and a test can compare an installed
// file with a fresh call. Every third byte is the top byte of the generator, the others follow the
// alphabet: index 0 is generated, 1 is 'b', 2 is 'c', 3 is generated, 4 is 'e'. Unsigned
// arithmetic wraps, as the generator needs.
std::string BigContent() {
  std::string s;
  uint32_t x = 12345;
  for (int i = 0; i < 70000; ++i) {
    x = x * 1103515245 + 12345;
    s.push_back(i % 3 == 0 ? static_cast<char>(x >> 24) : static_cast<char>('a' + i % 26));
  }
  return s;
}

void WriteDemoProduct(const testutil::SetupFolder& folder, const std::string& tempDir, const std::string& control) {
  folder.AddPackage("程序.pak",
                    {{"主程序.exe", "MZ main program"}, {"big.dat", BigContent()}, {"bin\\CellCtrl5.ocx", control}});
  folder.AddPackage("帮助文档.pak", {{"使用手册.txt", "手册内容"}});
  folder.Write("说明.txt", "说明 new");
  // Entries in paired sections belong together by number: name2 in shortcut1 is the manual's path
  // and name2 in shortcut2 its link name. Adding or removing one means changing both sections.
  PrepareConfig(
      "[datafile]\r\nfile1=%app%\\数据\\业务数据.db\r\n"
      "[getfile]\r\nfile1=" +
          folder.Rel("程序.pak") + "\r\nfile2=" + folder.Rel("帮助文档.pak") +
          "\r\n"
          "[SetupFile]\r\nfile1=%app%\r\nfile2=%app%\\帮助\r\n"
          "[regcomment]\r\nname1=%app%\\CellCtrl5.ocx\r\n"
          "[Copyfile]\r\nfile1=" +
          folder.Rel("说明.txt") +
          "\r\n"
          "[orderFile]\r\nfile1=%app%\\说明.txt\r\n"
          "[shortcut1]\r\nname1=%app%\\主程序.exe\r\nname2=%app%\\帮助\\使用手册.txt\r\n"
          "[shortcut2]\r\nname1=ZKPV 演示系统\r\nname2=使用手册\r\n"
          "[desktop]\r\nname=ZKPV 演示系统\r\npoint=%app%\\主程序.exe\r\n",
      tempDir);
}

namespace {
std::vector<std::string> SplitZeros(const std::vector<wchar_t>& buf, DWORD n) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < n) {
    size_t end = i;
    while (end < n && buf[end] != L'\0') ++end;
    // Empty pieces are dropped, so doubled zeros add nothing: "ab", zero, zero, "c", zero with n =
    // 6 gives "ab" and "c".
    if (end > i) out.push_back(testutil::Utf8(std::wstring(buf.data() + i, end - i)));
    i = end + 1;
  }
  return out;
}
}  // namespace

std::vector<std::string> SectionNames(const std::string& ini) {
  std::vector<wchar_t> buf(65536);
  DWORD n = GetPrivateProfileSectionNamesW(buf.data(), static_cast<DWORD>(buf.size()), testutil::Wide(ini).c_str());
  return SplitZeros(buf, n);
}

// Expects records of the form "key=". "A=" gives "A" and "=" gives an empty key, while "A=1" gives
// "!A=1" and a bare "A" gives "!A", so a malformed record fails the comparison. A missing section
// and an empty one both give an empty list.
std::vector<std::string> SectionKeys(const std::string& ini, const std::string& section) {
  // The whole section as key=value lines, so that an empty key shows too.
  std::vector<wchar_t> buf(65536);
  DWORD n = GetPrivateProfileSectionW(testutil::Wide(section).c_str(), buf.data(), static_cast<DWORD>(buf.size()),
                                      testutil::Wide(ini).c_str());
  std::vector<std::string> keys;
  for (const std::string& line : SplitZeros(buf, n)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq + 1 != line.size()) keys.push_back("!" + line);  // a value where none belongs
    else keys.push_back(line.substr(0, eq));
  }
  return keys;
}

std::optional<std::string> RegString(HKEY root, const std::string& key, const std::string& value) {
  HKEY k;
  if (RegOpenKeyExW(root, testutil::Wide(key).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
  wchar_t buf[4096] = {};
  // Holds back one wchar_t for the terminator written below, since registry strings may be stored
  // without one. Longer data makes the query fail and gives nullopt.
  DWORD size = sizeof(buf) - sizeof(wchar_t), type = 0;
  const std::wstring name = testutil::Wide(value);
  LONG r =
      RegQueryValueExW(k, value.empty() ? nullptr : name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  if (r != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  buf[size / sizeof(wchar_t)] = L'\0';
  return testutil::Utf8(buf);
}

bool RegKeyExists(HKEY root, const std::string& key) {
  HKEY k;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

void RegSetString(HKEY root, const std::string& key, const std::string& value, const std::string& data) {
  HKEY k;
  if (RegCreateKeyExW(root, testutil::Wide(key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
      ERROR_SUCCESS)
    throw std::runtime_error("cannot create key " + key);
  const std::wstring name = testutil::Wide(value), wide = testutil::Wide(data);
  LONG r =
      RegSetValueExW(k, value.empty() ? nullptr : name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                     static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
  if (r != ERROR_SUCCESS) throw std::runtime_error("cannot write " + key + " " + value);
}

// Needs COM initialized on the calling thread and throws if the link object cannot be made. A link
// file that cannot be loaded gives nullopt instead, so tests can tell a missing link from a wrong
// one.
std::optional<LinkInfo> ReadLink(const std::string& lnk) {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    throw std::runtime_error("no shell link object");
  IPersistFile* file = nullptr;
  std::optional<LinkInfo> info;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    if (SUCCEEDED(file->Load(testutil::Wide(lnk).c_str(), STGM_READ))) {
      wchar_t path[MAX_PATH] = {}, dir[MAX_PATH] = {};
      // SLGP_RAWPATH returns the target as stored, with environment variables left unexpanded.
      link->GetPath(path, MAX_PATH, nullptr, SLGP_RAWPATH);
      link->GetWorkingDirectory(dir, MAX_PATH);
      info = LinkInfo{testutil::Utf8(path), testutil::Utf8(dir)};
    }
    file->Release();
  }
  link->Release();
  return info;
}

// Changes the current user's registry and does not restore it. The returned folders have no
// closing backslash, so callers add one before a link name.
UserFolders PointShellFoldersAt(const std::string& root) {
  UserFolders f{root + "\\开始菜单程序", root + "\\桌面"};
  CreateDirectoryW(testutil::Wide(f.programs).c_str(), nullptr);
  CreateDirectoryW(testutil::Wide(f.desktop).c_str(), nullptr);
  // Wine writes "Shell Folders" anew from "User Shell Folders" when the
  // shell looks a folder up: both point at the test's folders.
  for (const char* key : {"Shell Folders", "User Shell Folders"}) {
    const std::string path = std::string("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\") + key;
    RegSetString(HKEY_CURRENT_USER, path, "Programs", f.programs);
    RegSetString(HKEY_CURRENT_USER, path, "Desktop", f.desktop);
  }
  return f;
}

bool FileExists(const std::string& path) {
  DWORD a = GetFileAttributesW(testutil::Wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// A path that cannot be queried gives INVALID_FILE_ATTRIBUTES, in which every bit is set, the
// directory bit included.
DWORD Attributes(const std::string& path) { return GetFileAttributesW(testutil::Wide(path).c_str()); }

}  // namespace workertest
