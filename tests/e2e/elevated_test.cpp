// Setup.exe runs elevated, often as SYSTEM, whose temporary folder every
// user of the machine may write. Each case lets another account
// (elevated_user.exe, a process of its own) prepare that folder, or the
// names the run will use, before and while the real Setup.exe runs with
// TMP and TEMP naming the shared folder. Wine enforces no access rights, so
// what counts is what the program did, seen from outside: none of the
// user's files used or changed, no DLL of the user's registered, nothing
// left in the shared folder, the exit code, and the product's own next run
// ending with 0.
#include "e2e_util.h"
#include "win/files.h"
#include "win/folders.h"
#include "win/registry.h"
#include "win/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

const std::string kShared = "C:\\windows\\temp\\";
const std::string kUserDir = "C:\\用户\\";
// A copy of the product's control of the user's own: registered, the
// class key would name it.
const std::string kUserDll = kUserDir + "用户控件.ocx";
const std::string kInstallDir = "C:\\Program Files\\TestProd\\";
// Only administrators may write it, on Windows.
const std::string kProtected = "C:\\windows\\管理员.log";
const std::string kProtectedBytes = "administrators only\r\n";

// A file that the user may still hold open.
std::string ReadShared(const std::string& path) {
  std::string data;
  HANDLE h = CreateFileW(testutil::Wide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "(cannot be read)";
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof(buf), &n, nullptr) && n) data.append(buf, n);
  CloseHandle(h);
  return data;
}

const char kClassKey[] = "CLSID\\{01E85C96-0576-423C-AA35-4DE078412088}";

std::string ClassServer() {
  win::RegKey k;
  std::string v;
  if (k.Open(HKEY_CLASSES_ROOT, std::string(kClassKey) + "\\InprocServer32", KEY_READ) == ERROR_SUCCESS)
    (void)k.ReadString("", v);
  return v;
}

std::string KeyValue(const std::string& key, const char* name) {
  win::RegKey k;
  std::string v;
  if (k.Open(HKEY_LOCAL_MACHINE, key, KEY_READ) == ERROR_SUCCESS) (void)k.ReadString(name, v);
  return v;
}

std::string Packed(const std::string& plain) {
  testutil::TempDir dir;
  testutil::SetupFolder f(dir.path());
  f.WriteConfig(plain);
  return testutil::ReadFileBytes(f / "initconfig");
}

// The user's own configuration: another product, the user's DLL as its server.
const std::string kUsersConfig = "[System]\r\ncaption=用户的产品\r\npath=UserProd\r\nver=V9\r\nprogram=用户组\r\n"
                                 "[regcomment]\r\nname1=" + kUserDll + "\r\n";

std::string Utf16(const std::string& utf8) {
  const std::wstring w = testutil::Wide(utf8);
  return std::string("\xFF\xFE", 2) + std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2);
}

// TMP and TEMP of the programs started while it lives.
class SharedTemp {
 public:
  SharedTemp() {
    for (const wchar_t* name : {L"TMP", L"TEMP"}) {
      wchar_t old[MAX_PATH] = {};
      const DWORD n = GetEnvironmentVariableW(name, old, MAX_PATH);
      old_.push_back(n ? std::wstring(old, n) : std::wstring());
      SetEnvironmentVariableW(name, testutil::Wide(kShared).c_str());
    }
  }
  ~SharedTemp() {
    SetEnvironmentVariableW(L"TMP", old_[0].empty() ? nullptr : old_[0].c_str());
    SetEnvironmentVariableW(L"TEMP", old_[1].empty() ? nullptr : old_[1].c_str());
  }

 private:
  std::vector<std::wstring> old_;
};

struct Scenario {
  e2e::ProgramFolder& folder;
  uiauto::Process user;
  std::string currentDir;  // Setup.exe's; empty: the test's own
  std::string ready = kUserDir + "ready";

