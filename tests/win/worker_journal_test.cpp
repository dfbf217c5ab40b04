// A setup run is all or nothing. For every N, the run whose Nth change
// fails is undone to the machine's state before it: the same files byte
// for byte with the same attributes, the same UnInstall.ini, registry values
// and link files, and no journal or moved-aside file left. A run that ends
// well leaves no journal and no moved-aside file either. The state is read
// back through the system, not through the journal.
#include "app/Main.h"
#include "setupwork/ComServer.h"
#include "setupwork/Journal.h"
#include "setupwork/ProductKey.h"
#include "setupwork/SetupPass.h"
#include "setupwork/Shortcuts.h"
#include "setupwork/StateFolder.h"
#include "setupwork/UnInstall.h"
#include "ui/app.h"
#include "win/error.h"
#include "win/files.h"
#include "win/folders.h"
#include "win/handles.h"
#include "win/registry.h"
#include "win/registry_snapshot.h"
#include "win/retry.h"
#include "win/security.h"
#include "win/text.h"
#include "setup_folder.h"
#include "worker_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

using setupwork::Mode;
using State = testutil::TreeState;

class JournalTest : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    ui::Application::Get().Initialize();
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, workertest::kMakerKey);
    RegDeleteTreeA(HKEY_CLASSES_ROOT, workertest::kClassKey);
    run_.session.installDir = temp_ / "产品 目录\\";
    run_.session.tempDir = temp_.path() + "\\";
    run_.session.version = "V3.2.1";
    run_.session.programGroup = "ZKPV 演示系统";
    folders_ = workertest::PointShellFoldersAt(temp_.path());
    workertest::WriteDemoProduct(folder_, run_.session.tempDir, testutil::ReadFileBytes(workertest::ControlPath()));
  }
  void TearDown() override {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, workertest::kMakerKey);
    RegDeleteTreeA(HKEY_CLASSES_ROOT, workertest::kClassKey);
  }
  std::string Install(const std::string& rel) const { return run_.session.installDir + rel; }
  static std::string StateDir() { return setupwork::StateFolder(setupwork::ProductIdentity()); }
  static std::string Entry() { return setupwork::ProductIdentity().UninstallEntryKey(); }
  void EachFailingChangeUndone(Mode mode);

  // Runs a worker of mode to its end; what ended it ("" for a normal end).
  std::string Run(Mode mode, int failAt) {
    run_.finished = false;
    setupwork::SetupParams params = run_.session.ParamsFor(mode);
    setupwork::seams::Pass seams;
    seams.journal.failAt = failAt;
    if (!packedConfig_.empty()) params.packedConfig = packedConfig_;
    workertest::RecordingPage page;
    auto w = std::make_unique<setupwork::SetupWorker>(params, page, run_.currentFileText, run_.finished,
                                                      setupwork::BatchLimits{}, seams);
    EXPECT_TRUE(workertest::RunToEnd(*w)) << "the worker did not end";
    return workertest::FatalText(*w);
  }

  // What a run may change, read back through the system.
  State Snapshot() const {
    State state;
    testutil::AddTree(state, "temp", temp_.path());  // the install directory, the user's folders, the marker
    testutil::AddTree(state, "state", StateDir());   // the journal's and the uninstaller's folder
    state["state folder"] = win::DirectoryExists(StateDir()) ? "yes" : "no";
    for (const char* value : {"LDIR", "LVER"}) {
      auto v = workertest::RegString(HKEY_LOCAL_MACHINE, workertest::kProductKey, value);
      state[std::string("ProductKey ") + value] = v ? *v : "(missing)";
    }
    state["ProductKey"] = workertest::RegKeyExists(HKEY_LOCAL_MACHINE, workertest::kProductKey) ? "yes" : "no";
    state["maker key"] = workertest::RegKeyExists(HKEY_LOCAL_MACHINE, workertest::kMakerKey) ? "yes" : "no";
    state["marker"] =
        workertest::RegKeyExists(HKEY_LOCAL_MACHINE, setupwork::ProductIdentity().RunMarkerKey()) ? "yes" : "no";
    // The key too: one left empty reads like one that is gone.
    state["entry key"] = workertest::RegKeyExists(HKEY_LOCAL_MACHINE, Entry()) ? "yes" : "no";
    state["entry"] = EntryValues();
    auto server = workertest::RegString(HKEY_CLASSES_ROOT, workertest::kServerKey, "");
    state["class"] = workertest::RegKeyExists(HKEY_CLASSES_ROOT, workertest::kClassKey)
                         ? "server " + server.value_or("-")
                         : "(not registered)";
    return state;
  }

  // The Programs-and-Features entry's values, name, type and bytes ("" when absent).
  static std::string EntryValues() {
    win::RegKey key;
    std::string out;
    if (key.Open(HKEY_LOCAL_MACHINE, Entry(), KEY_READ) != ERROR_SUCCESS) return out;
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      DWORD chars = 256, type = 0;
      BYTE data[2048];
      DWORD size = sizeof(data);
      if (RegEnumValueW(key.get(), i, name, &chars, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
      out += testutil::Utf8(std::wstring(name, chars)) + ":" + std::to_string(type) + ":" +
             std::string(reinterpret_cast<const char*>(data), size) + "\n";
    }
    return out;
  }

  // An installed older version: the demo product installed, then every file
  // given other bytes (the first also odd attributes) and LVER another value.
  // files: the install's [files] records, before UnInstall.ini is changed too.
  void InstallOlderVersion(std::vector<std::string>* files = nullptr) {
    ASSERT_EQ(Run(Mode::Install, 0), "");
    if (files) *files = workertest::SectionKeys(Install("UnInstall.ini"), "files");
    bool first = true;
    for (const std::string& name : workertest::ListDir(Install(""))) {
      const std::string path = Install(name);
      if (workertest::Attributes(path) & FILE_ATTRIBUTE_DIRECTORY) continue;
      testutil::WriteFileBytes(path, "older " + name + "\r\n" + testutil::ReadFileBytes(path).substr(0, 100));
      if (first && name != "UnInstall.ini") {
        SetFileAttributesW(testutil::Wide(path).c_str(), FILE_ATTRIBUTE_HIDDEN);
        first = false;
      }
    }
    workertest::RegSetString(HKEY_LOCAL_MACHINE, workertest::kProductKey, "LVER", "V1.0");
    if (workertest::RegKeyExists(HKEY_LOCAL_MACHINE, Entry()))
      workertest::RegSetString(HKEY_LOCAL_MACHINE, Entry(), "DisplayVersion", "V1.0");
  }

  testutil::TempDir temp_;
  workertest::WorkerSession run_;
  testutil::SetupFolder folder_{workertest::ExeDir()};
  workertest::UserFolders folders_;
  std::string packedConfig_;  // not empty: the packed configuration the uninstaller copy takes
};

TEST_P(JournalTest, EveryFailingChangeLeavesTheStateBeforeTheRun) { EachFailingChangeUndone(GetParam()); }

