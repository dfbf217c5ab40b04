// What the next elevated run trusts, seen from outside with a program of the
// tests' own playing the user: an install folder given with /D= outside
// Program Files, where every user may write. A journal planted there, a
// program put where the old uninstaller copy lay, a reader that keeps
// trying to open the journal: none of them steers a run, and a quiet
// removal leaves nothing of the product but what waits for the restart.
#include "e2e_util.h"
#include "setupwork/Journal.h"
#include "setupwork/StateFolder.h"
#include "win/files.h"
#include "win/folders.h"
#include "win/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr const char* kMaker = "晨光软件";
constexpr const char* kKey = "晨光笔记";
const std::string kDir = "C:\\Tools\\晨光笔记\\";
const std::string kEntry = std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kMaker + "_" + kKey;

std::string Value(const std::string& key, const char* name) {
  win::RegKey k;
  std::string v;
  if (k.Open(HKEY_LOCAL_MACHINE, key, KEY_READ) == ERROR_SUCCESS) (void)k.ReadString(name, v);
  return v;
}

DWORD RunToEnd(const std::string& commandLine) {
  auto p = uiauto::StartProcess(commandLine);
  if (!p) throw std::runtime_error("cannot start " + commandLine);
  auto code = p->WaitForExit(120000);
  if (!code) throw std::runtime_error("did not end: " + commandLine);
  return *code;
}

// "text" (built by appending: GCC 12 warns wrongly on '"' + text + '"').
std::string Quoted(const std::string& text) {
  std::string q(1, '"');
  q.append(text).push_back('"');
  return q;
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

class StateFolder : public e2e::SetupTest {
 protected:
  void SetUp() override {
    e2e::SetupTest::SetUp();
    win::DeleteKeyTree(HKEY_LOCAL_MACHINE, std::string("SOFTWARE\\") + kMaker);
    win::DeleteKeyTree(HKEY_LOCAL_MACHINE, kEntry);
    CreateDirectoryW(L"C:\\Tools", nullptr);
    testutil::WriteFileBytes(system_ + "victim.dll", "the system's own");
  }
  void TearDown() override { DeleteFileW(testutil::Wide(system_ + "victim.dll").c_str()); }
  // The product at version, in a setup folder of its own.
  void Make(const testutil::SetupFolder& folder, const std::string& version) const {
    folder.WriteConfig(std::string("[System]\r\ncaption=晨光笔记\r\npath=晨光笔记\r\nprogram=晨光笔记\r\nver=") + version +
                       "\r\nmaker=" + kMaker + "\r\nkey=" + kKey +
                       "\r\nuninstall=1\r\n"
                       "[getfile]\r\nfile1=main.pak\r\n[SetupFile]\r\nfile1=%app%\r\n"
                       "[shortcut1]\r\nname1=%app%\\主程序.exe\r\n[shortcut2]\r\nname1=晨光笔记\r\n"
                       "[desktop]\r\nname=晨光笔记\r\npoint=%app%\\主程序.exe\r\n");
    folder.AddPackage("main.pak", {{"主程序.exe", "MZ 晨光笔记 " + version}, {"帮助.txt", "帮助 " + version}});
  }
  void Install() {
    Make(folder_, "V1.0");
    ASSERT_EQ(RunToEnd(Setup() + " /S /install /D=" + kDir), 0u);
  }
  DWORD Upgrade(const std::string& version) const {
    e2e::ProgramFolder folder;
    Make(folder, version);
    return RunToEnd(Quoted(folder / "Setup.exe") + " /S /LOG=" + Quoted(Log()));
  }
  std::string Setup() const { return Quoted(folder_ / "Setup.exe"); }
  std::string Log() const { return logs_ / "run.log"; }
  static std::string State() { return setupwork::StateFolder({kMaker, kKey}); }
  static std::string Pending() {
    return e2e::RegQuery("HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager");
  }
  // A journal as a user would write it into the install folder: it deletes a
  // file of the system's, moves the user's DLL into the system folder,
  // rewrites the entry's command and registers the user's DLL.
  void PlantJournal(const std::string& through) const {
    testutil::WriteFileBytes(kDir + "evil.dll", "MZ the user's");
    const std::string lines[] = {
        "J\t3\tupgrade\t" + kDir + "\t" + std::to_string(setupwork::ProgramBits()),
        "F\t" + through + "victim.dll",
        "O\t" + system_ + "evil.dll\t" + kDir + "evil.dll\t1:1",
        "V\tHKLM\t" + kEntry + "\tUninstallString\t1\t" + Hex(Quoted(kDir + "evil.dll")) + "0000",
        "S\t" + system_ + "\t" + kDir + "evil.dll\t",
    };
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    testutil::WriteFileBytes(kDir + setupwork::kJournalFileName, text);
  }
  // Nothing of the planted journal was done.
  void ExpectSystemUntouched() const {
    EXPECT_EQ(testutil::ReadFileBytes(system_ + "victim.dll"), "the system's own");
    EXPECT_FALSE(win::PathExists(system_ + "evil.dll"));
    EXPECT_EQ(testutil::ReadFileBytes(kDir + "evil.dll"), "MZ the user's");
  }

  const std::string system_ = win::SystemDir() + "\\";
  testutil::TempDir logs_{{}, "statelog"};
};

// The journal is no longer looked for in the install folder: the upgrade,
// the install and the entry's removal each run as if it were not there.
TEST_F(StateFolder, AJournalPlantedInTheInstallFolderChangesNothing) {
  Install();
  PlantJournal(system_);
  const std::string entry = Value(kEntry, "UninstallString");
  EXPECT_EQ(Upgrade("V2.0"), 0u);
  ExpectSystemUntouched();
  EXPECT_EQ(Value(kEntry, "UninstallString"), entry);
  EXPECT_EQ(Value(std::string("SOFTWARE\\") + kMaker + "\\" + kKey, "LVER"), "V2.0");
  EXPECT_EQ(e2e::Count(e2e::LogLines(Log()), "recovery: "), 0u) << testutil::ReadFileBytes(Log());

  // This setup is V1.0 over the V2.0 just installed: told to go on.
  EXPECT_EQ(RunToEnd(Setup() + " /S /install /ALLOWDOWNGRADE /D=" + kDir), 0u);
  ExpectSystemUntouched();
  EXPECT_EQ(RunToEnd(Value(kEntry, "QuietUninstallString")), 0u);
  ExpectSystemUntouched();
  EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, kEntry));
  // The next run of the product's own ends well.
  EXPECT_EQ(RunToEnd(Setup() + " /S /install /D=" + kDir), 0u);
}

