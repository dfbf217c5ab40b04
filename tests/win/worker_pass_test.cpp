// The setup worker runs whole, in both modes: a setup folder with real
// package files beside this program (the session's sourceDir), the plain
// configuration in the session's tempDir, the session filled as the start
// leaves it. The worker runs on its own thread and reports through the real
// hand-off to a page that this thread serves with the application's message
// loop. The outcome is read
// back through the system: files, UnInstall.ini, the registry, link files.
#include "pack/package.h"
#include "pack/payload.h"
#include "ui/app.h"
#include "setupwork/ComServer.h"
#include "setupwork/ExitCode.h"
#include "setupwork/SetupPass.h"
#include "setupwork/SetupSource.h"
#include "setupwork/StateFolder.h"
#include "setupwork/UnInstall.h"
#include "win/files.h"
#include "win/process.h"
#include "win/text.h"
#include "worker_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using setupwork::Mode;
using testutil::HoldsFor;
using testutil::ReadFileBytes;
using testutil::WaitUntil;
using workertest::Attributes;
using workertest::FileExists;
using workertest::RecordingPage;
using workertest::SectionKeys;
using workertest::SectionNames;
using workertest::ServeMessages;
using Strings = std::vector<std::string>;

using workertest::kClassKey;
using workertest::kProductKey;
using workertest::kServerKey;
const char kFinishing[] = "正在完成操作请稍候……";

const char* ModeName(Mode m) { return m == Mode::Upgrade ? "upgrade" : "install"; }

// The page after a run that stopped at `where` and was undone: the file
// label's text, then the outcome's line under the package bar.
std::string StoppedText(Mode m, const std::string& where) {
  return m == Mode::Upgrade ? std::string("升级未完成，出错位置：") + where + " | 已恢复原来的版本。"
                            : std::string("安装未完成，出错位置：") + where + " | 已撤销所做的更改。";
}
std::string Stopped(const RecordingPage& page) { return page.fileNames.back() + " | " + page.outcome; }

class SetupPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::Application::Get().Initialize();  // COM for the shortcuts, as the entry does
    UseInstallDir(temp_ / "产品 安装\\");
    CreateDirectoryW(testutil::Wide(Install("")).c_str(), nullptr);
    run_.session.tempDir = temp_.path() + "\\";
    run_.session.version = "V3.2.1";
    run_.session.programGroup = "ZKPV 演示系统";
    folders_ = workertest::PointShellFoldersAt(temp_.path());
    control_ = ReadFileBytes(workertest::ControlPath());
  }

  void UseInstallDir(const std::string& dir) {
    run_.session.installDir = dir;
    run_.finished = false;
    run_.currentFileText.clear();
  }
  std::string Install(const std::string& rel) const { return run_.session.installDir + rel; }
  std::string Ini() const { return Install("UnInstall.ini"); }
  std::string GroupLink(const std::string& name) const {
    return folders_.programs + "\\ZKPV 演示系统\\" + name + ".lnk";
  }
  std::string DesktopLink(const std::string& name) const { return folders_.desktop + "\\" + name + ".lnk"; }

  void WriteProduct() { workertest::WriteDemoProduct(folder_, run_.session.tempDir, control_); }

  // Runs the worker of `mode` to its end; returns what ended it, "" when
  // the body returned, and keeps its outcome in outcome_.
  std::string Run(Mode mode, RecordingPage& page) {
    setupwork::SetupWorker w = run_.Worker(mode, page);
    EXPECT_TRUE(workertest::RunToEnd(w)) << "the worker did not end";
    EXPECT_EQ(page.offThreadCalls, 0) << "a page call came off the user-interface thread";
    outcome_ = w.Outcome();
    return workertest::FatalText(w);
  }

  testutil::TempDir temp_;
  workertest::WorkerSession run_;
  testutil::SetupFolder folder_{workertest::ExeDir()};
  workertest::UserFolders folders_;
  std::string control_;
  std::optional<setupwork::ExitCode> outcome_;  // the last Run's
};

// A window wants an entry's name a few times a second, not per entry: the
// names in between are skipped, but each package's last entry is shown
// before the next step, and the texts of the steps all come.
TEST_F(SetupPassTest, EntryNamesReachTheWindowAtMostOncePerInterval) {
  WriteProduct();
  RecordingPage page;
  page.entryNameIntervalMs = 3600 * 1000;
  ASSERT_EQ(Run(Mode::Install, page), "");
  EXPECT_EQ(page.fileNames, (Strings{"", Install("CellCtrl5.ocx"), Install("帮助\\使用手册.txt"), Install("说明.txt"),
                                     setupwork::kWritingKeyText, setupwork::kMakingShortcutsText}));
  EXPECT_EQ(page.packagesPosition, page.packagesMax) << "the whole run's bar ends full";
  ASSERT_FALSE(page.packagePositions.empty());
  EXPECT_GT(page.packagePositions.back(), 0) << "the last package's progress was not handed over";
  EXPECT_EQ(ReadFileBytes(Install("big.dat")), workertest::BigContent());
}

