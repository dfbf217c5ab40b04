// An upgrade that is quit or killed leaves the old version working: the
// real Setup.exe driven through its windows, quit on the progress page or
// killed part-way, and the machine compared from outside with its state
// before the run (files byte for byte, attributes, the record, the product
// key, the class registration, the links).
#include "e2e_util.h"
#include "maintenance/setCheck.h"
#include "setupwork/Journal.h"
#include "setupwork/StateFolder.h"
#include "wizard/infofrm2.h"
#include "upgrade/modifyFrm.h"
#include "win/files.h"
#include "win/handles.h"
#include "win/registry.h"
#include "win/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

namespace sc = setCheck;
namespace mf = modifyFrm;
namespace q = infofrm2;

const std::string kInstallDir = "C:\\测试产品\\";
// Where the runs' journal lies: the state folder, whatever the install folder.
std::string Journal() { return setupwork::StateFolder({}) + setupwork::kJournalFileName; }
using State = testutil::TreeState;

class Rollback : public e2e::SetupTest {
 protected:
  // An installed older version: files the upgrade replaces (one hidden),
  // one it does not know, and its record.
  void MakeOlderVersion() {
    e2e::CreateProductKey(kInstallDir, "V1.0");
    win::CreateDirTree(kInstallDir + "帮助");
    testutil::WriteFileBytes(kInstallDir + "主程序.exe", "MZ older program");
    testutil::WriteFileBytes(kInstallDir + "帮助\\手册.txt", "旧手册");
    testutil::WriteFileBytes(kInstallDir + "说明.txt", "旧说明");
    SetFileAttributesW(testutil::Wide((kInstallDir + "说明.txt")).c_str(), FILE_ATTRIBUTE_HIDDEN);
    testutil::WriteFileBytes(kInstallDir + "用户数据.db", "user data");
    testutil::WriteFileBytes(kInstallDir + "UnInstall.ini", testutil::Gbk("[files]\r\nC:\\测试产品\\主程序.exe=\r\n"));
  }
  State Snapshot() const { return e2e::MachineState("C:\\测试产品"); }
  // Starts the setup (the product is installed) and goes to the progress page.
  HWND StartUpgrade() {
    process_ = folder_.Start();
    HWND check = WaitForm("Tsyscheck");
    Press(check, sc::SpeedButton2);
    HWND wiz = WaitForm("Tfrmmodify");
    Press(wiz, mf::SpeedButton2);
    WaitShown(wiz, mf::P3);
    Press(wiz, mf::SpeedButton2);
    return wiz;
  }
  void FinishUpgrade(HWND wiz) {
    WaitShown(wiz, mf::P5, 120000);
    Press(wiz, mf::SpeedButton2);
    ExpectEnded(0);
  }
};

bool LabelHas(HWND wiz, const std::string& text) {
  return uiauto::GetText(uiauto::FindChildById(wiz, mf::LbFileName)).find(text) != std::string::npos;
}

TEST_F(Rollback, QuitWhileTheWorkerRunsBringsTheOldVersionBack) {
  MakeOlderVersion();
  e2e::MakeProduct(folder_, 3000);
  const State before = Snapshot();
  HWND wiz = StartUpgrade();
  ASSERT_TRUE(uiauto::WaitUntil([&] { return LabelHas(wiz, "extra"); }, 60000));
  Press(wiz, mf::SpeedButton1);
  HWND quit = WaitForm("Tfrminfo2");
  Press(quit, q::BitBtn2);
  ExpectEnded(6);
  EXPECT_EQ(Snapshot(), before);
}