void JournalTest::EachFailingChangeUndone(Mode mode) {
  if (mode == Mode::Upgrade) InstallOlderVersion();
  const State before = Snapshot();
  int n = 1;
  for (;; ++n) {
    SCOPED_TRACE("change " + std::to_string(n) + " fails");
    const std::string end = Run(mode, n);
    if (end.empty()) break;  // the run has fewer changes than n
    EXPECT_NE(end.find("made to fail"), std::string::npos) << end;
    ASSERT_EQ(Snapshot(), before);
    ASSERT_LT(n, 200) << "the run never got past its failures";
  }
  // The product has data files, packages, a control, a loose file, a key
  // and links: far more than a handful of changes, each one tried above.
  EXPECT_GT(n, 15);
  EXPECT_TRUE(run_.finished);

  // The run that got through: the product in place, nothing of the journal.
  const State after = Snapshot();
  EXPECT_EQ(testutil::ReadFileBytes(Install("说明.txt")), "说明 new");
  for (const auto& [path, what] : after) {
    EXPECT_EQ(path.find(setupwork::kJournalFileName), std::string::npos) << path;
    EXPECT_EQ(path.find("~setupold"), std::string::npos) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, JournalTest, ::testing::Values(Mode::Install, Mode::Upgrade),
                         [](const auto& info) { return info.param == Mode::Install ? "Install" : "Upgrade"; });

// uninstall=1: the uninstaller copy and the Programs-and-Features entry are
// changes of the run like any other, each undone when a later one fails; an
// upgrade that fails leaves the entry as the older version wrote it.
class UninstallJournalTest : public JournalTest {
 protected:
  void SetUp() override {
    JournalTest::SetUp();
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, Entry().c_str());
    run_.session.uninstall = true;
    run_.session.caption = "ZKPV 演示系统";
    run_.session.publisher = "Talvenor";
    run_.session.size = "2.4 MB";
    folder_.WriteConfig("[System]\r\ncaption=ZKPV 演示系统\r\n");
    packedConfig_ = folder_ / "initconfig";
  }
  void TearDown() override {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, Entry().c_str());
    JournalTest::TearDown();
  }
};

TEST_P(UninstallJournalTest, EveryFailingChangeLeavesTheStateBeforeTheRun) {
  EachFailingChangeUndone(GetParam());
  EXPECT_EQ(workertest::RegString(HKEY_LOCAL_MACHINE, Entry(), "DisplayVersion"), "V3.2.1");
  EXPECT_TRUE(win::FileExists(StateDir() + "Setup.exe"));
  EXPECT_TRUE(win::FileExists(StateDir() + "initconfig"));
  EXPECT_FALSE(win::PathExists(Install("Uninstall"))) << "nothing of the uninstaller where others may write";
}

INSTANTIATE_TEST_SUITE_P(Modes, UninstallJournalTest, ::testing::Values(Mode::Install, Mode::Upgrade),
                         [](const auto& info) { return info.param == Mode::Install ? "Install" : "Upgrade"; });

// A journal left by a run that was cut off is finished by the next start:
// rolled back, also when the rollback itself was cut off and runs again.
TEST_P(JournalTest, AnUnfinishedJournalIsRolledBackAtTheNextStart) {
  const Mode mode = GetParam();
  if (mode == Mode::Upgrade) InstallOlderVersion();
  const State before = Snapshot();
  // A run held at big.dat and then ended for good (as a killed process
  // would be): nothing is undone and the journal stays.
  workertest::RecordingPage page;
  setupwork::SetupParams params = run_.session.ParamsFor(mode);
  {
    auto w = std::make_unique<setupwork::SetupWorker>(params, page, run_.currentFileText, run_.finished);
    page.onFileName = [&](const std::string& text) {
      if (text == Install("big.dat")) w->Hold();
    };
    w->Start();
    ASSERT_TRUE(testutil::WaitUntil([&] { return w->Held(); }, 60000, workertest::ServeMessages));
  }  // destroyed while held: terminated, nothing undone
  ASSERT_TRUE(workertest::FileExists(StateDir() + setupwork::kJournalFileName));
  EXPECT_FALSE(workertest::FileExists(Install(setupwork::kJournalFileName)));
  EXPECT_NE(Snapshot(), before);

  const std::string marker = setupwork::ProductIdentity().RunMarkerKey();
  const auto found = setupwork::FindUnfinishedRuns(marker);
  ASSERT_EQ(found, std::vector<std::string>{StateDir() + setupwork::kJournalFileName}) << "found through the marker";
  // Twice: a rollback that ran before (and was cut off) changes nothing.
  // (In the install the journal's folder goes with the run.)
  const std::string copy = temp_ / "again.journal";
  ASSERT_TRUE(CopyFileW(testutil::Wide(found[0]).c_str(), testutil::Wide(copy).c_str(), FALSE));
  setupwork::FinishReport report = setupwork::FinishJournal(found[0], marker);
  EXPECT_TRUE(report.complete()) << report.failures.front();
  EXPECT_FALSE(report.committed);
  EXPECT_EQ(report.mode, mode == Mode::Upgrade ? "upgrade" : "install");
  if (mode == Mode::Upgrade) {
    ASSERT_TRUE(MoveFileW(testutil::Wide(copy).c_str(), testutil::Wide(found[0]).c_str()));
    report = setupwork::FinishJournal(found[0], marker);
    EXPECT_TRUE(report.complete()) << report.failures.front();
  }
  DeleteFileW(testutil::Wide(copy).c_str());
  setupwork::RemoveStateFolderIfEmpty(StateDir());  // the run's own rollback does this
  EXPECT_EQ(Snapshot(), before);
}

// An upgrade leaves exactly the new version: what the older one recorded
// and this one no longer ships goes through the journal, so a kill or a
// failure at any change brings it back; the folders it leaves empty go
// once the run is done. A user's file, a recorded data file, a registered
// server and a recorded file outside the install folder stay.
class ObsoleteFiles : public JournalTest {};

TEST_F(ObsoleteFiles, GoWithTheUpgradeAndComeBackWhenItIsUndone) {
  std::vector<std::string> newFiles;  // what this version records
  InstallOlderVersion(&newFiles);
  const std::string outside = temp_ / "outside.txt";
  // What the older version shipped beside today's files, and recorded.
  const std::vector<std::string> dropped = {Install("旧插件\\子目录\\a.dll"), Install("旧插件\\b.dll"),
                                            Install("old.exe"), Install("保留\\gone.txt")};
  ASSERT_TRUE(win::CreateDirTree(Install("旧插件\\子目录")));
  ASSERT_TRUE(win::CreateDirTree(Install("保留")));
  ASSERT_TRUE(win::CreateDirTree(Install("数据")));
  for (const std::string& f : dropped) testutil::WriteFileBytes(f, "older " + f);
  SetFileAttributesW(testutil::Wide(Install("old.exe")).c_str(), FILE_ATTRIBUTE_READONLY);
  testutil::WriteFileBytes(Install("数据\\旧数据.db"), "the customer's old data");
  testutil::WriteFileBytes(outside, "outside");
  testutil::WriteFileBytes(Install("旧控件.ocx"), "an older control");
  // Never recorded: the user's own.
  testutil::WriteFileBytes(Install("用户笔记.txt"), "mine");
  testutil::WriteFileBytes(Install("保留\\mine.txt"), "mine too");
  {
    const setupwork::UninstallRecord record(Install(""));
    for (const std::string& f : dropped) record.Write("files", f);
    record.Write("files", Install("missing.dll"));  // gone already: only its record goes
    record.Write("files", Install("数据\\旧数据.db"));
    record.Write("datafile", Install("数据\\旧数据.db"));
    record.Write("files", Install("旧控件.ocx"));  // registered: stays with its registration
    record.Write("RegComment", Install("旧控件.ocx"));
    record.Write("files", outside);
    record.Write("files", Install("..\\outside.txt"));
  }
  const State before = Snapshot();
  std::vector<std::string> records = workertest::SectionKeys(Install("UnInstall.ini"), "files");

  // Held once the removals are done, then ended for good as a killed
  // process is: the next start's rollback brings every file back.
  {
    workertest::RecordingPage page;
    auto w = std::make_unique<setupwork::SetupWorker>(run_.session.ParamsFor(Mode::Upgrade), page,
                                                      run_.currentFileText, run_.finished);
    page.onFileName = [&](const std::string& text) {
      if (text == Install("big.dat")) w->Hold();
    };
    w->Start();
    ASSERT_TRUE(testutil::WaitUntil([&] { return w->Held(); }, 60000, workertest::ServeMessages));
    EXPECT_FALSE(workertest::FileExists(Install("old.exe"))) << "removed before the packages";
  }
  const std::string marker = setupwork::ProductIdentity().RunMarkerKey();
  const auto found = setupwork::FindUnfinishedRuns(marker);
  ASSERT_EQ(found.size(), 1u);
  const setupwork::FinishReport report = setupwork::FinishJournal(found[0], marker);
  EXPECT_TRUE(report.complete()) << report.failures.front();
  setupwork::RemoveStateFolderIfEmpty(StateDir());  // the run's own rollback does this
  EXPECT_EQ(Snapshot(), before);

  // Each change of the run made to fail in turn, the removals among them.
  int n = 1;
  for (;; ++n) {
    SCOPED_TRACE("change " + std::to_string(n) + " fails");
    const std::string end = Run(Mode::Upgrade, n);
    if (end.empty()) break;
    EXPECT_NE(end.find("made to fail"), std::string::npos) << end;
    ASSERT_EQ(Snapshot(), before);
    ASSERT_LT(n, 200) << "the run never got past its failures";
  }

  for (const std::string& f : dropped) EXPECT_FALSE(win::PathExists(f)) << f;
  EXPECT_FALSE(win::PathExists(Install("旧插件"))) << "a folder left empty goes, its emptied subfolder first";
  EXPECT_EQ(testutil::ReadFileBytes(Install("保留\\mine.txt")), "mine too");
  EXPECT_EQ(testutil::ReadFileBytes(Install("用户笔记.txt")), "mine");
  EXPECT_EQ(testutil::ReadFileBytes(Install("数据\\旧数据.db")), "the customer's old data");
  EXPECT_EQ(testutil::ReadFileBytes(outside), "outside");
  EXPECT_EQ(testutil::ReadFileBytes(Install("旧控件.ocx")), "an older control");
  // The records before the run but those of the files gone, and the new
  // version's; no other.
  std::erase_if(records, [&](const std::string& r) {
    return r == Install("missing.dll") || std::find(dropped.begin(), dropped.end(), r) != dropped.end();
  });
  for (const std::string& f : newFiles)
    if (std::find(records.begin(), records.end(), f) == records.end()) records.push_back(f);
  std::vector<std::string> recorded = workertest::SectionKeys(Install("UnInstall.ini"), "files");
  std::sort(records.begin(), records.end());
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(recorded, records);
  for (const auto& [path, what] : Snapshot()) {
    EXPECT_EQ(path.find(setupwork::kJournalFileName), std::string::npos) << path;
    EXPECT_EQ(path.find("~setupold"), std::string::npos) << path;
  }
}

}  // namespace