TEST_F(SetupPassTest, UpgradeInstallsTheWholeProduct) {
  WriteProduct();
  RecordingPage page;
  ASSERT_EQ(Run(Mode::Upgrade, page), "");
  EXPECT_TRUE(run_.finished);

  // The installed tree, and nothing else in it (no temporary file left).
  EXPECT_EQ(ReadFileBytes(Install("主程序.exe")), "MZ main program");
  EXPECT_EQ(ReadFileBytes(Install("big.dat")), workertest::BigContent());
  EXPECT_EQ(ReadFileBytes(Install("CellCtrl5.ocx")), control_);
  EXPECT_EQ(ReadFileBytes(Install("帮助\\使用手册.txt")), "手册内容");
  EXPECT_EQ(ReadFileBytes(Install("说明.txt")), "说明 new");
  Strings tree{"CellCtrl5.ocx", "UnInstall.ini", "big.dat", "主程序.exe", "帮助", "说明.txt"};
  std::sort(tree.begin(), tree.end());
  EXPECT_EQ(workertest::ListDir(Install("")), tree);
  EXPECT_EQ(workertest::ListDir(Install("帮助")), Strings{"使用手册.txt"});

  // The record: sections in the order they were first written, with their
  // capitals, and keys in the order of the work.
  EXPECT_EQ(SectionNames(Ini()), (Strings{"datafile", "files", "RegComment", "Program", "Programs", "Desktop"}));
  EXPECT_EQ(SectionKeys(Ini(), "datafile"), Strings{Install("数据\\业务数据.db")});
  EXPECT_EQ(SectionKeys(Ini(), "files"), (Strings{Install("主程序.exe"), Install("big.dat"), Install("CellCtrl5.ocx"),
                                                  Install("帮助\\使用手册.txt"), Install("说明.txt")}));
  EXPECT_EQ(SectionKeys(Ini(), "RegComment"), Strings{Install("CellCtrl5.ocx")});
  EXPECT_EQ(SectionKeys(Ini(), "Program"), Strings{"ZKPV 演示系统"});
  EXPECT_EQ(SectionKeys(Ini(), "Programs"), (Strings{"ZKPV 演示系统", "使用手册"}));
  EXPECT_EQ(SectionKeys(Ini(), "Desktop"), Strings{"ZKPV 演示系统"});

  EXPECT_EQ(workertest::RegString(HKEY_LOCAL_MACHINE, kProductKey, "LDIR"), Install(""));
  EXPECT_EQ(workertest::RegString(HKEY_LOCAL_MACHINE, kProductKey, "LVER"), "V3.2.1");

  // Link targets and working directories: each its own target's directory.
  struct Link {
    std::string file, path, dir;
  };
  const std::string installNoSlash = Install("").substr(0, Install("").size() - 1);
  for (const Link& l : {Link{GroupLink("ZKPV 演示系统"), Install("主程序.exe"), installNoSlash},
                        Link{GroupLink("使用手册"), Install("帮助\\使用手册.txt"), Install("帮助")},
                        Link{DesktopLink("ZKPV 演示系统"), Install("主程序.exe"), installNoSlash}}) {
    SCOPED_TRACE(l.file);
    auto info = workertest::ReadLink(l.file);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->path, l.path);
    EXPECT_EQ(info->workingDirectory, l.dir);
  }

  // What the page was told, in order: the cleared label, each entry, the
  // copy target, then the closing texts; the package bar counted both.
  EXPECT_EQ(page.fileNames, (Strings{"", Install("主程序.exe"), Install("big.dat"), Install("CellCtrl5.ocx"),
                                     Install("帮助\\使用手册.txt"), Install("说明.txt"), kFinishing, kFinishing}));
  // The whole run's bar goes by bytes: both package files, then a tenth for
  // the steps after them. It rises, never past its end, ends full, and
  // moves while the large first package is read (not only between packages).
  const auto bytes = static_cast<int64_t>(ReadFileBytes(folder_ / "程序.pak").size());
  const auto all = bytes + static_cast<int64_t>(ReadFileBytes(folder_ / "帮助文档.pak").size());
  EXPECT_EQ(page.packagesMax, all + all / 10);
  EXPECT_EQ(page.packagesPosition, page.packagesMax);
  EXPECT_TRUE(std::is_sorted(page.packagesPositions.begin(), page.packagesPositions.end()));
  const auto inFirst = std::count_if(page.packagesPositions.begin(), page.packagesPositions.end(),
                                     [&](int64_t p) { return p > 0 && p < bytes; });
  EXPECT_GE(inFirst, 1) << "no position while the first package ran";
  for (int64_t p : page.packagesPositions) EXPECT_LE(p, page.packagesMax);
  ASSERT_FALSE(page.packagePositions.empty());
  EXPECT_EQ(page.packagePositions.front(), 0);
  for (size_t i = 1; i < page.packagePositions.size(); ++i) {
    if (page.packagePositions[i] != 0) {
      EXPECT_GT(page.packagePositions[i], page.packagePositions[i - 1]);
    }
  }

  // RegSvr32 ran, and was waited for: the class is there when the run ends,
  // with the installed control as its server.
  EXPECT_EQ(workertest::RegString(HKEY_CLASSES_ROOT, kServerKey, ""), Install("CellCtrl5.ocx"));
}

TEST_F(SetupPassTest, RegExeInsideWineSeesTheInstallKey) {
  workertest::PrepareConfig("[getfile]\r\n", run_.session.tempDir);
  RecordingPage page;
  ASSERT_EQ(Run(Mode::Upgrade, page), "");
  // The 32-bit reg.exe, as a 32-bit process starts it, looks at the same view.
  const std::string out = temp_ / "reg.txt";
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE file =
      CreateFileW(testutil::Wide(out).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = file;
  si.hStdError = file;
  PROCESS_INFORMATION pi{};
  std::string cmd = "reg.exe query HKLM\\SOFTWARE\\Talvenor\\ZKPV";
  ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(file);
  EXPECT_EQ(code, 0u);
  // reg.exe writes the console's code page, GBK in this prefix.
  const std::string text = testutil::FromGbk(ReadFileBytes(out));
  EXPECT_NE(text.find("LVER"), std::string::npos) << text;
  EXPECT_NE(text.find("V3.2.1"), std::string::npos) << text;
  EXPECT_NE(text.find("LDIR"), std::string::npos) << text;
  EXPECT_NE(text.find(Install("")), std::string::npos) << text;
}

TEST_F(SetupPassTest, InstallCreatesEveryLevelAndShowsItsOwnTexts) {
  WriteProduct();
  UseInstallDir(temp_ / "第一层\\第二 层\\");
  ASSERT_EQ(Attributes(temp_ / "第一层"), INVALID_FILE_ATTRIBUTES);
  // What was on the machine when each closing text was shown.
  struct Seen {
    bool ldir, desktopLink;
  };
  std::vector<std::pair<std::string, Seen>> seen;
  RecordingPage page;
  page.onFileName = [&](const std::string& text) {
    seen.push_back({text,
                    {workertest::RegString(HKEY_LOCAL_MACHINE, kProductKey, "LDIR").has_value(),
                     FileExists(DesktopLink("ZKPV 演示系统"))}});
  };
  ASSERT_EQ(Run(Mode::Install, page), "");
  EXPECT_TRUE(run_.finished);
  EXPECT_EQ(SectionKeys(Ini(), "datafile"), Strings{Install("数据\\业务数据.db")});
  EXPECT_EQ(ReadFileBytes(Install("帮助\\使用手册.txt")), "手册内容");
  ASSERT_GE(seen.size(), 2u);
  const auto& key = seen[seen.size() - 2];
  const auto& links = seen.back();
  EXPECT_EQ(key.first, "正在创建注册表信息……");
  EXPECT_FALSE(key.second.ldir) << "the key text comes before the key";
  EXPECT_EQ(links.first, "正在创建程序组和桌面图标……");
  EXPECT_TRUE(links.second.ldir);
  EXPECT_FALSE(links.second.desktopLink) << "the shortcut text comes before the shortcuts";
  EXPECT_TRUE(FileExists(DesktopLink("ZKPV 演示系统")));
  EXPECT_EQ(workertest::RegString(HKEY_LOCAL_MACHINE, kProductKey, "LDIR"), Install(""));
}

TEST_F(SetupPassTest, UpgradeCreatesOnlyTheLastLevelOfTheInstallDirectory) {
  WriteProduct();
  UseInstallDir(temp_ / "缺少\\产品\\");
  RecordingPage page;
  const std::string end = Run(Mode::Upgrade, page);
  EXPECT_NE(end, "") << "the record cannot be written without the directory";
  EXPECT_FALSE(run_.finished);
  EXPECT_EQ(Attributes(temp_ / "缺少"), INVALID_FILE_ATTRIBUTES);
  // The journal lies in the state folder: the first record in the missing folder fails.
  EXPECT_EQ(Stopped(page), StoppedText(Mode::Upgrade, Install("UnInstall.ini")));
}

// The database pack file decides, in an upgrade only, whether data files
// are recorded (tested before the packages) and loose files copied (tested
// again for each copy).
TEST_F(SetupPassTest, DatabasePackFile) {
  struct Case {
    const char* name;
    Mode mode;
    bool before;     // present before the run
    bool delivered;  // a package of this run brings it
    bool datafileRecorded;
    bool copied;
  };
  const Case cases[] = {
      {"upgrade, absent", Mode::Upgrade, false, false, true, true},
      {"upgrade, present", Mode::Upgrade, true, false, false, false},
      {"upgrade, delivered by a package", Mode::Upgrade, false, true, true, false},
      {"install, present", Mode::Install, true, false, true, true},
  };
  folder_.AddPackage("db.pak", {{"Lumbrix.VPT", "database"}});
  folder_.Write("说明.txt", "说明 new");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseInstallDir(temp_ / ("case" + std::to_string(++n) + "\\"));
    CreateDirectoryW(testutil::Wide(Install("")).c_str(), nullptr);
    CreateDirectoryW(testutil::Wide(Install("dbpack")).c_str(), nullptr);
    if (c.before) testutil::WriteFileBytes(Install("dbpack\\Lumbrix.VPT"), "old database");
    testutil::WriteFileBytes(Install("说明.txt"), "说明 old");
    workertest::PrepareConfig(
        std::string("[datafile]\r\nfile1=%app%\\data\\a.db\r\nfile2=%app%\\data\\b.db\r\n") +
            (c.delivered ? "[getfile]\r\nfile1=" + folder_.Rel("db.pak") + "\r\n[SetupFile]\r\nfile1=%app%\\dbpack\r\n"
                         : "") +
            "[Copyfile]\r\nfile1=" + folder_.Rel("说明.txt") + "\r\n[orderFile]\r\nfile1=%app%\\说明.txt\r\n",
        run_.session.tempDir);
    RecordingPage page;
    ASSERT_EQ(Run(c.mode, page), "");
    EXPECT_TRUE(run_.finished);
    const Strings expected = c.datafileRecorded ? Strings{Install("data\\a.db"), Install("data\\b.db")} : Strings{};
    EXPECT_EQ(SectionKeys(Ini(), "datafile"), expected);
    EXPECT_EQ(ReadFileBytes(Install("说明.txt")), c.copied ? "说明 new" : "说明 old");
    // Copied or not, the target is shown and recorded.
    EXPECT_EQ(SectionKeys(Ini(), "files").back(), Install("说明.txt"));
    EXPECT_NE(std::find(page.fileNames.begin(), page.fileNames.end(), Install("说明.txt")), page.fileNames.end());
  }
}