  // The other account does its work; back once it is in place.
  void User(const std::vector<std::string>& args) {
    DeleteFileW(testutil::Wide(ready).c_str());
    std::string cmd = "\"";
    // A backslash before the closing quote would escape it.
    for (const std::string& a : args) cmd.append("\" \"").append(a.substr(0, a.find_last_not_of('\\') + 1));
    cmd.insert(1, testutil::WinePath(ELEVATED_USER_EXE) + "\" \"" + ready);
    cmd += '"';
    auto p = uiauto::StartProcess(cmd);
    ASSERT_TRUE(p.has_value()) << cmd;
    user = std::move(*p);
    ASSERT_TRUE(testutil::WaitUntil([&] { return win::FileExists(ready); }, e2e::kStartMs)) << cmd;
  }
};

struct Case {
  const char* name;
  std::string arguments;
  DWORD code;
  std::function<void(Scenario&)> prepare;
  std::function<void(Scenario&)> check;
  std::string nextRun;          // the product's own next run (ends with 0); empty: none
  bool logInShared = false;     // the run's log is the one file it may leave in the shared folder
  bool profileCopies = false;   // only where the profile files go through UTF-16 copies
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

void ExpectInstalled() {
  EXPECT_EQ(KeyValue("SOFTWARE\\Talvenor\\ZKPV", "LDIR"), kInstallDir);
  EXPECT_TRUE(win::FileExists(kInstallDir + "主程序.exe"));
  EXPECT_EQ(win::Lower(ClassServer()), win::Lower(kInstallDir + "CellCtrl5.ocx"));
}

void ProtectedFileKept() { EXPECT_EQ(testutil::ReadFileBytes(kProtected), kProtectedBytes); }

void WriteProtectedFile(Scenario&) { testutil::WriteFileBytes(kProtected, kProtectedBytes); }

// The logs in the shared folder that have one name only.
std::vector<std::string> OwnLogs() {
  std::vector<std::string> logs;
  for (const std::string& name : testutil::ListDir(kShared)) {
    if (name.rfind("Setup-", 0) != 0) continue;
    HANDLE h = CreateFileW(testutil::Wide(kShared + name).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info) && info.nNumberOfLinks == 1)
      logs.push_back(name);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  return logs;
}

const Case kCases[] = {
    // The names the program once used for its configuration, taken first
    // and held: the user's configuration would register the user's DLL.
    {"TheUsersConfigurationHeldInTheSharedFolder", "/install /S", 0,
     [](Scenario& s) {
       testutil::WriteFileBytes(kShared + "initconfig", Packed(kUsersConfig));
       testutil::WriteFileBytes(kShared + "tempfile.Dat", testutil::Gbk(kUsersConfig));
       s.User({"hold", kShared + "initconfig", kShared + "tempfile.Dat"});
     },
     [](Scenario&) {
       ExpectInstalled();
       EXPECT_EQ(ReadShared(kShared + "initconfig"), Packed(kUsersConfig));
       EXPECT_EQ(testutil::FromGbk(ReadShared(kShared + "tempfile.Dat")), kUsersConfig);
     },
     "/S"},
    // A vendor's product whose identity could not be read would fall back
    // to the default product's keys: every name of a process number taken.
    {"TheIdentityNamesHeld", "/install /S", 0,
     [](Scenario& s) {
       e2e::MakeProduct(s.folder, 0, "TestProd", "maker=潮汐软件\r\nkey=潮汐笔记\r\n");
       s.User({"hold-numbered", kShared, "identity-", ".tmp", "4", "4096", "4"});
     },
     [](Scenario&) {
       EXPECT_EQ(KeyValue("SOFTWARE\\潮汐软件\\潮汐笔记", "LDIR"), kInstallDir);
       EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Talvenor")) << "another product's key";
     },
     "/S"},
    // On an English system the profile functions read UTF-16 copies; the
    // user rewrites every copy that appears in the shared folder.
    {"ProfileCopiesRewrittenByTheUser", "/install /S", 0,
     [](Scenario& s) {
       testutil::WriteFileBytes(kUserDir + "copy.txt", Utf16(kUsersConfig));
       s.User({"rewrite", kShared, "~ini*.tmp", kUserDir + "copy.txt", kUserDir + "found.txt"});
     },
     [](Scenario&) {
       ExpectInstalled();
       EXPECT_EQ(ReadShared(kUserDir + "found.txt"), "0") << "copies were made in the shared folder";
     },
     "/S", false, true},
    // /LOG: the names of the coming seconds are second names of a file that
    // only administrators may write.
    {"LogNamesLinkedToAnAdministratorsFile", "/install /S /LOG", 0,
     [](Scenario& s) {
       WriteProtectedFile(s);
       s.User({"log-links", kProtected, kShared, "120"});
     },
     [](Scenario&) {
       ProtectedFileKept();
       ExpectInstalled();
       const std::vector<std::string> logs = OwnLogs();
       ASSERT_EQ(logs.size(), 1u) << "one new log of the run's own";
       const std::vector<std::string> lines = e2e::LogLines(kShared + logs[0]);
       ASSERT_FALSE(lines.empty());
       EXPECT_EQ(lines.back(), "exit code 0");
     },
     "/S", true},
    // /LOG=FILE where the user made FILE a second name of such a file: the
    // command line is refused, nothing is done.
    {"AnExplicitLogWithASecondName", "/install /S \"/LOG=" + kUserDir + "setup.log\"", 1,
     [](Scenario& s) {
       WriteProtectedFile(s);
       s.User({"link", kProtected, kUserDir + "setup.log"});
     },
     [](Scenario&) {
       ProtectedFileKept();
       EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Talvenor\\ZKPV")) << "the run went on";
     },
     "/install /S"},
    // The one-copy mutex's name, taken first by the user.
    {"TheMutexMadeFirstByTheUser", "/install /S", 0,
     [](Scenario& s) { s.User({"mutex", "Global\\Setup.initconfig.{6C1E2B7A-4F0D-4E8B-9A53-2D7F1C0B8E64}", "user"}); },
     [](Scenario&) { ExpectInstalled(); }, "/S"},
    {"TheMutexMadeFirstWithoutAnOwner", "/install /S", 0,
     [](Scenario& s) {
       s.User({"mutex", "Global\\Setup.initconfig.{6C1E2B7A-4F0D-4E8B-9A53-2D7F1C0B8E64}", "default"});
     },
     [](Scenario&) { ExpectInstalled(); }, "/S"},
    // Started from the user's Downloads, RegSvr32 runs in the system folder:
    // the control is a server that writes where it was registered from.
    {"RegSvr32InTheSystemFolder", "/install /S", 0,
     [](Scenario& s) {
       s.folder.AddPackage("main.pak", {{"主程序.exe", "MZ demo program"},
                                        {"CellCtrl5.ocx", testutil::ReadFileBytes(testutil::WinePath(CWD_PROBE_DLL))},
                                        {"bin\\配置.ini", "[a]\r\nb=c\r\n"}});
       s.currentDir = kUserDir + "Downloads";
       ASSERT_TRUE(CreateDirectoryW(testutil::Wide(s.currentDir).c_str(), nullptr));
     },
     [](Scenario&) {
       EXPECT_EQ(win::Lower(ReadShared(kInstallDir + "cwd.txt")), win::Lower(win::SystemDir()));
     },
     ""},
    // Without [System] path the run would install into Program Files itself.
    {"AnEmptyProductFolder", "/install /S", 3, [](Scenario& s) { e2e::MakeProduct(s.folder, 0, ""); },
     [](Scenario&) {
       EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Talvenor\\ZKPV"));
       EXPECT_FALSE(win::FileExists("C:\\Program Files\\主程序.exe"));
     },
     ""},
};

class Elevated : public e2e::SetupTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    e2e::SetupTest::SetUp();
    // The cases also run one after another in one prefix (e2e.Elevated1252).
    testutil::RemoveTree(kUserDir);
    testutil::RemoveTree(kInstallDir);
    win::DeleteKeyTree(HKEY_CLASSES_ROOT, kClassKey);
    CreateDirectoryW(testutil::Wide(kShared).c_str(), nullptr);
    CreateDirectoryW(testutil::Wide(kUserDir).c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(testutil::Wide(testutil::WinePath(CELLCTRL_OCX)).c_str(),
                          testutil::Wide(kUserDll).c_str(), FALSE));
  }
  DWORD Run(const std::string& arguments, const std::string& currentDir = {}) {
    const SharedTemp temp;
    std::string cmd = folder_ / "Setup.exe";
    cmd.insert(0, 1, '"').append("\" ").append(arguments);
    auto p = uiauto::StartProcess(cmd, currentDir);
    if (!p) throw std::runtime_error("cannot start Setup.exe");
    auto code = p->WaitForExit(120000);
    if (!code) throw std::runtime_error("Setup.exe did not end");
    return *code;
  }
};