namespace {

// A file that the run makes and then writes again (two packages name it),
// in a directory where it also replaces an old file: undone, the new file
// is gone and the old one back, whatever order the rollback meets them in.
TEST(JournalOrder, AFileTheRunWritesTwiceIsGoneAfterTheRollback) {
  ui::Application::Get().Initialize();
  testutil::TempDir temp;
  testutil::SetupFolder folder{workertest::ExeDir()};
  workertest::WorkerSession run;
  run.session.installDir = temp / "产品\\";
  run.session.tempDir = temp.path() + "\\";
  run.session.version = "V2";
  CreateDirectoryW(testutil::Wide(run.session.installDir).c_str(), nullptr);
  testutil::WriteFileBytes(run.session.installDir + "old.txt", "old");
  folder.AddPackage("one.pak", {{"old.txt", "new"}, {"dup.txt", "first"}});
  folder.AddPackage("two.pak", {{"dup.txt", "second"}});
  folder.Write("bad.pak", "not a package at all, not even its header");
  workertest::PrepareConfig("[getfile]\r\nfile1=" + folder.Rel("one.pak") + "\r\nfile2=" + folder.Rel("two.pak") +
                                "\r\nfile3=" + folder.Rel("bad.pak") +
                                "\r\n[SetupFile]\r\nfile1=%app%\r\nfile2=%app%\r\nfile3=%app%\r\n",
                            run.session.tempDir);
  workertest::RecordingPage page;
  setupwork::SetupWorker worker = run.Worker(Mode::Upgrade, page);
  ASSERT_TRUE(workertest::RunToEnd(worker));
  EXPECT_NE(workertest::FatalText(worker), "");
  ASSERT_FALSE(page.fileNames.empty());
  EXPECT_NE(page.fileNames.back().find("bad.pak"), std::string::npos) << "the second write went through";
  EXPECT_EQ(workertest::ListDir(run.session.installDir), std::vector<std::string>{"old.txt"});
  EXPECT_EQ(testutil::ReadFileBytes(run.session.installDir + "old.txt"), "old");
}

}  // namespace

namespace {

// A journal found at the start steers an elevated rollback, so only one
// where an administrator alone can write is followed (LDIR, and the marker
// under HKEY_LOCAL_MACHINE, never a file in the user's TEMP), and one with a
// record beyond what a run of the product touches is refused whole. Each
// crafted journal below lies in the install directory and holds one such
// record after a harmless one: nothing outside changes, nothing of the
// journal is done, and it stays for an administrator to look at.
class CraftedJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::Application::Get().Initialize();
    Clean();
    folders_ = workertest::PointShellFoldersAt(temp_.path());
    CreateDirectoryW(testutil::Wide(dir_).c_str(), nullptr);
    ASSERT_EQ(setupwork::PrepareStateFolder(StateDir()), ERROR_SUCCESS);
    workertest::RegSetString(HKEY_LOCAL_MACHINE, setupwork::ProductIdentity().RunMarkerKey(),
                             setupwork::kMarkerJournalValue, Journal());
    CreateDirectoryW(testutil::Wide(outside_).c_str(), nullptr);
    CreateDirectoryW(testutil::Wide((outside_ + "\\folder")).c_str(), nullptr);
    CreateDirectoryW(testutil::Wide((outside_ + "\\empty")).c_str(), nullptr);
    CreateDirectoryW(testutil::Wide((outside_ + "\\~setupold1-1.tmp")).c_str(), nullptr);
    CreateDirectoryW(testutil::Wide((outside_ + "\\~setupold1-1.tmp\\1")).c_str(), nullptr);
    testutil::WriteFileBytes(outside_ + "\\victim.txt", "victim");
    testutil::WriteFileBytes(outside_ + "\\payload.dll", "MZ payload");
    testutil::WriteFileBytes(outside_ + "\\folder\\a.txt", "a");
    testutil::WriteFileBytes(outside_ + "\\~setupold1-1.tmp\\1\\victim.txt", "MZ payload");
    testutil::WriteFileBytes(dir_ + "new.txt", "made by the run");
    // What an O record inside could put back over a file outside.
    CreateDirectoryW(testutil::Wide(dir_ + "~setupold1-1.tmp").c_str(), nullptr);
    CreateDirectoryW(testutil::Wide(dir_ + "~setupold1-1.tmp\\1").c_str(), nullptr);
    testutil::WriteFileBytes(dir_ + "~setupold1-1.tmp\\1\\victim.txt", "MZ payload");
    workertest::RegSetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Victim", "v", "keep");
    workertest::RegSetString(HKEY_CLASSES_ROOT, kOtherClass, "", "another program's class");
    workertest::RegSetString(HKEY_LOCAL_MACHINE, workertest::kProductKey, "LDIR", dir_);
    starter_ = setupwork::SetRegSvr32Starter([this](const std::string&, const std::string&) -> std::optional<DWORD> {
      ++regsvr32_;
      return 0;
    });
  }
  void TearDown() override {
    setupwork::SetRegSvr32Starter(starter_);
    Clean();
  }
  static void Clean() {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, workertest::kMakerKey);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, setupwork::ProductIdentity().RunMarkerKey().c_str());
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Victim");
    RegDeleteTreeA(HKEY_CLASSES_ROOT, kOtherClass);
    win::RemoveTree(StateDir());
  }
  static constexpr const char* kOtherClass = "CLSID\\{00000000-0000-0000-0000-000000000001}";
  static std::string StateDir() { return setupwork::StateFolder(setupwork::ProductIdentity()); }
  std::string Journal() const { return StateDir() + setupwork::kJournalFileName; }
  void WriteJournal(const std::string& path, const std::vector<std::string>& lines) const {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    testutil::WriteFileBytes(path, text);
  }
  std::string Header(const std::string& installDir, int bits = setupwork::ProgramBits()) const {
    return "J\t2\tupgrade\t" + installDir + "\t" + std::to_string(bits);
  }
  State Outside() const {
    State state;
    testutil::AddTree(state, "outside", outside_);
    state["victim key"] = workertest::RegString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Victim", "v").value_or("(missing)");
    state["RegSvr32 runs"] = std::to_string(regsvr32_);
    state["other class"] = workertest::RegString(HKEY_CLASSES_ROOT, kOtherClass, "").value_or("(missing)");
    return state;
  }

  testutil::TempDir temp_;
  const std::string dir_ = temp_ / "产品\\";
  const std::string outside_ = temp_ / "outside";
  workertest::UserFolders folders_;
  setupwork::ProcessStarter starter_;
  int regsvr32_ = 0;
};