// [System] dbpack names the database pack file under the install folder; left
// out or empty, the file is dbpack\Lumbrix.VPT. Only the file it names makes
// an upgrade keep the loose files and leave the data files unrecorded.
TEST_F(SetupPassTest, TheDatabasePackFileIsTheOneDbpackNames) {
  struct Case {
    const char* name;
    const char* system;   // the [System] lines
    const char* present;  // present before the upgrade, under the install folder
    bool kept;
  };
  const Case cases[] = {
      {"no key, the default present", "", "dbpack\\Lumbrix.VPT", true},
      {"empty key, the default present", "dbpack=\r\n", "dbpack\\Lumbrix.VPT", true},
      {"key, its file present", "dbpack=数据\\主库.db\r\n", "数据\\主库.db", true},
      {"key, only the default present", "dbpack=数据\\主库.db\r\n", "dbpack\\Lumbrix.VPT", false},
      {"key at the top of the folder, its file present", "dbpack=main.db\r\n", "main.db", true},
      {"no key, another file present", "", "数据\\主库.db", false},
  };
  folder_.Write("说明.txt", "说明 new");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseInstallDir(temp_ / ("dbpack" + std::to_string(++n) + "\\"));
    CreateDirectoryW(testutil::Wide(Install("")).c_str(), nullptr);
    for (const char* dir : {"dbpack", "数据"}) CreateDirectoryW(testutil::Wide(Install(dir)).c_str(), nullptr);
    testutil::WriteFileBytes(Install(c.present), "old database");
    testutil::WriteFileBytes(Install("说明.txt"), "说明 old");
    workertest::PrepareConfig(std::string("[System]\r\n") + c.system +
                                  "[datafile]\r\nfile1=%app%\\data\\a.db\r\n[Copyfile]\r\nfile1=" +
                                  folder_.Rel("说明.txt") + "\r\n[orderFile]\r\nfile1=%app%\\说明.txt\r\n",
                              run_.session.tempDir);
    RecordingPage page;
    ASSERT_EQ(Run(Mode::Upgrade, page), "");
    EXPECT_TRUE(run_.finished);
    EXPECT_EQ(SectionKeys(Ini(), "datafile"), c.kept ? Strings{} : Strings{Install("data\\a.db")});
    EXPECT_EQ(ReadFileBytes(Install("说明.txt")), c.kept ? "说明 old" : "说明 new");
    EXPECT_EQ(ReadFileBytes(Install(c.present)), "old database");
  }
}

// RegSvr32 is started for a listed server, once, only when the class is
// missing or its registered server file is not there; each registration is
// recorded. It is waited for, so its effect is there when the run ends.
TEST_F(SetupPassTest, TheControlIsRegisteredOnlyWhenItsRegistrationIsBroken) {
  const std::string elsewhere = temp_ / "elsewhere.ocx";
  testutil::WriteFileBytes(elsewhere, control_);
  struct Case {
    const char* name;
    bool classKey;
    std::string server;  // registered value; "-" for no InprocServer32 subkey
    bool started;
  };
  const Case cases[] = {
      {"class registered with an existing server", true, elsewhere, false},
      {"class registered, server file gone", true, temp_ / "gone.ocx", true},
      {"class key without a server", true, "-", true},
      {"class missing", false, "", true},
  };
  using RegSvr32 = workertest::RegSvr32Starts;
  using Starts = std::vector<RegSvr32::Start>;
  RegSvr32 regsvr32;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseInstallDir(temp_ / ("reg" + std::to_string(++n) + "\\"));
    CreateDirectoryW(testutil::Wide(Install("")).c_str(), nullptr);
    testutil::WriteFileBytes(Install("CellCtrl5.ocx"), control_);
    RegDeleteTreeA(HKEY_CLASSES_ROOT, kClassKey);
    if (c.classKey) workertest::RegSetString(HKEY_CLASSES_ROOT, kClassKey, "", "registered before");
    if (c.classKey && c.server != "-") workertest::RegSetString(HKEY_CLASSES_ROOT, kServerKey, "", c.server);
    workertest::PrepareConfig("[regcomment]\r\nname1=%app%\\CellCtrl5.ocx\r\n", run_.session.tempDir);
    RecordingPage page;
    ASSERT_EQ(Run(Mode::Upgrade, page), "");
    EXPECT_EQ(regsvr32.TakeAll(), c.started ? Starts{RegSvr32::Register(Install("CellCtrl5.ocx"))} : Starts{});
    EXPECT_EQ(SectionKeys(Ini(), "RegComment"), c.started ? Strings{Install("CellCtrl5.ocx")} : Strings{});
    EXPECT_EQ(workertest::RegString(HKEY_CLASSES_ROOT, kServerKey, ""),
              c.started ? Install("CellCtrl5.ocx") : (c.server == "-" ? std::optional<std::string>() : c.server));
  }
  RegDeleteTreeA(HKEY_CLASSES_ROOT, kClassKey);
}