// The same journal reaching System32 through a folder link in the install
// folder, where Wine can make one.
TEST_F(StateFolder, AJournalPlantedWithALinkToTheSystemFolderChangesNothing) {
  Install();
  const std::string link = kDir + "系统";
  if (!CreateSymbolicLinkW(testutil::Wide(link).c_str(), testutil::Wide(win::SystemDir()).c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY) ||
      !win::FileExists(link + "\\victim.dll"))
    GTEST_SKIP() << "Wine made no folder link here (error " << GetLastError() << "): the case is not tried";
  PlantJournal(link + "\\");
  EXPECT_EQ(Upgrade("V2.0"), 0u);
  ExpectSystemUntouched();
  RemoveDirectoryW(testutil::Wide(link).c_str());
}

// A program put where an older version kept the uninstaller is never what
// the entry runs: the entry's commands name the state folder.
TEST_F(StateFolder, AReplacedUninstallerInTheInstallFolderIsNeverRun) {
  Install();
  CreateDirectoryW(testutil::Wide(kDir + "Uninstall").c_str(), nullptr);
  const std::string planted = kDir + "Uninstall\\Setup.exe";
  ASSERT_TRUE(CopyFileW(testutil::Wide(testutil::WinePath(USER_HELPER_EXE)).c_str(), testutil::Wide(planted).c_str(),
                        FALSE));
  for (const char* name : {"UninstallString", "QuietUninstallString", "DisplayIcon"}) {
    const std::string v = Value(kEntry, name);
    EXPECT_EQ(v.find(kDir + "Uninstall"), std::string::npos) << name << " = " << v;
  }
  EXPECT_EQ(Value(kEntry, "UninstallString"), Quoted(State() + "Setup.exe") + " /uninstall");
  EXPECT_EQ(RunToEnd(Value(kEntry, "QuietUninstallString")), 0u);
  EXPECT_FALSE(win::PathExists(planted + ".ran")) << "the planted program ran";
}

