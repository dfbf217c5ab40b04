// A setup run is all or nothing. For every N, the run whose Nth change
// fails is undone to the machine's state before it: the same files byte
// for byte with the same attributes, the same UnInstall.ini, registry values
// and link files, and no journal or moved-aside file left. A run that ends
// well leaves no journal and no moved-aside file either. The state is read
// back through the system, not through the journal.
#include "app/Main.h"
#include "install/SetThread.h"
#include "setupwork/Journal.h"
#include "setupwork/SetupPass.h"
#include "ui/app.h"
#include "upgrade/modifyThread.h"
#include "setup_folder.h"
#include "worker_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace {

using setupwork::Mode;
using State = std::map<std::string, std::string>;

// Every file and folder under dir: attributes, and a digest of the bytes.
void AddTree(State& state, const std::string& label, const std::string& dir) {
  for (const std::string& name : workertest::ListDir(dir)) {
    const std::string path = dir + "\\" + name;
    const DWORD attributes = workertest::Attributes(path);
    std::string& entry = state[label + "\\" + name];
    entry = "attributes " + std::to_string(attributes & ~FILE_ATTRIBUTE_ARCHIVE);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      AddTree(state, label + "\\" + name, path);
    } else {
      const std::string bytes = testutil::ReadFileBytes(path);
      entry +=
          ", " + std::to_string(bytes.size()) + " bytes, digest " + std::to_string(std::hash<std::string>{}(bytes));
    }
  }
}

class JournalTest : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    ui::Application::Get().Initialize();
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, workertest::kMakerKey);
    RegDeleteTreeA(HKEY_CLASSES_ROOT, workertest::kClassKey);
    Main::SetupState.InstallDir = temp_ / "产品 目录\\";
    Main::SetupState.TempDir = temp_.path() + "\\";
    Main::SetupState.SysVersion = "V3.2.1";
    Main::SetupState.ProgramGroup = "ZKPV 演示系统";
    folders_ = workertest::PointShellFoldersAt(temp_.path());
    workertest::WriteDemoProduct(folder_, Main::SetupState.TempDir, testutil::ReadFileBytes(workertest::ControlPath()));
  }
  void TearDown() override {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, workertest::kMakerKey);
    RegDeleteTreeA(HKEY_CLASSES_ROOT, workertest::kClassKey);
  }
  std::string Install(const std::string& rel) const { return Main::SetupState.InstallDir + rel; }

  // Runs a worker of mode to its end; what ended it ("" for a normal end).
  std::string Run(Mode mode, int failAt) {
    Main::SetupState.SetupFinished = false;
    setupwork::SetupParams params = Main::SetupParamsFor(mode);
    params.journal.failAt = failAt;
    workertest::RecordingPage page;
    std::unique_ptr<setupwork::SetupWorker> w;
    if (mode == Mode::Upgrade) w = std::make_unique<modifyFrm::MyThread>(params, page);
    else w = std::make_unique<SetFrm::MyThread>(params, page);
    EXPECT_TRUE(workertest::RunToEnd(*w)) << "the worker did not end";
    return workertest::FatalText(*w);
  }

  // What a run may change, read back through the system.
  State Snapshot() const {
    State state;
    AddTree(state, "temp", temp_.path());  // the install directory, the user's folders, the marker
    for (const char* value : {"LDIR", "LVER"}) {
      auto v = workertest::RegString(HKEY_LOCAL_MACHINE, workertest::kProductKey, value);
      state[std::string("ProductKey ") + value] = v ? *v : "(missing)";
    }
    state["ProductKey"] = workertest::RegKeyExists(HKEY_LOCAL_MACHINE, workertest::kProductKey) ? "yes" : "no";
    auto server = workertest::RegString(HKEY_CLASSES_ROOT, workertest::kServerKey, "");
    state["class"] = workertest::RegKeyExists(HKEY_CLASSES_ROOT, workertest::kClassKey)
                         ? "server " + server.value_or("-")
                         : "(not registered)";
    return state;
  }

  // An installed older version: the demo product installed, then every file
  // given other bytes (the first also odd attributes) and LVER another value.
  void InstallOlderVersion() {
    ASSERT_EQ(Run(Mode::Install, 0), "");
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
  }

  testutil::TempDir temp_;
  testutil::SetupFolder folder_{workertest::ExeDir()};
  workertest::UserFolders folders_;
};