// A run that stops says where; it sets no finished flag, writes no LDIR
// or LVER and makes no shortcut; what it did before the stop stays.
TEST_F(SetupPassTest, AnInvalidHeaderStopsTheRun) {
  for (Mode mode : {Mode::Upgrade, Mode::Install}) {
    SCOPED_TRACE(ModeName(mode));
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, workertest::kMakerKey);
    UseInstallDir(temp_ / (std::string(ModeName(mode)) + "\\"));
    CreateDirectoryW(testutil::Wide(Install("")).c_str(), nullptr);
    folder_.AddPackage("one.pak", {{"one.txt", "1"}});
    std::string bad = workertest::MakePackage({{"two.txt", "2"}});
    bad[0] = 2;  // the first header field must be 1
    folder_.Write("two.pak", bad);
    folder_.AddPackage("three.pak", {{"three.txt", "3"}});
    folder_.Write("loose.txt", "loose");
    workertest::PrepareConfig("[getfile]\r\nfile1=" + folder_.Rel("one.pak") + "\r\nfile2=" + folder_.Rel("two.pak") +
                                  "\r\nfile3=" + folder_.Rel("three.pak") +
                                  "\r\n[SetupFile]\r\nfile1=%app%\r\nfile2=%app%\r\nfile3=%app%\r\n"
                                  "[regcomment]\r\nname1=%app%\\CellCtrl5.ocx\r\n"
                                  "[Copyfile]\r\nfile1=" +
                                  folder_.Rel("loose.txt") +
                                  "\r\n[orderFile]\r\nfile1=%app%\\loose.txt\r\n"
                                  "[shortcut1]\r\nname1=%app%\\one.txt\r\n[shortcut2]\r\nname1=One\r\n",
                              run_.session.tempDir);
    RecordingPage page;
    const std::string end = Run(mode, page);
    EXPECT_NE(end.find("not a package"), std::string::npos) << end;
    EXPECT_FALSE(run_.finished);
    // The first package's file and its record are undone with the rest.
    for (const char* name : {"one.txt", "two.txt", "three.txt", "loose.txt", "UnInstall.ini"})
      EXPECT_FALSE(FileExists(Install(name))) << name;
    EXPECT_FALSE(workertest::RegKeyExists(HKEY_LOCAL_MACHINE, kProductKey));
    EXPECT_FALSE(FileExists(GroupLink("One")));
    // The bar stood past the first package and never reached its end.
    EXPECT_GE(page.packagesPosition, static_cast<int64_t>(ReadFileBytes(folder_ / "one.pak").size()));
    EXPECT_LT(page.packagesPosition, page.packagesMax);
    EXPECT_EQ(Stopped(page), StoppedText(mode, folder_ / "two.pak"));
  }
}