TEST_F(CraftedJournal, ARecordBeyondTheProductIsRefusedAndNothingIsDone) {
  const std::string sys = win::SystemDir();
  const std::string o = outside_;
  struct Case {
    const char* name;
    std::string header;
    std::string record;
  };
  const std::vector<Case> cases = {
      {"created file outside", Header(dir_), "F\t" + o + "\\victim.txt"},
      {"a path that climbs out", Header(dir_), "F\t" + dir_ + "..\\outside\\victim.txt"},
      {"kept file put back outside", Header(dir_),
       "O\t" + o + "\\victim.txt\t" + dir_ + "~setupold1-1.tmp\\1\\victim.txt\t"},
      {"kept file kept outside", Header(dir_),
       "O\t" + dir_ + "new.txt\t" + o + "\\~setupold1-1.tmp\\1\\victim.txt\t"},
      {"link outside", Header(dir_), "L\t" + o + "\\victim.txt"},
      {"record file outside", Header(dir_), "U\t" + o + "\\victim.txt\t" + o + "\\payload.dll"},
      {"record copy outside", Header(dir_), "U\t" + dir_ + "UnInstall.ini\t" + o + "\\payload.dll"},
      {"temporary folder outside", Header(dir_), "T\t" + o + "\\folder"},
      {"old files outside", Header(dir_), "B\t" + o + "\\~setupold1-1.tmp"},
      {"folder outside", Header(dir_), "D\t" + o + "\\empty"},
      {"machine key", Header(dir_), "K\tHKLM\tSOFTWARE\\Victim"},
      {"machine value", Header(dir_), "V\tHKLM\tSOFTWARE\\Victim\tv\t-\t"},
      {"RegSvr32 from elsewhere", Header(dir_), "S\t" + o + "\t" + dir_ + "CellCtrl5.ocx\t"},
      {"server outside", Header(dir_), "S\t" + sys + "\t" + o + "\\payload.dll\t"},
      {"class key of another class", Header(dir_), "R\tHKCR\t" + std::string(kOtherClass) + "\t-"},
  };
  const State before = Outside();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteJournal(Journal(), {c.header, "F\t" + dir_ + "new.txt", c.record});
    const Main::Recovery recovery = Main::RecoverUnfinishedRuns();
    EXPECT_TRUE(recovery.found);
    EXPECT_FALSE(recovery.complete);
    EXPECT_NE(recovery.message.find(Journal()), std::string::npos) << recovery.message;
    EXPECT_EQ(Outside(), before);
    EXPECT_TRUE(workertest::FileExists(dir_ + "new.txt")) << "a refused journal is not done in part";
    EXPECT_TRUE(workertest::FileExists(Journal())) << "left for an administrator";
  }

  // The same harmless record alone is done: the refusals above were the
  // records', not the setup's.
  WriteJournal(Journal(), {Header(dir_), "F\t" + dir_ + "new.txt"});
  const Main::Recovery recovery = Main::RecoverUnfinishedRuns();
  EXPECT_TRUE(recovery.found);
  EXPECT_TRUE(recovery.complete) << recovery.message;
  EXPECT_FALSE(workertest::FileExists(dir_ + "new.txt"));
  EXPECT_FALSE(workertest::FileExists(Journal()));
}

// A journal written by the Setup.exe of the other width used the other
// registry view: refused, and the message names the Setup.exe to run.
TEST_F(CraftedJournal, AJournalOfTheOtherWidthNamesTheSetupToRun) {
  const int other = setupwork::ProgramBits() == 64 ? 32 : 64;
  WriteJournal(Journal(), {Header(dir_, other), "F\t" + dir_ + "new.txt"});
  const Main::Recovery recovery = Main::RecoverUnfinishedRuns();
  EXPECT_FALSE(recovery.complete);
  EXPECT_NE(recovery.message.find(std::to_string(other) + " 位的 Setup.exe"), std::string::npos) << recovery.message;
  EXPECT_TRUE(workertest::FileExists(dir_ + "new.txt"));
}

// Any program of the user can write its TEMP: a marker there, naming a
// journal elsewhere, is not read at all.
TEST_F(CraftedJournal, AMarkerInTheUsersTempIsNotFollowed) {
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, workertest::kMakerKey);
  const std::string planted = outside_ + "\\" + setupwork::kJournalFileName;
  WriteJournal(planted, {Header(outside_ + "\\"), "F\t" + outside_ + "\\victim.txt"});
  testutil::WriteFileBytes(win::TempDir() + "SetupRun.marker", planted);
  const State before = Outside();
  const Main::Recovery recovery = Main::RecoverUnfinishedRuns();
  DeleteFileW(testutil::Wide((win::TempDir() + "SetupRun.marker")).c_str());
  EXPECT_FALSE(recovery.found) << recovery.message;
  EXPECT_EQ(Outside(), before);
}

// A run holds its journal open without sharing while it lasts: recovery in
// another process (another session's Setup.exe) leaves it alone and says so.
TEST_F(CraftedJournal, AJournalThatALiveRunHoldsIsLeftAlone) {
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, workertest::kMakerKey);  // found through the marker alone
  DeleteFileW(testutil::Wide((dir_ + "new.txt")).c_str());
  {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, setupwork::ProductIdentity().RunMarkerKey().c_str());
    setupwork::RunJournal live(dir_, setupwork::ProductIdentity().RunMarkerKey(), false, "upgrade",
                               {.journalDir = StateDir()});
    testutil::WriteFileBytes(temp_ / "staged.txt", "new");
    live.PlaceFile(temp_ / "staged.txt", dir_ + "new.txt");
    const Main::Recovery recovery = Main::RecoverUnfinishedRuns();
    EXPECT_TRUE(recovery.busy);
    EXPECT_NE(recovery.message.find(Journal()), std::string::npos) << recovery.message;
    EXPECT_EQ(testutil::ReadFileBytes(dir_ + "new.txt"), "new");
    // A second run into the same folder never appends to the live one.
    EXPECT_THROW(setupwork::RunJournal(dir_, "", false, "upgrade", {.journalDir = StateDir()}), win::Error);
    live.RollBack();
  }
  EXPECT_FALSE(workertest::FileExists(dir_ + "new.txt"));
  EXPECT_FALSE(workertest::RegKeyExists(HKEY_LOCAL_MACHINE, setupwork::ProductIdentity().RunMarkerKey()));
}