// The old program held open without sharing (the product running): its
// replace fails and the unattended upgrade is rolled back, but the kept
// second name of the held file cannot be dropped while it is held, so the
// run ends with 7. Once the program is closed, the next start finishes the
// rollback and the upgrade then completes: 0.
TEST_F(Rollback, AHeldOldProgramBlocksOnlyWhileItIsHeld) {
  MakeOlderVersion();
  e2e::MakeProduct(folder_);
  // The holder lasts through the first run: no wait for it could end, so
  // that run's Setup.exe gives up on each wait sooner (the shipped program
  // with short waits for a busy file).
  ASSERT_TRUE(CopyFileW(testutil::Wide(testutil::WinePath(SETUP_SHORT_WAITS_EXE)).c_str(),
                        testutil::Wide(folder_ / "Setup.exe").c_str(), FALSE));
  const State before = Snapshot();
  win::UniqueFile holder(CreateFileW(win::ToWide(kInstallDir + "主程序.exe").c_str(), GENERIC_READ, 0, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder);
  process_ = folder_.Start("/S");
  EXPECT_EQ(process_.WaitForExit(e2e::kStartMs * 2), std::optional<DWORD>(7));
  holder.reset();  // held without sharing, the file cannot be read either
  EXPECT_EQ(testutil::ReadFileBytes(kInstallDir + "主程序.exe"), "MZ older program");

  process_ = folder_.Start("/S");
  EXPECT_EQ(process_.WaitForExit(e2e::kStartMs * 2), std::optional<DWORD>(0));
  EXPECT_EQ(testutil::ReadFileBytes(kInstallDir + "主程序.exe"), "MZ demo program");
  EXPECT_FALSE(win::FileExists(Journal()));
  for (const auto& [path, what] : Snapshot()) EXPECT_EQ(path.find("~setupold"), std::string::npos) << path;
  EXPECT_NE(Snapshot(), before);
}

// The ways a journal or the start could lose a file, block every later
// start or be steered by someone else, each as unattended runs of the real
// Setup.exe (/S /LOG) on an installed older version with something in the
// way, checked from outside: the exit code and the log of each run, then
// the machine (files byte for byte, the record, the product key, the class
// registration, the links, the marker).
const std::string kOutside = "C:\\别处";
void WriteJournal(const std::string& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  testutil::WriteFileBytes(path, text);
}
// A journal where a run of the product leaves one: in the state folder, named
// by the marker (as a killed run leaves it).
void PlantJournal(const std::vector<std::string>& lines) {
  ASSERT_EQ(setupwork::PrepareStateFolder(setupwork::StateFolder({})), ERROR_SUCCESS);
  WriteJournal(Journal(), lines);
  win::RegKey marker;
  ASSERT_EQ(marker.Create(HKEY_LOCAL_MACHINE, setupwork::ProductIdentity().RunMarkerKey(), KEY_WRITE), ERROR_SUCCESS);
  ASSERT_EQ(marker.WriteString(setupwork::kMarkerJournalValue, Journal()), ERROR_SUCCESS);
}
// The header of a journal of the previous version, of a width.
std::string Header(const std::string& dir, int bits = sizeof(void*) * 8) {
  return "J\t2\tupgrade\t" + dir + "\t" + std::to_string(bits);
}
std::string Victim() { return kOutside + "\\victim.txt"; }

// One unattended run of a scenario: what is done before it, the exit code it
// ends with, and the start of a line its log holds (after the time).
struct ScenarioRun {
  std::function<void()> before;
  DWORD exit;
  std::string logLine;
};
enum class Ends { AsBefore, Upgraded };
struct Scenario {
  const char* name;
  std::function<void()> arrange;  // on the older version: what gets in the way
  std::vector<ScenarioRun> runs;
  Ends ends;
  std::function<void()> check;  // what else is seen from outside at the end
};
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class ScenarioTable : public Rollback, public ::testing::WithParamInterface<Scenario> {};

TEST_P(ScenarioTable, EachRunEndsAsItShouldAndNothingIsLost) {
  const Scenario& s = GetParam();
  MakeOlderVersion();
  e2e::MakeProduct(folder_);
  win::CreateDirTree(kOutside);
  testutil::WriteFileBytes(Victim(), "another program's file");
  if (s.arrange) s.arrange();
  const State before = Snapshot();
  testutil::TempDir logs;
  int n = 0;
  for (const ScenarioRun& run : s.runs) {
    SCOPED_TRACE("run " + std::to_string(++n));
    if (run.before) run.before();
    const std::string log = logs / ("run" + std::to_string(n) + ".log");
    process_ = folder_.Start("/S /LOG=\"" + log + "\"");
    EXPECT_EQ(process_.WaitForExit(e2e::kStartMs * 2), std::optional<DWORD>(run.exit));
    const std::vector<std::string> lines = e2e::LogLines(log);
    EXPECT_EQ(e2e::Count(lines, "exit code " + std::to_string(run.exit)), 1u);
    if (!run.logLine.empty()) {
      EXPECT_GE(e2e::Count(lines, run.logLine), 1u) << "no line " << run.logLine;
    }
  }
  const State after = Snapshot();
  if (s.ends == Ends::AsBefore) {
    EXPECT_EQ(after, before);
  } else {
    EXPECT_EQ(testutil::ReadFileBytes(kInstallDir + "主程序.exe"), "MZ demo program");
    EXPECT_EQ(testutil::ReadFileBytes(kInstallDir + "用户数据.db"), "user data");
    for (const auto& [path, what] : after) {
      EXPECT_EQ(path.find(setupwork::kJournalFileName), std::string::npos) << path;
      EXPECT_EQ(path.find("~setupold"), std::string::npos) << path;
    }
  }
  EXPECT_EQ(testutil::ReadFileBytes(Victim()), "another program's file");
  if (s.check) s.check();
}

const std::string kClassServerKey = "CLSID\\{01E85C96-0576-423C-AA35-4DE078412088}\\InprocServer32";
// A folder where the desktop link goes: the link cannot be saved, the run
// fails at its last change, after the registration.
std::string DesktopLinkPath() { return e2e::ShellFolder("Desktop") + "\\" + e2e::kProductCaption + ".lnk"; }

INSTANTIATE_TEST_SUITE_P(
    Table, ScenarioTable,
    ::testing::Values(
        // A class key that names a server that is gone: a failed run puts it
        // back as it was, and the next start is not blocked by it.
        Scenario{"AClassKeyOfAServerThatIsGone",
                 [] {
                   win::RegKey key;
                   ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, kClassServerKey, KEY_WRITE), ERROR_SUCCESS);
                   ASSERT_EQ(key.WriteString("", "C:\\gone\\CellCtrl5.ocx"), ERROR_SUCCESS);
                   win::CreateDirTree(DesktopLinkPath());
                 },
                 {{nullptr, 4, "rollback: done"}, {nullptr, 4, "rollback: done"}},
                 Ends::AsBefore,
                 [] { RemoveDirectoryW(win::ToWide(DesktopLinkPath()).c_str()); }},
        // The journal of a killed run of the previous version, with a
        // damaged line and a second header appended: every line that can be
        // read is undone, the others logged, and the upgrade then runs.
        Scenario{"ADamagedJournalOfAKilledRun",
                 [] {
                   testutil::WriteFileBytes(kInstallDir + "made.txt", "made by the killed run");
                   PlantJournal({Header(kInstallDir), "F\t" + kInstallDir + "made.txt", "Q\tgarbage",
                                            Header(kInstallDir)});
                 },
                 {{nullptr, 0, "recovery: a line not read: Q"}},
                 Ends::Upgraded,
                 [] { EXPECT_FALSE(win::FileExists(kInstallDir + "made.txt")); }},
        // A journal in the install directory with a record beyond what a run
        // of the product touches: nothing of it is done, and it stays.
        Scenario{"AJournalThatReachesOutside",
                 [] {
                   PlantJournal({Header(kInstallDir), "F\t" + Victim()});
                 },
                 {{nullptr, 7, "recovery: 发现一份不可信的运行记录"},
                  {nullptr, 7, "recovery: " + Journal() + ": a file outside"}},
                 Ends::AsBefore,
                 nullptr},
        // A marker in the user's TEMP (which any program of the user can
        // write) naming a journal elsewhere: never read.
        Scenario{"AMarkerInTheUsersTemp",
                 [] {
                   const std::string planted = kOutside + "\\" + setupwork::kJournalFileName;
                   WriteJournal(planted, {Header(kOutside + "\\"), "F\t" + Victim()});
                   testutil::WriteFileBytes(e2e::UserTempDir() + "SetupRun.marker", planted);
                 },
                 {{nullptr, 0, ""}},
                 Ends::Upgraded,
                 [] { DeleteFileW(win::ToWide(e2e::UserTempDir() + "SetupRun.marker").c_str()); }},
        // A journal of the Setup.exe of the other width used the other
        // registry view: refused, and the log says which Setup.exe to run.
        Scenario{"AJournalOfTheOtherWidth",
                 [] {
                   testutil::WriteFileBytes(kInstallDir + "made.txt", "made by the killed run");
                   PlantJournal({Header(kInstallDir, sizeof(void*) == 8 ? 32 : 64), "F\t" + kInstallDir + "made.txt"});
                 },
                 {{nullptr, 7, "recovery: 上次运行由 " + std::to_string(sizeof(void*) == 8 ? 32 : 64)}},
                 Ends::AsBefore,
                 nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Killed at a point of the run, started again: the old version is back
// before the program shows anything else, and the upgrade then run to its
// end leaves what an upgrade that was never cut off leaves.
struct KillPoint {
  const char* name;
  std::function<bool(HWND wiz)> reached;
  bool hold;  // then open the quit question, which holds the worker, and kill it there
};

class KilledRun : public Rollback, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(KilledRun, TheNextStartRollsBackAndTheUpgradeThenCompletes) {
  // What an upgrade that is never cut off leaves.
  MakeOlderVersion();
  e2e::MakeProduct(folder_, 600);
  const State before = Snapshot();
  FinishUpgrade(StartUpgrade());
  const State upgraded = Snapshot();
  ASSERT_NE(upgraded, before);

  e2e::ResetMachine();
  RegDeleteTreeA(HKEY_CLASSES_ROOT, "CLSID\\{01E85C96-0576-423C-AA35-4DE078412088}");
  testutil::RemoveTree("C:\\测试产品");
  testutil::RemoveTree(e2e::ShellFolder("Programs") + "\\" + e2e::kProductGroup);
  DeleteFileW(testutil::Wide((e2e::ShellFolder("Desktop") + "\\" + e2e::kProductCaption + ".lnk")).c_str());
  MakeOlderVersion();
  ASSERT_EQ(Snapshot(), before);

  HWND wiz = StartUpgrade();
  ASSERT_TRUE(uiauto::WaitUntil([&] { return GetParam().reached(wiz); }, 120000));
  if (GetParam().hold) {
    Press(wiz, mf::SpeedButton1);
    WaitForm("Tfrminfo2");
  }
  ASSERT_TRUE(process_.Terminate(9));
  ASSERT_TRUE(process_.WaitForExit(e2e::kWaitMs).has_value());

  process_ = folder_.Start();
  auto box = e2e::WaitMessageBox(process_, e2e::kStartMs);
  EXPECT_EQ(box.text, "上次升级没有完成，已恢复原来的版本。");
  EXPECT_EQ(Snapshot(), before) << "rolled back before anything else";
  ASSERT_TRUE(uiauto::PressDialogButton(box.hwnd, IDOK));
  HWND check = WaitForm("Tsyscheck");
  Press(check, sc::SpeedButton2);
  wiz = WaitForm("Tfrmmodify");
  Press(wiz, mf::SpeedButton2);
  WaitShown(wiz, mf::P3);
  Press(wiz, mf::SpeedButton2);
  FinishUpgrade(wiz);
  EXPECT_EQ(Snapshot(), upgraded);
}

INSTANTIATE_TEST_SUITE_P(
    Points, KilledRun,
    ::testing::Values(KillPoint{"FirstPackage", [](HWND wiz) { return LabelHas(wiz, "extra1"); }, false},
                      KillPoint{"AThirdIntoTheFirstPackage",
                                [](HWND wiz) {
                                  // Written at least half of what remains after the
                                  // entry: a third of the package, far from its end.
                                  auto p = uiauto::GetProgress(uiauto::FindChildById(wiz, mf::ProgressBar1));
                                  return LabelHas(wiz, "extra") && p && p->high > 0 && p->pos * 2 >= p->high;
                                },
                                false},
                      KillPoint{"HeldByTheQuitQuestion", [](HWND wiz) { return LabelHas(wiz, "extra3"); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