TEST_F(SetupPassTest, AMissingPackageStopsTheRun) {
  folder_.AddPackage("one.pak", {{"one.txt", "1"}});
  folder_.AddPackage("two.pak", {{"two.txt", "2"}});
  struct Case {
    const char* name;
    std::string getfile;
    std::string stoppedAt;
  };
  const Case cases[] = {
      // file3 is missing: the third name reads as empty and the path is
      // SourceDir with a lone backslash.
      {"gap in the numbers",
       "file1=" + folder_.Rel("one.pak") + "\r\nfile2=" + folder_.Rel("two.pak") + "\r\nfile5=x\r\n",
       workertest::ExeDir() + "\\"},
      {"file not there",
       "file1=" + folder_.Rel("one.pak") + "\r\nfile2=" + folder_.Rel("two.pak") +
           "\r\nfile3=" + folder_.Rel("gone.pak") + "\r\n",
       folder_ / "gone.pak"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseInstallDir(temp_ / ("missing" + std::to_string(++n) + "\\"));
    workertest::PrepareConfig("[getfile]\r\n" + c.getfile + "[SetupFile]\r\nfile1=%app%\r\nfile2=%app%\\sub\r\n",
                              run_.session.tempDir);
    RecordingPage page;
    EXPECT_NE(Run(Mode::Upgrade, page), "");
    EXPECT_FALSE(run_.finished);
    // The install directory that the run made goes with what it wrote.
    EXPECT_EQ(Attributes(Install("")), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(Stopped(page), StoppedText(Mode::Upgrade, c.stoppedAt));
    EXPECT_FALSE(workertest::RegKeyExists(HKEY_LOCAL_MACHINE, kProductKey));
  }
}

// Numbered lists read N keys of the lead section and entries 1..N, whatever
// the keys are called; companions are read with the lead's N.
TEST_F(SetupPassTest, NumberedListsWithGaps) {
  folder_.AddPackage("a.pak", {{"a.txt", "A"}});
  folder_.Write("x.txt", "X");
  workertest::PrepareConfig(
      "[datafile]\r\nfile1=%app%\\one.db\r\nfile3=%app%\\three.db\r\n"
      "[getfile]\r\nfile1=" +
          folder_.Rel("a.pak") +
          "\r\n"
          "[SetupFile]\r\nfile1=%app%\\pk\r\nfile2=%app%\\never\r\n"
          "[Copyfile]\r\nFILE1=" +
          folder_.Rel("x.txt") +
          "\r\n"
          "[orderFile]\r\nfile1=%app%\\x.txt\r\nfile2=%app%\\y.txt\r\n"
          "[shortcut1]\r\nname1=%app%\\pk\\a.txt\r\n"
          "[shortcut2]\r\nname1=A\r\nname2=B\r\n",
      run_.session.tempDir);
  RecordingPage page;
  ASSERT_EQ(Run(Mode::Upgrade, page), "");
  // Two keys give entries 1 and 2; "file2" is absent and reads as empty,
  // and file3 is never asked for.
  const Strings data = SectionKeys(Ini(), "datafile");
  EXPECT_EQ(data.size(), 2u);
  EXPECT_EQ(data.front(), Install("one.db"));
  EXPECT_EQ(std::find(data.begin(), data.end(), Install("three.db")), data.end());
  EXPECT_EQ(ReadFileBytes(Install("pk\\a.txt")), "A");
  EXPECT_EQ(Attributes(Install("never")), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ReadFileBytes(Install("x.txt")), "X");  // key names are not case-sensitive
  EXPECT_FALSE(FileExists(Install("y.txt")));
  EXPECT_EQ(SectionKeys(Ini(), "Programs"), Strings{"A"});
  EXPECT_FALSE(FileExists(GroupLink("B")));
}

TEST_F(SetupPassTest, ALooseFileReplacesAReadOnlyHiddenTarget) {
  folder_.Write("x.txt", "new");
  const std::string target = Install("x.txt");
  testutil::WriteFileBytes(target, "old");
  SetFileAttributesW(testutil::Wide(target).c_str(),
                     FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  workertest::PrepareConfig("[Copyfile]\r\nfile1=" + folder_.Rel("x.txt") + "\r\n[orderFile]\r\nfile1=%app%\\x.txt\r\n",
                            run_.session.tempDir);
  RecordingPage page;
  ASSERT_EQ(Run(Mode::Upgrade, page), "");
  EXPECT_EQ(ReadFileBytes(target), "new");
  EXPECT_EQ(Attributes(target) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), 0u);
  EXPECT_EQ(SectionKeys(Ini(), "files"), Strings{target});
}

TEST_F(SetupPassTest, ACopyThatFailsStopsTheRun) {
  struct Case {
    const char* name;
    std::string source;
    std::string order;
  };
  folder_.Write("x.txt", "new");
  CreateDirectoryW(testutil::Wide(Install("adir")).c_str(), nullptr);
  const Case cases[] = {
      {"source missing", folder_.Rel("gone.txt"), "%app%\\x.txt"},
      {"target is a directory", folder_.Rel("x.txt"), "%app%\\adir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run_.finished = false;
    DeleteFileW(testutil::Wide(Ini()).c_str());
    workertest::PrepareConfig("[Copyfile]\r\nfile1=" + c.source + "\r\n[orderFile]\r\nfile1=" + c.order +
                                  "\r\n[shortcut1]\r\nname1=%app%\\x.txt\r\n[shortcut2]\r\nname1=X\r\n",
                              run_.session.tempDir);
    RecordingPage page;
    EXPECT_NE(Run(Mode::Install, page), "");
    EXPECT_FALSE(run_.finished);
    const std::string target = Install(c.order.substr(6));
    EXPECT_EQ(Stopped(page), StoppedText(Mode::Install, target));
    EXPECT_TRUE(SectionKeys(Ini(), "files").empty()) << "a failed copy is not recorded";
    EXPECT_FALSE(FileExists(GroupLink("X")));
  }
}

// An entry that cannot be written ends the run at that entry: its old file
// stays as it was and no temporary file is left beside it.
TEST_F(SetupPassTest, AnEntryThatCannotBeWrittenKeepsTheOldFile) {
  struct Case {
    const char* name;
    std::string package;
    bool readOnly;
  };
  std::string damaged = workertest::MakePackage({{"keep.txt", std::string(40000, 'k')}});
  // The first byte of the first block's zlib stream: header, name length,
  // name, content length, block length.
  damaged[pack::kHeaderSize + 4 + 8 + 4 + 4] ^= 0x5A;
  const Case cases[] = {
      {"read-only target", workertest::MakePackage({{"keep.txt", "new"}}), true},
      {"damaged block", damaged, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run_.finished = false;
    folder_.Write("p.pak", c.package);
    const std::string dir = Install("entries");
    testutil::RemoveTree(dir);
    CreateDirectoryW(testutil::Wide(dir).c_str(), nullptr);
    const std::string target = dir + "\\keep.txt";
    testutil::WriteFileBytes(target, "old");
    if (c.readOnly) SetFileAttributesW(testutil::Wide(target).c_str(), FILE_ATTRIBUTE_READONLY);
    workertest::PrepareConfig(
        "[getfile]\r\nfile1=" + folder_.Rel("p.pak") + "\r\n[SetupFile]\r\nfile1=%app%\\entries\r\n",
        run_.session.tempDir);
    RecordingPage page;
    EXPECT_NE(Run(Mode::Upgrade, page), "");
    EXPECT_FALSE(run_.finished);
    EXPECT_EQ(ReadFileBytes(target), "old");
    EXPECT_EQ(workertest::ListDir(dir), Strings{"keep.txt"});
    EXPECT_EQ(Stopped(page), StoppedText(Mode::Upgrade, target));
    EXPECT_EQ(Attributes(target) & FILE_ATTRIBUTE_READONLY, c.readOnly ? FILE_ATTRIBUTE_READONLY : 0u);
    SetFileAttributesW(testutil::Wide(target).c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// Without a [SetupFile] entry the target directory is empty: the entry's
// path is its bare name, which must not land in the current directory.
TEST_F(SetupPassTest, AnEmptyTargetDirectoryWritesNothingAnywhere) {
  folder_.AddPackage("p.pak", {{"stray.txt", "x"}});
  workertest::PrepareConfig("[getfile]\r\nfile1=" + folder_.Rel("p.pak") + "\r\n", run_.session.tempDir);
  char current[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, current);
  RecordingPage page;
  EXPECT_NE(Run(Mode::Install, page), "");
  EXPECT_FALSE(run_.finished);
  EXPECT_FALSE(FileExists(std::string(current) + "\\stray.txt"));
  EXPECT_EQ(Stopped(page), StoppedText(Mode::Install, "stray.txt"));
}

TEST_F(SetupPassTest, AnExistingEntryIsReplaced) {
  folder_.AddPackage("p.pak", {{"dir\\same.txt", "new content"}});
  testutil::WriteFileBytes(Install("same.txt"), "old content that was longer");
  workertest::PrepareConfig("[getfile]\r\nfile1=" + folder_.Rel("p.pak") + "\r\n[SetupFile]\r\nfile1=%app%\r\n",
                            run_.session.tempDir);
  RecordingPage page;
  ASSERT_EQ(Run(Mode::Upgrade, page), "");
  EXPECT_EQ(ReadFileBytes(Install("same.txt")), "new content");
  EXPECT_FALSE(FileExists(Install("dir\\same.txt")));
}

TEST_F(SetupPassTest, AnErrorRaisedInAHandOffEndsTheRun) {
  WriteProduct();
  RecordingPage page;
  page.onFileName = [&](const std::string& text) {
    if (text == Install("big.dat")) throw std::runtime_error("the label refused");
  };
  EXPECT_EQ(Run(Mode::Upgrade, page), "the label refused");
  EXPECT_FALSE(run_.finished);
  EXPECT_EQ(workertest::ListDir(Install("")), Strings{}) << "everything the run wrote is undone";
  EXPECT_EQ(Stopped(page), StoppedText(Mode::Upgrade, Install("big.dat")));
  EXPECT_FALSE(workertest::RegKeyExists(HKEY_LOCAL_MACHINE, kProductKey));
}

// The worker keeps how its run ended, which the entry turns into the exit
// code of the windowed and the unattended run alike; nothing before its end.
TEST_F(SetupPassTest, TheWorkerKeepsHowItsRunEnded) {
  using setupwork::ExitCode;
  enum class Fault { None, NotAPackage, HandOffRaises, Stopped };
  const struct {
    const char* name;
    Fault fault;
    ExitCode outcome;
  } cases[] = {
      {"whole", Fault::None, ExitCode::Ok},
      {"not a package", Fault::NotAPackage, ExitCode::SetupFolderDamaged},
      {"a hand-off raises", Fault::HandOffRaises, ExitCode::RolledBack},
      {"the user quits", Fault::Stopped, ExitCode::UserQuit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, workertest::kMakerKey);
    UseInstallDir(temp_ / (std::string(c.name) + "\\"));
    CreateDirectoryW(testutil::Wide(Install("")).c_str(), nullptr);
    WriteProduct();
    if (c.fault == Fault::NotAPackage) {
      std::string bad = workertest::MakePackage({{"one.txt", "1"}});
      bad[0] = 2;  // the first header field must be 1
      folder_.Write("bad.pak", bad);
      workertest::PrepareConfig("[getfile]\r\nfile1=" + folder_.Rel("bad.pak") + "\r\n[SetupFile]\r\nfile1=%app%\r\n",
                                run_.session.tempDir);
    }
    RecordingPage page;
    auto worker = run_.Worker(Mode::Upgrade, page);
    page.onFileName = [&](const std::string& text) {
      if (text != Install("big.dat")) return;
      if (c.fault == Fault::HandOffRaises) throw std::runtime_error("the label refused");
      if (c.fault == Fault::Stopped) worker.Stop();
    };
    EXPECT_FALSE(worker.Outcome().has_value());
    ASSERT_TRUE(workertest::RunToEnd(worker));
    EXPECT_EQ(worker.Outcome(), c.outcome) << workertest::FatalText(worker);
    EXPECT_EQ(run_.finished, c.fault == Fault::None);
  }
}

// The wizard holds the worker while its quit question is open. Held in
// the middle of a package, the worker writes no entry until released, and
// then completes the run.
TEST_F(SetupPassTest, HeldMidPackageItWritesNothingUntilReleased) {
  WriteProduct();
  RecordingPage page;
  auto worker = run_.Worker(setupwork::Mode::Upgrade, page);
  page.onFileName = [&](const std::string& text) {
    if (text == Install("big.dat")) worker.Hold();
  };
  worker.Start();
  ASSERT_TRUE(WaitUntil([&] { return worker.Held(); }, 30000, ServeMessages));
  // Serve hand-offs: whatever the worker could still hand over before its
  // next gate arrives, and then nothing moves.
  auto progress = [&] {
    return std::make_tuple(page.fileNames.size(), SectionKeys(Ini(), "files"), worker.Finished());
  };
  ASSERT_TRUE(testutil::Settles(5, 100, progress, 30000, ServeMessages));
  EXPECT_TRUE(testutil::StaysSame(10, 100, progress, ServeMessages)) << "the worker went on while held";
  EXPECT_FALSE(worker.Finished());
  EXPECT_EQ(page.fileNames.back(), Install("big.dat"));
  EXPECT_EQ(SectionKeys(Ini(), "files").back(), Install("big.dat"));
  EXPECT_TRUE(FileExists(Install("主程序.exe")));
  EXPECT_FALSE(FileExists(Install("big.dat")));
  EXPECT_FALSE(FileExists(Install("CellCtrl5.ocx")));

  worker.Release();
  ASSERT_TRUE(WaitUntil([&] { return worker.Finished(); }, 60000, ServeMessages));
  EXPECT_EQ(workertest::FatalText(worker), "");
  EXPECT_TRUE(run_.finished);
  EXPECT_EQ(ReadFileBytes(Install("big.dat")), workertest::BigContent());
  EXPECT_TRUE(FileExists(DesktopLink("ZKPV 演示系统")));
}

TEST_F(SetupPassTest, ASecondIdenticalRunAddsNoRecord) {
  WriteProduct();
  RecordingPage first;
  ASSERT_EQ(Run(Mode::Upgrade, first), "");
  const std::string record = ReadFileBytes(Ini());
  UseInstallDir(run_.session.installDir);
  RecordingPage second;
  ASSERT_EQ(Run(Mode::Upgrade, second), "");
  EXPECT_TRUE(run_.finished);
  EXPECT_EQ(ReadFileBytes(Ini()), record);
  // Each link file is overwritten in its place.
  EXPECT_EQ(workertest::ListDir(folders_.desktop), Strings{"ZKPV 演示系统.lnk"});
  EXPECT_EQ(workertest::ListDir(folders_.programs + "\\ZKPV 演示系统").size(), 2u);
  for (const std::string& section : SectionNames(Ini())) {
    Strings keys = SectionKeys(Ini(), section);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << section;
  }
}

// The "files" records of package entries are written in batches. Whatever
// the batch limits, UnInstall.ini ends byte for byte as with one write per
// record (limit 1) after each run: an install, an upgrade over it, and an
// upgrade that adds entries between present ones (one differing only in
// case) and a package, before the sections that follow "files".
TEST_F(SetupPassTest, BatchedRecordsEqualOneWritePerRecord) {
  workertest::Entries a, b{{"使用手册.txt", "手册"}, {"索引.dat", "idx"}};
  for (int i = 1; i <= 12; ++i) a.push_back({"文件" + std::to_string(i) + ".txt", "v1 " + std::to_string(i)});
  a.push_back({"readme.txt", "read me"});
  workertest::Entries a2 = a;
  a2.insert(a2.begin() + 3, {"新增 一.txt", "new 1"});
  a2.insert(a2.begin() + 9, {"新增二.txt", "new 2"});
  a2.push_back({"README.TXT", "READ ME"});
  folder_.AddPackage("a1.pak", a);
  folder_.AddPackage("a2.pak", a2);
  folder_.AddPackage("b.pak", b);
  folder_.AddPackage("c.pak", {{"新包.bin", "c"}, {"文件1.txt", "same name, other directory"}});
  folder_.Write("x.txt", "loose");
  auto config = [&](bool second) {
    return "[datafile]\r\nfile1=%app%\\数据\\a.db\r\n" + std::string(second ? "file2=%app%\\数据\\b.db\r\n" : "") +
           "[getfile]\r\nfile1=" + folder_.Rel(second ? "a2.pak" : "a1.pak") + "\r\nfile2=" + folder_.Rel("b.pak") +
           "\r\n" + (second ? "file3=" + folder_.Rel("c.pak") + "\r\n" : "") +
           "[SetupFile]\r\nfile1=%app%\r\nfile2=%app%\\帮助\r\nfile3=%app%\\新\r\n"
           "[Copyfile]\r\nfile1=" +
           folder_.Rel("x.txt") +
           "\r\n[orderFile]\r\nfile1=%app%\\x.txt\r\n"
           "[shortcut1]\r\nname1=%app%\\readme.txt\r\n[shortcut2]\r\nname1=自述\r\n"
           "[desktop]\r\nname=自述\r\npoint=%app%\\readme.txt\r\n";
  };
  struct Run {
    Mode mode;
    bool second;
  };
  const Run runs[] = {{Mode::Install, false}, {Mode::Upgrade, false}, {Mode::Upgrade, true}};
  // The record after each run, for each limit; the first is one write per record.
  const setupwork::BatchLimits limits[] = {{1, 2000}, {3, 2000}, {}};
  std::vector<Strings> records;
  for (const setupwork::BatchLimits& limit : limits) {
    SCOPED_TRACE("batches of " + std::to_string(limit.records));
    testutil::RemoveTree(Install("").substr(0, Install("").size() - 1));
    CreateDirectoryW(testutil::Wide(Install("")).c_str(), nullptr);
    Strings after;
    for (const Run& run : runs) {
      UseInstallDir(run_.session.installDir);
      workertest::PrepareConfig(config(run.second), run_.session.tempDir);
      RecordingPage page;
      auto worker = run_.Worker(run.mode, page, limit);
      ASSERT_TRUE(workertest::RunToEnd(worker));
      ASSERT_EQ(workertest::FatalText(worker), "");
      after.push_back(ReadFileBytes(Ini()));
    }
    records.push_back(after);
  }
  // The reference holds what it should: the new entries among the files,
  // before the sections that came after them.
  const Strings files = SectionKeys(Ini(), "files");
  EXPECT_EQ(files.size(), a.size() + 2 + b.size() + 1 + 2);
  EXPECT_NE(std::find(files.begin(), files.end(), Install("新增二.txt")), files.end());
  EXPECT_EQ(SectionNames(Ini()), (Strings{"datafile", "files", "Program", "Programs", "Desktop"}));
  for (size_t i = 1; i < records.size(); ++i) {
    for (size_t r = 0; r < std::size(runs); ++r) {
      EXPECT_EQ(records[i][r], records[0][r]) << "limit " << limits[i].records << ", run " << r + 1;
    }
  }
}

// Whatever stops a run, the run is undone before the stop is shown: here an
// entry whose old file is read-only, after four new ones and their records.
TEST_F(SetupPassTest, TheRunIsUndoneBeforeAStopIsShown) {
  workertest::Entries entries;
  for (const char* name : {"e1.txt", "e2.txt", "e3.txt", "e4.txt", "e5.txt", "e6.txt"})
    entries.push_back({name, "new"});
  folder_.AddPackage("p.pak", entries);
  testutil::WriteFileBytes(Install("e5.txt"), "old");
  SetFileAttributesW(testutil::Wide(Install("e5.txt")).c_str(), FILE_ATTRIBUTE_READONLY);
  workertest::PrepareConfig("[getfile]\r\nfile1=" + folder_.Rel("p.pak") + "\r\n[SetupFile]\r\nfile1=%app%\r\n",
                            run_.session.tempDir);
  std::optional<Strings> atStop;
  std::optional<Strings> duringRollback;
  RecordingPage page;
  page.onFileName = [&](const std::string& text) {
    if (text == setupwork::kRestoringText) duringRollback = SectionKeys(Ini(), "files");
    if (text.rfind("升级未完成", 0) == 0) atStop = workertest::ListDir(Install(""));
  };
  EXPECT_NE(Run(Mode::Upgrade, page), "");
  ASSERT_TRUE(duringRollback.has_value()) << "the page says so while the run is undone";
  EXPECT_EQ(duringRollback->size(), 5u);
  ASSERT_TRUE(atStop.has_value());
  EXPECT_EQ(*atStop, Strings{"e5.txt"});
  EXPECT_EQ(ReadFileBytes(Install("e5.txt")), "old");
  EXPECT_EQ(Stopped(page), StoppedText(Mode::Upgrade, Install("e5.txt")));
  SetFileAttributesW(testutil::Wide(Install("e5.txt")).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The entry being written lives in a folder of the run's own inside its
// target directory, never under its own name; a worker ended while held
// there (the wizard going away) leaves neither, but its journal, which the
// next start finishes: then the directory is as before the run.
TEST_F(SetupPassTest, AWorkerEndedMidEntryLeavesNoPartOfIt) {
  WriteProduct();
  RecordingPage page;
  auto worker = run_.NewWorker(setupwork::Mode::Upgrade, page);
  page.onFileName = [&](const std::string& text) {
    if (text == Install("big.dat")) worker->Hold();
  };
  worker->Start();
  ASSERT_TRUE(WaitUntil([&] { return worker->Held(); }, 30000, ServeMessages));
  // The worker goes on to its next gate, inside the entry: then the install
  // directory holds one folder of the run's own with the entry in it, and
  // nothing else new, for several polls (a record's write passes by).
  auto oneFolderWithTheEntry = [&] {
    Strings extra;
    for (const std::string& name : workertest::ListDir(Install("")))
      if (name != "UnInstall.ini" && name != "主程序.exe") extra.push_back(name);
    if (extra.size() != 1) return false;
    const DWORD a = Attributes(Install(extra[0]));
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) &&
           workertest::ListDir(Install(extra[0])).size() == 1;
  };
  ASSERT_TRUE(WaitUntil([&] { return HoldsFor(5, 100, oneFolderWithTheEntry, ServeMessages); }, 30000, ServeMessages))
      << "one folder of the run's own, holding the entry";
  EXPECT_FALSE(FileExists(Install("big.dat")));

  worker.reset();
  Strings left{"UnInstall.ini", "主程序.exe"};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(workertest::ListDir(Install("")), left);
  EXPECT_EQ(SectionKeys(Ini(), "files"), (Strings{Install("主程序.exe"), Install("big.dat")}));
  EXPECT_FALSE(run_.finished);
  const std::string journal = setupwork::StateFolder(setupwork::ProductIdentity()) + setupwork::kJournalFileName;
  ASSERT_TRUE(FileExists(journal)) << "the journal lies in the state folder";
  const setupwork::FinishReport report = setupwork::FinishJournal(journal, "");
  EXPECT_TRUE(report.complete());
  EXPECT_FALSE(report.committed);
  EXPECT_EQ(workertest::ListDir(Install("")), Strings{});
}

// The wizard's quit question holds the worker at each closing step: held
// while a closing text is on its way, the worker takes neither that step nor
// any later one, and the finished flag waits too, until it is released.
TEST_F(SetupPassTest, HeldAtAClosingTextItTakesNoFurtherStep) {
  struct Case {
    const char* name;
    const char* text;
    bool keyWritten;  // before the hold
  };
  const Case cases[] = {
      {"registry text", "正在创建注册表信息……", false},
      {"shortcut text", "正在创建程序组和桌面图标……", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, workertest::kMakerKey);
    UseInstallDir(temp_ / (std::string(c.name) + "\\"));
    DeleteFileW(testutil::Wide(DesktopLink("ZKPV 演示系统")).c_str());
    WriteProduct();
    RecordingPage page;
    auto worker = run_.Worker(Mode::Install, page);
    page.onFileName = [&](const std::string& text) {
      if (text == c.text) worker.Hold();
    };
    worker.Start();
    ASSERT_TRUE(WaitUntil([&] { return worker.Held(); }, 60000, ServeMessages));
    // Serve hand-offs for several polls: nothing the worker does may show.
    auto moved = [&] {
      return worker.Finished() || run_.finished || FileExists(DesktopLink("ZKPV 演示系统")) ||
             workertest::RegKeyExists(HKEY_LOCAL_MACHINE, kProductKey) != c.keyWritten ||
             page.fileNames.back() != c.text;
    };
    EXPECT_TRUE(HoldsFor(
        15, 100, [&] { return !moved(); }, ServeMessages))
        << "the worker went on while held";
    EXPECT_FALSE(run_.finished);

    worker.Release();
    ASSERT_TRUE(WaitUntil([&] { return worker.Finished(); }, 60000, ServeMessages));
    EXPECT_EQ(workertest::FatalText(worker), "");
    EXPECT_TRUE(run_.finished);
    EXPECT_TRUE(FileExists(DesktopLink("ZKPV 演示系统")));
  }
}

// A run whose closing steps fail ends there and says where: no finished
// flag, and nothing that comes after the failing step.
TEST_F(SetupPassTest, AClosingStepThatFailsStopsTheRun) {
  struct Case {
    const char* name;
    std::string regcomment;  // [regcomment] name1
    void (*prepare)(const std::string& installDir);
    std::string stoppedAt;  // %I% is the install directory
  };
  const Case cases[] = {
      // A volatile maker key takes no lasting subkey: ProductKey cannot be created.
      {"ProductKey cannot be created", "",
       [](const std::string&) {
         HKEY key;
         ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, workertest::kMakerKey, 0, nullptr, REG_OPTION_VOLATILE,
                                   KEY_ALL_ACCESS, nullptr, &key, nullptr),
                   ERROR_SUCCESS);
         RegCloseKey(key);
       },
       "HKEY_LOCAL_MACHINE\\SOFTWARE\\Talvenor\\ZKPV"},
      {"RegSvr32 refuses the server file", "%app%\\不是控件.ocx",
       [](const std::string& installDir) { testutil::WriteFileBytes(installDir + "不是控件.ocx", "not a library"); },
       "%I%不是控件.ocx"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, workertest::kMakerKey);
    RegDeleteTreeA(HKEY_CLASSES_ROOT, kClassKey);
    UseInstallDir(temp_ / ("closing" + std::to_string(++n) + "\\"));
    CreateDirectoryW(testutil::Wide(Install("")).c_str(), nullptr);
    DeleteFileW(testutil::Wide(GroupLink("One")).c_str());
    c.prepare(Install(""));
    const Strings before = workertest::ListDir(Install(""));
    folder_.AddPackage("one.pak", {{"one.txt", "1"}});
    workertest::PrepareConfig("[getfile]\r\nfile1=" + folder_.Rel("one.pak") + "\r\n[SetupFile]\r\nfile1=%app%\r\n" +
                                  (c.regcomment.empty() ? "" : "[regcomment]\r\nname1=" + c.regcomment + "\r\n") +
                                  "[shortcut1]\r\nname1=%app%\\one.txt\r\n[shortcut2]\r\nname1=One\r\n",
                              run_.session.tempDir);
    RecordingPage page;
    EXPECT_NE(Run(Mode::Install, page), "");
    EXPECT_FALSE(run_.finished);
    std::string where = c.stoppedAt;
    if (where.rfind("%I%", 0) == 0) where = Install(where.substr(3));
    EXPECT_EQ(Stopped(page), StoppedText(Mode::Install, where));
    EXPECT_EQ(workertest::ListDir(Install("")), before) << "the steps before are undone";
    EXPECT_FALSE(FileExists(GroupLink("One")));
    EXPECT_EQ(SectionKeys(Ini(), "RegComment"), Strings{}) << "a failed registration is not recorded";
    EXPECT_FALSE(workertest::RegKeyExists(HKEY_LOCAL_MACHINE, kProductKey));
  }
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, workertest::kMakerKey);
}

// RegSvr32 that cannot be started is a failure that names the server file.
TEST_F(SetupPassTest, ARegSvr32ThatCannotStartRaisesAndNamesTheFile) {
  RegDeleteTreeA(HKEY_CLASSES_ROOT, kClassKey);
  setupwork::Where where("");
  const std::string server = Install("CellCtrl5.ocx");
  testutil::WriteFileBytes(server, control_);
  try {
    setupwork::RunJournal untracked;
    setupwork::RegisterServer(server, temp_ / "no system here", setupwork::UninstallRecord(Install("")), where,
                              untracked);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find(server), std::string::npos) << e.what();
  }
  EXPECT_EQ(where.Place(), server);
  EXPECT_EQ(SectionKeys(Ini(), "RegComment"), Strings{});
}

}  // namespace

namespace {

// Restores the seam whatever a test does.
struct DecodeThreads {
  explicit DecodeThreads(int n) { setupwork::seams::decodeThreads = n; }
  ~DecodeThreads() { setupwork::seams::decodeThreads = 0; }
};

}  // namespace

// The blocks of a package expand on several threads while the worker writes:
// the journal's records, the files and the page are those of one thread, for
// a whole product and for a package damaged in its third block.
TEST_F(SetupPassTest, ThreadsWriteWhatOneThreadWrites) {
  std::string damaged = workertest::MakePackage({{"first.txt", std::string(30000, 'f')},
                                                 {"cut.txt", workertest::BigContent()}});
  damaged[damaged.size() - 9000] ^= 0x5A;
  struct Run {
    Strings records, files, names;
    std::string fatal;
  };
  auto runWith = [&](int threads, bool damage) -> Run {
    DecodeThreads seam(threads);
    testutil::RemoveTree(Install(""));
    HKEY software = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_ALL_ACCESS, &software), ERROR_SUCCESS);
    RegDeleteTreeW(software, L"Talvenor");
    RegCloseKey(software);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, testutil::Wide(kClassKey).c_str());  // registered afresh each time
    for (const std::string& dir : {folders_.programs, folders_.desktop}) testutil::RemoveTree(dir);
    for (const std::string& dir : {folders_.programs, folders_.desktop})
      CreateDirectoryW(testutil::Wide(dir).c_str(), nullptr);
    WriteProduct();
    if (damage) {
      folder_.Write("p.pak", damaged);
      workertest::PrepareConfig("[getfile]\r\nfile1=" + folder_.Rel("p.pak") + "\r\n[SetupFile]\r\nfile1=%app%\r\n",
                                run_.session.tempDir);
    }
    Run out;
    setupwork::SetupParams params = run_.session.ParamsFor(Mode::Install);
    setupwork::seams::Pass seams;
    seams.journal.recorded = [&](const std::string& record) { out.records.push_back(record); };
    run_.finished = false;
    run_.currentFileText.clear();
    RecordingPage page;
    setupwork::SetupWorker w(params, page, run_.currentFileText, run_.finished, setupwork::BatchLimits{}, seams);
    EXPECT_TRUE(workertest::RunToEnd(w));
    out.fatal = workertest::FatalText(w);
    out.names = page.fileNames;
    out.names.push_back(page.outcome);
    for (int64_t p : page.packagePositions) out.names.push_back(std::to_string(p));
    testutil::TreeState tree;
    testutil::AddTree(tree, "app", Install(""));
    for (const auto& [path, state] : tree) out.files.push_back(path + " " + state);
    return out;
  };
  for (const bool damage : {false, true}) {
    SCOPED_TRACE(damage ? "damaged" : "whole");
    const Run one = runWith(1, damage);
    const Run many = runWith(4, damage);
    EXPECT_EQ(one.fatal.empty(), !damage) << one.fatal;
    EXPECT_EQ(many.fatal, one.fatal);
    EXPECT_FALSE(one.records.empty());
    EXPECT_EQ(many.records, one.records);
    EXPECT_EQ(many.files, one.files);
    EXPECT_EQ(many.names, one.names);
  }
}