// A journal where another account may write is not trusted, whatever it
// says: one in the install directory (where an older version kept it) is not
// even looked at, and one that the marker names there is refused.
TEST_F(CraftedJournal, AJournalOutsideTheStateFolderIsNotActedOn) {
  const std::string planted = dir_ + setupwork::kJournalFileName;
  WriteJournal(planted, {Header(dir_), "F\t" + dir_ + "new.txt"});
  const State before = Outside();
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named by the marker" : "in the install directory alone");
    if (named) {
      workertest::RegSetString(HKEY_LOCAL_MACHINE, setupwork::ProductIdentity().RunMarkerKey(),
                               setupwork::kMarkerJournalValue, planted);
    } else {
      RegDeleteTreeA(HKEY_LOCAL_MACHINE, setupwork::ProductIdentity().RunMarkerKey().c_str());
    }
    const Main::Recovery recovery = Main::RecoverUnfinishedRuns();
    EXPECT_EQ(recovery.found, named) << recovery.message;
    EXPECT_EQ(recovery.complete, !named);
    if (named) {
      EXPECT_NE(recovery.message.find(planted), std::string::npos) << recovery.message;
    }
    EXPECT_TRUE(workertest::FileExists(dir_ + "new.txt"));
    EXPECT_TRUE(workertest::FileExists(planted));
    EXPECT_EQ(Outside(), before);
  }
}

// A trusted journal names paths in the install directory, which another
// account may write: a folder link put there since leads nowhere outside.
// Each undo opens its path without following a link and acts only where the
// handle's final path is the product's.
TEST_F(CraftedJournal, AnUndoNeverFollowsALinkOutOfTheProductsFolders) {
  const std::string link = dir_ + "链接";
  // (Tried with a relative target too: Wine resolves some forms and not others.)
  bool linked = false;
  for (const std::string& target : {outside_, std::string("..\\outside")}) {
    RemoveDirectoryW(testutil::Wide(link).c_str());
    linked = CreateSymbolicLinkW(testutil::Wide(link).c_str(), testutil::Wide(target).c_str(),
                                 SYMBOLIC_LINK_FLAG_DIRECTORY) &&
             win::FileExists(link + "\\victim.txt");
    if (linked) break;
  }
  if (!linked) GTEST_SKIP() << "no folder link could be made here (error " << GetLastError() << ")";
  const std::string kept = dir_ + "~setupold1-1.tmp";
  CreateDirectoryW(testutil::Wide(kept).c_str(), nullptr);
  CreateDirectoryW(testutil::Wide(kept + "\\1").c_str(), nullptr);
  testutil::WriteFileBytes(kept + "\\1\\payload.dll", "MZ payload");
  struct Case {
    const char* name;
    std::vector<std::string> records;
  };
  const std::vector<Case> cases = {
      {"a placed file through the link", {"F\t" + link + "\\victim.txt"}},
      {"a kept file put back through the link",
       {"B\t" + kept, "O\t" + link + "\\payload.dll\t" + kept + "\\1\\payload.dll\t1:1"}},
      {"a made folder through the link", {"D\t" + link + "\\empty"}},
      {"a temporary folder through the link", {"T\t" + link + "\\folder"}},
  };
  const State before = Outside();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = {Header(dir_)};
    lines.insert(lines.end(), c.records.begin(), c.records.end());
    WriteJournal(Journal(), lines);
    workertest::RegSetString(HKEY_LOCAL_MACHINE, setupwork::ProductIdentity().RunMarkerKey(),
                             setupwork::kMarkerJournalValue, Journal());
    const Main::Recovery recovery = Main::RecoverUnfinishedRuns();
    EXPECT_TRUE(recovery.found);
    EXPECT_FALSE(recovery.complete) << "what leads outside is reported, not done";
    EXPECT_NE(recovery.message.find("outside the product's folders"), std::string::npos) << recovery.message;
    EXPECT_EQ(Outside(), before);
  }
  RemoveDirectoryW(testutil::Wide(link).c_str());
}

// An install directory given with short names (/D=C:\PROGRA~1\…) is the
// same folder to the handles the undo acts through: undone, not refused.
TEST_F(CraftedJournal, AnInstallDirectoryNamedWithShortNamesIsUndone) {
  const std::string dir = temp_ / "a rather long install folder";
  CreateDirectoryW(testutil::Wide(dir).c_str(), nullptr);
  testutil::WriteFileBytes(dir + "\\made.txt", "made by the run");
  wchar_t buf[MAX_PATH];
  const DWORD n = GetShortPathNameW(testutil::Wide(dir).c_str(), buf, MAX_PATH);
  ASSERT_GT(n, 0u);
  const std::string given = testutil::Utf8(std::wstring(buf, n)) + "\\";
  if (given == dir + "\\") GTEST_SKIP() << "no short name here";
  WriteJournal(Journal(), {Header(given), "F\t" + given + "made.txt"});
  const Main::Recovery recovery = Main::RecoverUnfinishedRuns();
  EXPECT_TRUE(recovery.found);
  EXPECT_TRUE(recovery.complete) << recovery.message;
  EXPECT_FALSE(workertest::FileExists(dir + "\\made.txt"));
}

// A damaged line, or a second header appended by an older Setup.exe, is
// logged and skipped; every record that can be read is undone.
TEST_F(CraftedJournal, LinesThatCannotBeReadAreSkippedNotABlock) {
  testutil::WriteFileBytes(dir_ + "second.txt", "made by the second run");
  WriteJournal(Journal(), {Header(dir_), "F\t" + dir_ + "new.txt", "Q\tgarbage", Header(dir_), "V\tHKLM",
                           "F\t" + dir_ + "second.txt"});
  const Main::Recovery recovery = Main::RecoverUnfinishedRuns();
  EXPECT_TRUE(recovery.found);
  EXPECT_TRUE(recovery.complete) << recovery.message;
  EXPECT_FALSE(workertest::FileExists(dir_ + "new.txt"));
  EXPECT_FALSE(workertest::FileExists(dir_ + "second.txt"));
  EXPECT_FALSE(workertest::FileExists(Journal()));
}

}  // namespace

namespace {

// A name missing from the folder's listing whose file turns out to exist
// (Windows took the name for an old file's, as it does for a short name or a
// name it alters) holds an old file: kept and put back, never deleted as new;
// also when the run is killed right after it wrote the name down as new (F)
// or as not new after all (N), and the next start rolls back.
TEST(JournalOldFiles, ANewNameThatTurnsOutToExistIsKeptAsAnOldFile) {
  struct Killed {};
  for (const char* killedAfter : {"", "F", "N"}) {
    SCOPED_TRACE(std::string("killed after the record: ") + killedAfter);
    testutil::TempDir temp;
    const std::string dir = temp / "产品\\";
    CreateDirectoryW(testutil::Wide(dir).c_str(), nullptr);
    testutil::WriteFileBytes(dir + "first.txt", "old first");
    testutil::WriteFileBytes(temp / "1", "new first");
    testutil::WriteFileBytes(temp / "2", "new second");
    setupwork::JournalOptions options;
    options.recorded = [&](const std::string& line) {
      if (*killedAfter && line.rfind(std::string(killedAfter) + "\t" + dir + "second.txt", 0) == 0) throw Killed{};
    };
    try {
      setupwork::RunJournal journal(dir, "", false, "upgrade", options);
      journal.PlaceFile(temp / "1", dir + "first.txt");  // the folder is listed here
      testutil::WriteFileBytes(dir + "second.txt", "old second");
      journal.PlaceFile(temp / "2", dir + "second.txt");
      EXPECT_EQ(testutil::ReadFileBytes(dir + "second.txt"), "new second");
      const setupwork::FinishReport report = journal.RollBack();
      EXPECT_TRUE(report.complete()) << report.failures.front();
      EXPECT_STREQ(killedAfter, "");
    } catch (const Killed&) {
      // Cut off there, nothing undone: the next start finishes the journal.
      const setupwork::FinishReport report = setupwork::FinishJournal(dir + setupwork::kJournalFileName, "");
      EXPECT_TRUE(report.complete()) << report.failures.front();
    }
    EXPECT_EQ(testutil::ReadFileBytes(dir + "first.txt"), "old first");
    EXPECT_EQ(testutil::ReadFileBytes(dir + "second.txt"), "old second");
    EXPECT_EQ(workertest::ListDir(dir), (std::vector<std::string>{"first.txt", "second.txt"}));
  }
}

}  // namespace