TEST_P(Elevated, TheUsersFilesAreNeverActedOn) {
  const Case& c = GetParam();
  if (c.profileCopies && win::AnsiCodePage() == win::kGbkCodePage)
    GTEST_SKIP() << "the profile files make no copies where the code page is GBK (see e2e.Elevated1252)";
  e2e::MakeProduct(folder_);
  Scenario s{folder_, {}, {}};
  if (c.prepare) c.prepare(s);
  if (HasFatalFailure()) return;
  const std::vector<std::string> sharedBefore = testutil::ListDir(kShared);

  EXPECT_EQ(Run(c.arguments, s.currentDir), c.code);
  EXPECT_NE(win::Lower(ClassServer()), win::Lower(kUserDll)) << "the user's DLL was registered";
  EXPECT_FALSE(win::PathExists(win::SystemDir() + "\\用户控件.ocx"));
  std::vector<std::string> sharedAfter = testutil::ListDir(kShared);
  if (c.logInShared) {
    for (const std::string& log : OwnLogs()) std::erase(sharedAfter, log);
  }
  EXPECT_EQ(sharedAfter, sharedBefore) << "the run left something in the shared folder";
  if (c.check) c.check(s);

  // The user still at work, the product's own next run ends well.
  if (!c.nextRun.empty()) {
    EXPECT_EQ(Run(c.nextRun), 0u) << c.nextRun;
  }
  if (s.user.handle()) {
    s.user.Terminate(0);
    s.user.WaitForExit(e2e::kWaitMs);
  }
}

INSTANTIATE_TEST_SUITE_P(Elevated, Elevated, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// /LOG=FILE where FILE is a symbolic link: refused like a second name. Wine
// 8 makes a link that it then shows as a plain file, so there the case has
// nothing to show.
class ElevatedLink : public e2e::SetupTest {};

TEST_F(ElevatedLink, AnExplicitLogThatIsALink) {
  CreateDirectoryW(testutil::Wide(kUserDir).c_str(), nullptr);
  testutil::WriteFileBytes(kProtected, kProtectedBytes);
  const std::string link = kUserDir + "link.log";
  DeleteFileW(testutil::Wide(link).c_str());
  const bool made = CreateSymbolicLinkW(testutil::Wide(link).c_str(), testutil::Wide(kProtected).c_str(), 0);
  const DWORD attributes = GetFileAttributesW(testutil::Wide(link).c_str());
  if (!made || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "this system shows no symbolic link as a reparse point";
  e2e::MakeProduct(folder_);
  process_ = folder_.Start("/install /S \"/LOG=" + link + "\"");
  ExpectEnded(1);
  EXPECT_EQ(testutil::ReadFileBytes(kProtected), kProtectedBytes);
}

}  // namespace