namespace {

// A setup whose program carries the folder's hashes (a signed folder's):
// a package or a loose file that changes after the start's check fails the
// pass as it is read, and the run is undone, so no byte of it stays.
class CheckedSetupTest : public SetupPassTest {
 protected:
  // This test program, with a table of the folder's files as they are now.
  void UseTable(const std::vector<std::string>& files) {
    const std::string program = win::ModulePath();
    pack::FileRandom stub(win::OpenForReading(program), program);
    pack::VectorSink sink;
    pack::PayloadWriter writer(sink, stub);
    for (const std::string& rel : files) {
      const std::string bytes = ReadFileBytes(workertest::ExeDir() + "\\" + rel);
      writer.NoteBeside(*win::ToGbk(rel), bytes.size(), pack::Sha256Of(bytes.data(), bytes.size()));
    }
    writer.Finish();
    const std::string tabled = temp_ / "tabled.exe";
    testutil::WriteFileBytes(tabled, std::string(sink.bytes().begin(), sink.bytes().end()));
    run_.session.source = std::make_shared<const setupwork::SetupSource>(
        setupwork::SetupSource::OfProgram(tabled, workertest::ExeDir()));
    ASSERT_TRUE(run_.session.source->Checked());
    run_.session.source->CheckAll();
  }
};

TEST_F(CheckedSetupTest, AMemberChangedAfterTheCheckIsUndoneWhole) {
  struct Case {
    const char* name;
    std::string changed;  // the file changed after the check
    std::string content;
  };
  const std::string one = folder_.Rel("one.pak"), two = folder_.Rel("two.pak"), loose = folder_.Rel("读我.txt");
  const Case cases[] = {
      {"the second package", two, workertest::MakePackage({{"two.txt", "changed"}})},
      {"the loose file", loose, "changed"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    folder_.AddPackage("one.pak", {{"one.txt", "1"}});
    folder_.AddPackage("two.pak", {{"two.txt", "2"}});
    folder_.Write("读我.txt", "read me");
    UseInstallDir(temp_ / ("checked" + std::to_string(++n) + "\\"));
    workertest::PrepareConfig("[getfile]\r\nfile1=" + one + "\r\nfile2=" + two +
                                  "\r\n[SetupFile]\r\nfile1=%app%\r\nfile2=%app%\r\n[Copyfile]\r\nfile1=" + loose +
                                  "\r\n[orderFile]\r\nfile1=%app%\\读我.txt\r\n",
                              run_.session.tempDir);
    UseTable({one, two, loose});
    // As it is, the checked setup installs.
    {
      RecordingPage page;
      EXPECT_EQ(Run(Mode::Install, page), "");
      EXPECT_EQ(ReadFileBytes(Install("读我.txt")), "read me");
      EXPECT_EQ(ReadFileBytes(Install("two.txt")), "2");
    }
    UseInstallDir(temp_ / ("changed" + std::to_string(n) + "\\"));
    folder_.Write(c.changed.substr(c.changed.find_last_of('\\') + 1), c.content);
    RecordingPage page;
    EXPECT_NE(Run(Mode::Install, page), "");
    EXPECT_EQ(outcome_, setupwork::ExitCode::SetupFolderDamaged);
    EXPECT_EQ(Attributes(Install("")), INVALID_FILE_ATTRIBUTES) << "the install directory stays";
    run_.session.source.reset();
  }
}

}  // namespace