namespace {

// What reaches the disk when: the journal's flushes and the renames of the
// run, in their order, seen through the file fault hook (which fails none).
struct FlushesAndMoves {
  static inline std::mutex lock;
  static inline std::string journal;
  static inline std::vector<std::string> events;  // "flush", "move TEMP", "record LINE"
  static DWORD Note(const char* operation, const std::string& path) {
    const std::string op = operation;
    std::lock_guard<std::mutex> hold(lock);
    if (op == "flush" && path == journal) events.push_back("flush");
    if (op == "rename") events.push_back("move " + path);
    return 0;
  }
  static void Recorded(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock);
    events.push_back("record " + line.substr(0, line.size() - 2));
  }
  static size_t IndexOf(const std::string& event) {
    return std::find(events.begin(), events.end(), event) - events.begin();
  }
};

// New files in a folder the run made wait under their temporary names and
// take them in batches: each batch only after the flush that puts their
// records on the disk, so a power cut never leaves a file of the run that
// its journal does not name.
TEST(JournalFlushes, EachBatchOfNewFilesMovesAfterTheFlushOfItsRecords) {
  testutil::TempDir temp;
  const std::string dir = temp / "产品\\";
  CreateDirectoryW(testutil::Wide(dir).c_str(), nullptr);
  FlushesAndMoves::journal = dir + setupwork::kJournalFileName;
  FlushesAndMoves::events.clear();
  setupwork::JournalOptions options;
  options.recorded = FlushesAndMoves::Recorded;
  constexpr int kFiles = 150;  // two whole batches and part of a third, placed by the commit
  {
    setupwork::RunJournal journal(dir, "", false, "install", options);
    ASSERT_TRUE(journal.CreateDir(dir + "新"));
    win::SetFileFaultHook(FlushesAndMoves::Note);
    for (int i = 0; i < kFiles; ++i) {
      const std::string staged = temp / ("staged" + std::to_string(i));
      testutil::WriteFileBytes(staged, "new");
      journal.PlaceFile(staged, dir + "新\\" + std::to_string(i) + ".txt");
    }
    journal.Commit();
    win::SetFileFaultHook(nullptr);
  }
  const std::vector<std::string>& events = FlushesAndMoves::events;
  for (int i = 0; i < kFiles; ++i) {
    SCOPED_TRACE("file " + std::to_string(i));
    const std::string path = dir + "新\\" + std::to_string(i) + ".txt";
    EXPECT_TRUE(workertest::FileExists(path));
    const size_t record = FlushesAndMoves::IndexOf("record F\t" + path);
    const size_t move = FlushesAndMoves::IndexOf("move " + temp / ("staged" + std::to_string(i)));
    ASSERT_LT(record, move) << "recorded, then moved";
    ASSERT_LT(move, events.size());
    EXPECT_NE(std::find(events.begin() + record, events.begin() + move, "flush"), events.begin() + move)
        << "moved to its name before its record reached the disk";
  }
}

// A placed file whose flush fails (here: a handle that may only read) is
// not on the disk: the commit stops with its name, and the rollback then
// takes the file away; in a folder that was there and in one the run made.
TEST(JournalFlushes, AFailedFlushStopsTheCommitAndTheRollbackRemovesTheFile) {
  for (const char* folder : {"", "新\\"}) {
    SCOPED_TRACE(folder);
    testutil::TempDir temp;
    const std::string dir = temp / "产品\\";
    CreateDirectoryW(testutil::Wide(dir).c_str(), nullptr);
    const std::string staged = temp / "staged", path = dir + folder + "new.txt";
    testutil::WriteFileBytes(staged, "new");
    {
      setupwork::RunJournal journal(dir, "", false, "upgrade", {});
      if (*folder) {
        ASSERT_TRUE(journal.CreateDir(dir + folder));
      }
      win::UniqueFile written(CreateFileW(testutil::Wide(staged).c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(written);
      journal.PlaceFile(staged, path, &written);
      std::string error;
      try {
        journal.Commit();
      } catch (const win::Error& e) {
        error = e.what();
      }
      EXPECT_NE(error.find(path), std::string::npos) << "the commit went on: " << error;
      const setupwork::FinishReport report = journal.RollBack();
      EXPECT_TRUE(report.complete()) << report.failures.front();
    }
    EXPECT_FALSE(workertest::FileExists(path));
    EXPECT_EQ(workertest::ListDir(dir), std::vector<std::string>{}) << "journal and folder gone";
  }
}

}  // namespace

namespace {

// A run cut off after it wrote the Programs-and-Features entry: the next
// start takes the entry back too (a key of the product's, not one beyond
// it), for the default product and for a vendor's own.
TEST(EntryRecovery, AKilledRunsEntryIsTakenBackAtTheNextStart) {
  for (const setupwork::ProductIdentity& product :
       {setupwork::ProductIdentity{}, setupwork::ProductIdentity{"潮汐软件", "潮汐笔记"}}) {
    SCOPED_TRACE(product.ProductKey());
    testutil::TempDir temp;
    const std::string dir = temp / "产品\\";
    CreateDirectoryW(testutil::Wide(dir).c_str(), nullptr);
    workertest::RegSetString(HKEY_LOCAL_MACHINE, product.ProductKey(), "LDIR", dir);
    const std::string entry = product.UninstallEntryKey();
    const std::string state = setupwork::StateFolder(product);
    ASSERT_EQ(setupwork::PrepareStateFolder(state), ERROR_SUCCESS);
    {
      setupwork::RunJournal journal(dir, product.RunMarkerKey(), false, "upgrade", {.journalDir = state});
      ASSERT_NO_THROW(journal.CreateKey(HKEY_LOCAL_MACHINE, entry));
      ASSERT_NO_THROW(journal.SetString(HKEY_LOCAL_MACHINE, entry, "DisplayName", "潮汐笔记"));
      ASSERT_NO_THROW(journal.SetDword(HKEY_LOCAL_MACHINE, entry, "NoRepair", 1));
    }  // cut off here: nothing undone, the journal stays
    ASSERT_TRUE(win::KeyExists(HKEY_LOCAL_MACHINE, entry));
    const Main::Recovery recovery = Main::RecoverUnfinishedRuns(product);
    EXPECT_TRUE(recovery.found);
    EXPECT_TRUE(recovery.complete) << recovery.message;
    EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, entry));
    EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, product.RunMarkerKey()));
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, testutil::Wide(product.MakerKey()).c_str());
    setupwork::RemoveStateFolderIfEmpty(state);
    EXPECT_FALSE(win::PathExists(state));
  }
}