// An older version kept the copy in the install folder and named it in the
// entry: the upgrade moves both to the state folder.
TEST_F(StateFolder, AnUpgradeMovesAnOlderVersionsUninstaller) {
  Install();
  const std::string old = kDir + "Uninstall\\";
  CreateDirectoryW(testutil::Wide(old).c_str(), nullptr);
  ASSERT_TRUE(CopyFileW(testutil::Wide(State() + "Setup.exe").c_str(), testutil::Wide(old + "Setup.exe").c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(testutil::Wide(State() + "initconfig").c_str(), testutil::Wide(old + "initconfig").c_str(), FALSE));
  win::RegKey k;
  ASSERT_EQ(k.Open(HKEY_LOCAL_MACHINE, kEntry, KEY_SET_VALUE), ERROR_SUCCESS);
  ASSERT_EQ(k.WriteString("UninstallString", Quoted(old + "Setup.exe") + " /uninstall"), ERROR_SUCCESS);
  EXPECT_EQ(Upgrade("V2.0"), 0u);
  EXPECT_EQ(Value(kEntry, "UninstallString"), Quoted(State() + "Setup.exe") + " /uninstall");
  EXPECT_FALSE(win::PathExists(old));
  EXPECT_TRUE(win::FileExists(State() + "Setup.exe"));
}

// Another program keeps trying to open the journal while the run lasts: it
// never can (the run holds it without sharing and finishes it through that
// handle), and no journal stays behind for the next run to trip over.
TEST_F(StateFolder, AJournalHeldOpenAtTheCommitDoesNotStayBehind) {
  Install();
  const std::string journal = State() + setupwork::kJournalFileName;
  const std::string count = logs_ / "held.txt";
  auto reader = uiauto::StartProcess(Quoted(testutil::WinePath(USER_HELPER_EXE)) + " hold " + Quoted(journal) +
                                     " 15000 " + Quoted(count));
  ASSERT_TRUE(reader);
  for (int run = 0; run < 3; ++run) EXPECT_EQ(Upgrade("V" + std::to_string(2 + run) + ".0"), 0u) << run;
  ASSERT_EQ(reader->WaitForExit(60000), 0u);
  EXPECT_EQ(testutil::ReadFileBytes(count), "0") << "the reader got hold of a run's journal";
  EXPECT_FALSE(win::PathExists(journal));
  EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, std::string("SOFTWARE\\") + kMaker + " " + kKey + " Setup"));
  EXPECT_EQ(Upgrade("V9.0"), 0u);
}

// The entry's quiet removal leaves no file of the product: the install
// folder and the state folder go; the temporary copy that did the work is
// gone or waits in the system's list of deletions at the next restart.
TEST_F(StateFolder, AQuietUninstallLeavesNoFileOfTheProduct) {
  Install();
  ASSERT_TRUE(win::FileExists(State() + "Setup.exe"));
  EXPECT_EQ(RunToEnd(Value(kEntry, "QuietUninstallString") + " /LOG=" + Quoted(Log())), 0u);
  EXPECT_FALSE(win::PathExists(kDir));
  EXPECT_FALSE(win::PathExists(State()));
  EXPECT_FALSE(win::PathExists(setupwork::StateFolderParent(State()))) << "the maker's folder held nothing else";
  EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, kEntry));
  const std::vector<std::string> log = e2e::LogLines(Log());
  std::string copy;
  const std::string said = "uninstall: runs from a temporary copy, ";
  for (const std::string& line : log)
    if (line.rfind(said, 0) == 0) copy = line.substr(said.size());
  ASSERT_FALSE(copy.empty()) << testutil::ReadFileBytes(Log());
  const std::string copyDir = copy.substr(0, copy.rfind('\\'));
  const std::string pending = Pending();
  if (win::PathExists(copyDir)) {
    EXPECT_NE(pending.find(copyDir), std::string::npos) << "left, and not scheduled: " << copyDir << "\n" << pending;
    for (const std::string& name : testutil::ListDir(copyDir))
      EXPECT_NE(pending.find(copyDir + "\\" + name), std::string::npos) << name << "\n" << pending;
  }
  EXPECT_EQ(e2e::Count(log, "exit code 0"), 1u);
}

// A state folder that is not the administrators' alone (here a file has the
// name, which no check can take for such a folder) is not used: the run
// stops before it changes anything, with exit code 4 and the reason.
TEST_F(StateFolder, AStateFolderThatFailsTheCheckStopsTheRunBeforeAnyChange) {
  Make(folder_, "V1.0");
  ASSERT_EQ(setupwork::PrepareStateFolder(State()), ERROR_SUCCESS);  // the maker's level
  ASSERT_TRUE(RemoveDirectoryW(testutil::Wide(State()).c_str()));
  const std::string taken = State().substr(0, State().size() - 1);
  testutil::WriteFileBytes(taken, "not a folder");
  EXPECT_EQ(RunToEnd(Setup() + " /S /install /LOG=" + Quoted(Log()) + " /D=" + kDir), 4u);
  EXPECT_FALSE(win::PathExists(kDir));
  EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, std::string("SOFTWARE\\") + kMaker + "\\" + kKey));
  EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, kEntry));
  EXPECT_EQ(testutil::ReadFileBytes(taken), "not a folder");
  const std::string log = testutil::ReadFileBytes(Log());
  EXPECT_NE(log.find(setupwork::kStateFolderUnsafeText), std::string::npos) << log;
  DeleteFileW(testutil::Wide(taken).c_str());
}

}  // namespace