TEST_P(JournalTest, EveryFailingChangeLeavesTheStateBeforeTheRun) {
  const Mode mode = GetParam();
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
  EXPECT_TRUE(Main::SetupState.SetupFinished);

  // The run that got through: the product in place, nothing of the journal.
  const State after = Snapshot();
  EXPECT_EQ(testutil::ReadFileBytes(Install("说明.txt")), "说明 new");
  for (const auto& [path, what] : after) {
    EXPECT_EQ(path.find(setupwork::kJournalFileName), std::string::npos) << path;
    EXPECT_EQ(path.find("~setupold"), std::string::npos) << path;
    EXPECT_EQ(path.find(setupwork::kMarkerFileName), std::string::npos) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, JournalTest, ::testing::Values(Mode::Install, Mode::Upgrade),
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
  setupwork::SetupParams params = Main::SetupParamsFor(mode);
  {
    std::unique_ptr<setupwork::SetupWorker> w;
    if (mode == Mode::Upgrade) w = std::make_unique<modifyFrm::MyThread>(params, page);
    else w = std::make_unique<SetFrm::MyThread>(params, page);
    page.onFileName = [&](const std::string& text) {
      if (text == Install("big.dat")) w->Hold();
    };
    w->Start();
    ASSERT_TRUE(testutil::WaitUntil([&] { return w->Held(); }, 60000, workertest::ServeMessages));
  }  // destroyed while held: terminated, nothing undone
  ASSERT_TRUE(workertest::FileExists(Install(setupwork::kJournalFileName)));
  EXPECT_NE(Snapshot(), before);

  const std::string marker = Main::SetupState.TempDir + setupwork::kMarkerFileName;
  const auto found = setupwork::FindUnfinishedRuns("", marker);
  ASSERT_EQ(found, std::vector<std::string>{Install(setupwork::kJournalFileName)}) << "found through the marker";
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
  EXPECT_EQ(Snapshot(), before);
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
  Main::SetupState.InstallDir = temp / "产品\\";
  Main::SetupState.TempDir = temp.path() + "\\";
  Main::SetupState.SysVersion = "V2";
  CreateDirectoryW(testutil::Wide(Main::SetupState.InstallDir).c_str(), nullptr);
  testutil::WriteFileBytes(Main::SetupState.InstallDir + "old.txt", "old");
  folder.AddPackage("one.pak", {{"old.txt", "new"}, {"dup.txt", "first"}});
  folder.AddPackage("two.pak", {{"dup.txt", "second"}});
  folder.Write("bad.pak", "not a package at all, not even its header");
  workertest::PrepareConfig("[getfile]\r\nfile1=" + folder.Rel("one.pak") + "\r\nfile2=" + folder.Rel("two.pak") +
                                "\r\nfile3=" + folder.Rel("bad.pak") +
                                "\r\n[SetupFile]\r\nfile1=%app%\r\nfile2=%app%\r\nfile3=%app%\r\n",
                            Main::SetupState.TempDir);
  workertest::RecordingPage page;
  modifyFrm::MyThread worker(Main::SetupParamsFor(Mode::Upgrade), page);
  ASSERT_TRUE(workertest::RunToEnd(worker));
  EXPECT_NE(workertest::FatalText(worker), "");
  ASSERT_FALSE(page.fileNames.empty());
  EXPECT_NE(page.fileNames.back().find("bad.pak"), std::string::npos) << "the second write went through";
  EXPECT_EQ(workertest::ListDir(Main::SetupState.InstallDir), std::vector<std::string>{"old.txt"});
  EXPECT_EQ(testutil::ReadFileBytes(Main::SetupState.InstallDir + "old.txt"), "old");
}

}  // namespace