// Old files that a run keeps, under the ways Windows and the disk can get in
// the way: a file held open, a file in use that Windows will not let be
// replaced (Wine will: a seam refuses as Windows does), a volume without
// hard links, a kept file lost after a kill. Each checked from outside.
class KeptFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateDirectoryW(testutil::Wide(dir_).c_str(), nullptr);
    testutil::WriteFileBytes(dir_ + "主程序.exe", "MZ old");
    testutil::WriteFileBytes(temp_ / "staged", "MZ new");
  }
  std::string Journal() const { return dir_ + setupwork::kJournalFileName; }
  static win::UniqueFile HoldWithoutSharing(const std::string& path) {
    return win::UniqueFile(CreateFileW(win::ToWide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  }
  // The kept copy of the program, wherever the run put it.
  std::string KeptPath() const {
    for (const std::string& name : workertest::ListDir(dir_))
      if (name.rfind("~setupold", 0) == 0)
        for (const std::string& sub : workertest::ListDir(dir_ + name))
          for (const std::string& file : workertest::ListDir(dir_ + name + "\\" + sub))
            return dir_ + name + "\\" + sub + "\\" + file;
    return {};
  }

  testutil::TempDir temp_;
  const std::string dir_ = temp_ / "产品\\";
  const std::string exe_ = dir_ + "主程序.exe";
};

// Held open without sharing: the replace fails, the run fails, and its
// rollback cannot drop the second name while the holder lives (exit 7 then);
// once the holder closes the next finish completes and the folder is as before.
TEST_F(KeptFiles, AFileHeldOpenBlocksOnlyWhileItIsHeld) {
  // The holder lasts through the whole run: no wait for it could end, so
  // each of the many waits on it is kept short.
  struct ShortWaits {
    ShortWaits() { win::SetBusyRetryMsForTests(300); }
    ~ShortWaits() { win::SetBusyRetryMsForTests(0); }
  } shortWaits;
  win::UniqueFile holder = HoldWithoutSharing(exe_);
  ASSERT_TRUE(holder);
  {
    setupwork::RunJournal journal(dir_, "", false, "upgrade", {});
    EXPECT_THROW(journal.PlaceFile(temp_ / "staged", exe_), win::Error);
    const setupwork::FinishReport report = journal.RollBack();
    if (!report.complete()) {
      EXPECT_TRUE(workertest::FileExists(Journal())) << "kept for the next start";
    }
  }
  holder.reset();
  if (workertest::FileExists(Journal())) {
    const setupwork::FinishReport report = setupwork::FinishJournal(Journal(), "");
    EXPECT_TRUE(report.complete()) << report.failures.front();
  }
  EXPECT_EQ(workertest::ListDir(dir_), std::vector<std::string>{"主程序.exe"});
  EXPECT_EQ(testutil::ReadFileBytes(exe_), "MZ old");
}

struct KeepCase {
  const char* name;
  bool inUse;    // the replace is refused as Windows refuses it for a file in use
  bool noLinks;  // no hard links on the volume
};

class KeepPaths : public KeptFiles, public ::testing::WithParamInterface<KeepCase> {
 protected:
  setupwork::JournalOptions Options() const {
    setupwork::JournalOptions options;
    if (GetParam().inUse) options.replaceRefused = [this](const std::string& p) { return p == exe_; };
    options.noHardLinks = GetParam().noLinks;
    return options;
  }
};

TEST_P(KeepPaths, TheRunCommitsOrRollsBackWithTheOldFileKept) {
  {
    setupwork::RunJournal journal(dir_, "", false, "upgrade", Options());
    journal.PlaceFile(temp_ / "staged", exe_);
    EXPECT_EQ(testutil::ReadFileBytes(exe_), "MZ new");
    EXPECT_EQ(testutil::ReadFileBytes(KeptPath()), "MZ old");
    const setupwork::FinishReport report = journal.RollBack();
    EXPECT_TRUE(report.complete()) << report.failures.front();
  }
  EXPECT_EQ(workertest::ListDir(dir_), std::vector<std::string>{"主程序.exe"});
  EXPECT_EQ(testutil::ReadFileBytes(exe_), "MZ old");

  testutil::WriteFileBytes(temp_ / "staged", "MZ new");
  {
    setupwork::RunJournal journal(dir_, "", false, "upgrade", Options());
    journal.PlaceFile(temp_ / "staged", exe_);
    journal.Commit();
  }
  EXPECT_EQ(workertest::ListDir(dir_), std::vector<std::string>{"主程序.exe"});
  EXPECT_EQ(testutil::ReadFileBytes(exe_), "MZ new");
}

INSTANTIATE_TEST_SUITE_P(Paths, KeepPaths,
                         ::testing::Values(KeepCase{"Linked", false, false}, KeepCase{"InUse", true, false},
                                           KeepCase{"NoHardLinks", false, true},
                                           KeepCase{"InUseWithoutHardLinks", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A kept file still in use when the run commits goes at the next restart.
TEST_F(KeptFiles, AKeptFileStillInUseAtTheCommitGoesAtTheNextRestart) {
  setupwork::JournalOptions options;
  options.replaceRefused = [this](const std::string& p) { return p == exe_; };
  win::UniqueFile holder;
  {
    setupwork::RunJournal journal(dir_, "", false, "upgrade", options);
    journal.PlaceFile(temp_ / "staged", exe_);
    holder = HoldWithoutSharing(KeptPath());
    ASSERT_TRUE(holder);
    journal.Commit();
  }
  EXPECT_EQ(testutil::ReadFileBytes(exe_), "MZ new");
  EXPECT_FALSE(workertest::FileExists(Journal()));
  const std::string kept = KeptPath();
  ASSERT_FALSE(kept.empty()) << "deleted although in use";
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  std::vector<wchar_t> pending(1 << 16);
  DWORD bytes = static_cast<DWORD>(pending.size() * sizeof(wchar_t));
  const LONG r = RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr,
                                  reinterpret_cast<BYTE*>(pending.data()), &bytes);
  RegCloseKey(key);
  ASSERT_EQ(r, ERROR_SUCCESS);
  const std::wstring all(pending.data(), bytes / sizeof(wchar_t));
  EXPECT_NE(all.find(win::ToWide(kept)), std::wstring::npos) << "the kept file is to go at the restart";
}

// After a kill, a kept file that someone deleted is reported by name, never
// counted as restored.
TEST_F(KeptFiles, AKeptFileThatWentMissingIsReportedByName) {
  {
    setupwork::RunJournal journal(dir_, "", false, "upgrade", {});
    journal.PlaceFile(temp_ / "staged", exe_);
  }  // cut off: nothing undone
  const std::string kept = KeptPath();
  ASSERT_TRUE(DeleteFileW(testutil::Wide(kept).c_str()));
  setupwork::FinishReport report = setupwork::FinishJournal(Journal(), "");
  ASSERT_FALSE(report.complete());
  EXPECT_NE(report.failures.front().find(exe_), std::string::npos) << report.failures.front();
  EXPECT_NE(report.failures.front().find(kept), std::string::npos) << report.failures.front();
  EXPECT_TRUE(workertest::FileExists(Journal())) << "kept for the next start";
}

}  // namespace

namespace {

// A class key that named a server file that is gone, and a registration
// that fails half-way: the rollback puts the class key back exactly as it
// was (it used to demand that the class be gone, and failed at every start).
TEST(JournalRegistration, TheClassKeyComesBackExactlyAsItWas) {
  testutil::TempDir temp;
  const std::string dir = temp / "产品\\";
  CreateDirectoryW(testutil::Wide(dir).c_str(), nullptr);
  RegDeleteTreeA(HKEY_CLASSES_ROOT, workertest::kClassKey);
  workertest::RegSetString(HKEY_CLASSES_ROOT, workertest::kServerKey, "", "C:\\gone\\CellCtrl5.ocx");
  workertest::RegSetString(HKEY_CLASSES_ROOT, workertest::kServerKey, "ThreadingModel", "Apartment");
  // A registration that fails half-way, as a RegSvr32 may.
  struct HalfWay final : setupwork::ServerRegistrar {
    void Register(const std::string&, const std::string& server) const override {
      workertest::RegSetString(HKEY_CLASSES_ROOT, workertest::kServerKey, "", server);
      workertest::RegSetString(HKEY_CLASSES_ROOT, std::string(workertest::kClassKey) + "\\ProgID", "", "Cell.5");
      throw win::Error("RegSvr32 failed", 5);
    }
    void Unregister(const std::string&, const std::string&) const override { ++unregistered; }
    mutable int unregistered = 0;
  } registrar;
  testutil::WriteFileBytes(dir + "CellCtrl5.ocx", "MZ control");
  {
    setupwork::RunJournal journal(dir, "", false, "upgrade", {});
    EXPECT_THROW(journal.RegisterServer(win::SystemDir(), dir + "CellCtrl5.ocx", setupwork::kCellClassKey, registrar),
                 win::Error);
    const setupwork::FinishReport report = journal.RollBack();
    EXPECT_TRUE(report.complete()) << report.failures.front();
  }
  EXPECT_EQ(registrar.unregistered, 1) << "undone through the registrar that registered it";
  EXPECT_EQ(workertest::RegString(HKEY_CLASSES_ROOT, workertest::kServerKey, ""), "C:\\gone\\CellCtrl5.ocx");
  EXPECT_EQ(workertest::RegString(HKEY_CLASSES_ROOT, workertest::kServerKey, "ThreadingModel"), "Apartment");
  EXPECT_FALSE(workertest::RegKeyExists(HKEY_CLASSES_ROOT, std::string(workertest::kClassKey) + "\\ProgID"));
  RegDeleteTreeA(HKEY_CLASSES_ROOT, workertest::kClassKey);
}

}  // namespace

namespace {

// The journal's flushes, the registry's records and a registrar's calls, in
// their order (a line's flush comes before the hook is told of the line); a
// flush of the journal may be made to fail (the Nth from the start of the
// watch, 0: none).
struct KeysAndServers {
  static inline std::string journal;
  static inline std::vector<std::string> events;  // "flush", "record LINE", "register PATH", "unregister PATH"
  static inline int flushes = 0, failFlush = 0;
  static DWORD Note(const char* operation, const std::string& path) {
    if (std::string(operation) != "flush" || path != journal) return 0;
    if (++flushes == failFlush) return ERROR_WRITE_FAULT;
    events.push_back("flush");
    return 0;
  }
  static void Watch(const std::string& journalPath, int failing) {
    journal = journalPath;
    events.clear();
    flushes = 0;
    failFlush = failing;
    win::SetFileFaultHook(Note);
  }
};

struct NotingRegistrar final : setupwork::ServerRegistrar {
  void Register(const std::string&, const std::string& server) const override {
    KeysAndServers::events.push_back("register " + server);
  }
  void Unregister(const std::string&, const std::string& server) const override {
    KeysAndServers::events.push_back("unregister " + server);
  }
};

// Each level that making a key makes is written down, the outermost first,
// and each reaches the disk before the key is made; a key that is there
// needs no record. The rollback takes every level away again.
TEST(JournalRecords, EachMissingLevelOfAKeyIsOnTheDiskBeforeTheKeyIsMade) {
  testutil::TempDir temp;
  const std::string dir = temp / "产品\\";
  CreateDirectoryW(testutil::Wide(dir).c_str(), nullptr);
  const std::string top = "Software\\日志键", key = top + "\\甲\\乙";
  RegDeleteTreeW(HKEY_CURRENT_USER, testutil::Wide(top).c_str());
  setupwork::JournalOptions options;
  options.recorded = [&](const std::string& line) {
    KeysAndServers::events.push_back("record " + line.substr(0, line.size() - 2));
    EXPECT_FALSE(win::KeyExists(HKEY_CURRENT_USER, top)) << "made before its record: " << line;
  };
  {
    setupwork::RunJournal journal(dir, "", false, "install", options);
    KeysAndServers::Watch(journal.path(), 0);
    journal.CreateKey(HKEY_CURRENT_USER, key);
    EXPECT_TRUE(win::KeyExists(HKEY_CURRENT_USER, key));
    journal.CreateKey(HKEY_CURRENT_USER, key);
    journal.CreateKey(HKEY_CURRENT_USER, top + "\\甲");
    win::SetFileFaultHook(nullptr);
    EXPECT_EQ(KeysAndServers::events,
              (std::vector<std::string>{"flush", "record K\tHKCU\t" + top, "flush", "record K\tHKCU\t" + top + "\\甲",
                                        "flush", "record K\tHKCU\t" + key}));
    const setupwork::FinishReport report = journal.RollBack();
    EXPECT_TRUE(report.complete()) << report.failures.front();
  }
  EXPECT_FALSE(win::KeyExists(HKEY_CURRENT_USER, top));
  EXPECT_TRUE(win::KeyExists(HKEY_CURRENT_USER, "Software")) << "a level that was there stays";
}

// A server's class key as it was (R), then the server (S), each on the disk
// before the registration; the rollback unregisters it and puts the class
// key back. A server whose record did not reach the disk was never
// registered: the rollback does not unregister it either.
TEST(JournalRecords, AServersRecordsAreOnTheDiskBeforeItsRegistration) {
  for (const int failFlush : {0, 2}) {
    SCOPED_TRACE(failFlush ? "the S record's flush fails" : "");
    testutil::TempDir temp;
    const std::string dir = temp / "产品\\", server = dir + "CellCtrl5.ocx";
    CreateDirectoryW(testutil::Wide(dir).c_str(), nullptr);
    testutil::WriteFileBytes(server, "MZ control");
    RegDeleteTreeA(HKEY_CLASSES_ROOT, workertest::kClassKey);
    workertest::RegSetString(HKEY_CLASSES_ROOT, workertest::kServerKey, "", "C:\\旧\\CellCtrl5.ocx");
    const std::string before = win::KeySnapshot(HKEY_CLASSES_ROOT, workertest::kClassKey);
    const std::string system = win::SystemDir();
    setupwork::JournalOptions options;
    options.recorded = [&](const std::string& line) {
      KeysAndServers::events.push_back("record " + line.substr(0, line.size() - 2));
    };
    const NotingRegistrar registrar;
    {
      setupwork::RunJournal journal(dir, "", false, "upgrade", options);
      KeysAndServers::Watch(journal.path(), failFlush);
      if (failFlush) {
        EXPECT_THROW(journal.RegisterServer(system, server, workertest::kClassKey, registrar), win::Error);
      } else {
        journal.RegisterServer(system, server, workertest::kClassKey, registrar);
      }
      win::SetFileFaultHook(nullptr);
      const setupwork::FinishReport report = journal.RollBack();
      EXPECT_TRUE(report.complete()) << report.failures.front();
    }
    std::vector<std::string> expected = {"flush",
                                         "record R\tHKCR\t" + std::string(workertest::kClassKey) + "\t" + before};
    if (!failFlush)
      expected.insert(expected.end(), {"flush", "record S\t" + system + "\t" + server + "\t", "register " + server,
                                       "unregister " + server});
    EXPECT_EQ(KeysAndServers::events, expected);
    EXPECT_EQ(win::KeySnapshot(HKEY_CLASSES_ROOT, workertest::kClassKey), before);
  }
  RegDeleteTreeA(HKEY_CLASSES_ROOT, workertest::kClassKey);
}

}  // namespace

namespace {

// Reading the user's folders changes nothing in the profile: the Explorer
// key made when it was missing was a change that no journal undid.
TEST(ShellFoldersRead, AProfileWithoutTheExplorerKeyIsLeftWithoutIt) {
  ui::Application::Get().Initialize();
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, testutil::Wide(setupwork::kExplorerKey).c_str()), ERROR_SUCCESS);
  {
    const setupwork::ShellFolders folders;
    EXPECT_EQ(folders.Get("Favorites"), "") << "a value that is not there reads as empty";
  }
  EXPECT_FALSE(workertest::RegKeyExists(HKEY_CURRENT_USER, setupwork::kExplorerKey));
  // The links' folders still come from the shell (which may write its own
  // values then).
  EXPECT_NE(setupwork::ShellFolders().Get("Programs"), "");
}

}  // namespace
