// What Windows does and Wine forgives, through seams where Wine cannot show
// it: a scanner that holds a file for a moment (the file-fault hook of
// win/retry.h fails an operation as the system would), a profile whose
// "Shell Folders" value is missing or empty, a run as LocalSystem (the
// override of win/folders.h), and a loose file marked as downloaded. Each
// case runs the whole install pass with the run's log open, then checks
// what it left and what the log says.
#include "maintenance/DelThread.h"
#include "setupwork/RunLog.h"
#include "ui/app.h"
#include "win/files.h"
#include "win/folders.h"
#include "win/retry.h"
#include "win/text.h"
#include "win/zone.h"
#include "worker_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using testutil::ReadFileBytes;
using workertest::FileExists;
using workertest::RecordingPage;

const char kGroup[] = "ZKPV 演示系统";

// The fault: operation and the end of the path it strikes, its error, how
// many attempts it fails (-1: every one), and how many it has struck.
struct Fault {
  const char* operation = nullptr;
  std::string pathEnd;
  DWORD error = 0;
  int times = 0;
  std::atomic<int> struck{0};
};
Fault* activeFault = nullptr;
DWORD Strike(const char* operation, const std::string& path) {
  Fault* f = activeFault;
  if (!f || std::string(operation) != f->operation || path.size() < f->pathEnd.size() ||
      path.compare(path.size() - f->pathEnd.size(), std::string::npos, f->pathEnd) != 0)
    return 0;
  if (f->times >= 0 && f->struck >= f->times) return 0;
  ++f->struck;
  return f->error;
}

// A Zone.Identifier stream on a file, as Explorer writes it on what it
// unpacks from a downloaded zip.
void MarkAsDownloaded(const std::string& file) {
  const std::wstring stream = win::ToWide(file + win::kZoneIdentifierStream);
  HANDLE h = CreateFileW(stream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD n = 0;
  WriteFile(h, "[ZoneTransfer]\r\nZoneId=3\r\n", 26, &n, nullptr);
  CloseHandle(h);
}
bool MarkedAsDownloaded(const std::string& file) {
  return GetFileAttributesW(win::ToWide(file + win::kZoneIdentifierStream).c_str()) != INVALID_FILE_ATTRIBUTES;
}
// Windows' CopyFile copies the streams; Wine's does not. The seam gives
// the copy its stream the moment the pass goes to drop it.
DWORD CopyTheMark(const char* operation, const std::string& path) {
  Fault* f = activeFault;
  if (!f || std::string(operation) != "delete" || !path.ends_with(f->pathEnd)) return 0;
  ++f->struck;
  MarkAsDownloaded(path.substr(0, path.size() - std::strlen(win::kZoneIdentifierStream)));
  return 0;
}

class WindowsRules;
struct RuleCase {
  const char* name;
  std::function<void(WindowsRules&)> prepare;
  std::function<void(WindowsRules&, const std::string& fatal)> check;
};
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class WindowsRules : public ::testing::TestWithParam<RuleCase> {
 public:
  void SetUp() override {
    ui::Application::Get().Initialize();
    run_.session.installDir = temp_ / "产品 安装\\";
    run_.finished = false;
    run_.session.tempDir = temp_.path() + "\\";
    run_.session.version = "V3.2.1";
    run_.session.programGroup = kGroup;
    folders = workertest::PointShellFoldersAt(temp_.path());
    workertest::WriteDemoProduct(folder, run_.session.tempDir, ReadFileBytes(workertest::ControlPath()));
    DWORD error = 0;
    ASSERT_TRUE(setupwork::OpenRunLog(temp_ / "run.log", error)) << error;
  }
  void TearDown() override {
    win::SetFileFaultHook(nullptr);
    activeFault = nullptr;
    win::OverrideLocalSystem(std::nullopt);
    setupwork::CloseRunLog();
    for (const std::string& f : {AllUsersGroupLink(kGroup), AllUsersDesktopLink()})
      DeleteFileW(testutil::Wide(f).c_str());
    RemoveDirectoryW(testutil::Wide(win::KnownFolder(FOLDERID_CommonPrograms) + "\\" + kGroup).c_str());
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, workertest::kMakerKey);
    RegDeleteTreeA(HKEY_CLASSES_ROOT, workertest::kClassKey);
  }

  // The install worker to its end: what ended it, "" when it returned.
  std::string Run() {
    RecordingPage page;
    setupwork::SetupWorker worker = run_.Worker(setupwork::Mode::Install, page);
    EXPECT_TRUE(workertest::RunToEnd(worker)) << "the worker did not end";
    return workertest::FatalText(worker);
  }
  // Fails `times` attempts (-1: all) of operation on a path ending in pathEnd with error.
  void Inject(const char* operation, const std::string& pathEnd, DWORD error, int times) {
    fault.operation = operation;
    fault.pathEnd = pathEnd;
    fault.error = error;
    fault.times = times;
    activeFault = &fault;
    win::SetFileFaultHook(Strike);
  }
  // The log's lines that begin with start, without their times.
  // The run is over when they are read: the log is closed first, since it
  // is held open for writing.
  std::vector<std::string> LogLines(const std::string& start) const {
    setupwork::CloseRunLog();
    std::vector<std::string> lines;
    const std::string text = ReadFileBytes(temp_ / "run.log");  // UTF-8, as the tests' texts
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
      const std::string line = text.substr(at, end - at);
      if (line.size() > 24 && line.compare(24, start.size(), start) == 0) lines.push_back(line.substr(24));
    }
    return lines;
  }

  std::string Install(const std::string& rel) const { return run_.session.installDir + rel; }
  std::string GroupLink(const std::string& name) const {
    return folders.programs + "\\" + kGroup + "\\" + name + ".lnk";
  }
  std::string DesktopLink() const { return folders.desktop + "\\" + kGroup + ".lnk"; }
  static std::string AllUsersGroupLink(const std::string& name) {
    return win::KnownFolder(FOLDERID_CommonPrograms) + "\\" + kGroup + "\\" + name + ".lnk";
  }
  static std::string AllUsersDesktopLink() { return win::KnownFolder(FOLDERID_PublicDesktop) + "\\" + kGroup + ".lnk"; }
  void ExpectUserLinks(bool present) const {
    EXPECT_EQ(FileExists(GroupLink(kGroup)), present);
    EXPECT_EQ(FileExists(GroupLink("使用手册")), present);
    EXPECT_EQ(FileExists(DesktopLink()), present);
  }
  void ExpectAllUsersLinks(bool present) const {
    EXPECT_EQ(FileExists(AllUsersGroupLink(kGroup)), present) << AllUsersGroupLink(kGroup);
    EXPECT_EQ(FileExists(AllUsersGroupLink("使用手册")), present);
    EXPECT_EQ(FileExists(AllUsersDesktopLink()), present) << AllUsersDesktopLink();
  }
  void DeleteShellFoldersValues() const {
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                            0, KEY_SET_VALUE, &k),
              ERROR_SUCCESS);
    RegDeleteValueA(k, "Programs");
    RegSetValueExA(k, "Desktop", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);  // empty, not missing
    RegCloseKey(k);
  }

  testutil::TempDir temp_;
  workertest::WorkerSession run_;
  testutil::SetupFolder folder{workertest::ExeDir()};
  workertest::UserFolders folders;
  Fault fault;
};

const RuleCase kCases[] = {
    {"SharingViolationTwiceThenFree",
     [](WindowsRules& t) { t.Inject("copy", "\\说明.txt", ERROR_SHARING_VIOLATION, 2); },
     [](WindowsRules& t, const std::string& fatal) {
       EXPECT_EQ(fatal, "");
       EXPECT_EQ(t.fault.struck, 2);
       EXPECT_EQ(ReadFileBytes(t.Install("说明.txt")), "说明 new");
       EXPECT_EQ(t.LogLines("retry: "),
                 (std::vector<std::string>{
                     "retry: copy " + t.Install("说明.txt") + " (code 32), attempt 1, waiting 50 ms",
                     "retry: copy " + t.Install("说明.txt") + " (code 32), attempt 2, waiting 100 ms"}));
     }},
    {"PackageEntryPlacedAfterALockViolation",
     // The entry's staging file, moved onto its name.
     [](WindowsRules& t) { t.Inject("rename", ".tmp", ERROR_LOCK_VIOLATION, 1); },
     [](WindowsRules& t, const std::string& fatal) {
       EXPECT_EQ(fatal, "");
       EXPECT_EQ(t.fault.struck, 1);
       EXPECT_EQ(ReadFileBytes(t.Install("主程序.exe")), "MZ main program");
       EXPECT_EQ(t.LogLines("retry: rename ").size(), 1u);
     }},
    {"AFileHeldForGoodFailsAfterAboutFiveSeconds",
     [](WindowsRules& t) { t.Inject("copy", "\\说明.txt", ERROR_ACCESS_DENIED, -1); },
     [](WindowsRules& t, const std::string& fatal) {
       EXPECT_NE(fatal, "");
       EXPECT_FALSE(FileExists(t.Install("主程序.exe"))) << "the run was not undone";
       // The pauses of the retries add up to the whole wait, growing to a second.
       int waited = 0, last = 0;
       for (const std::string& l : t.LogLines("retry: copy ")) {
         const size_t at = l.find("waiting ");
         ASSERT_NE(at, std::string::npos) << l;
         const int pause = std::stoi(l.substr(at + 8));
         EXPECT_TRUE(pause >= last || waited + pause == static_cast<int>(win::kBusyRetryMs)) << l;
         EXPECT_LE(pause, 1000) << l;
         last = pause;
         waited += pause;
       }
       EXPECT_EQ(waited, static_cast<int>(win::kBusyRetryMs));
       EXPECT_EQ(t.fault.struck, static_cast<int>(t.LogLines("retry: copy ").size()) + 1);
     }},
    {"LooseFileLosesItsMarkOfTheWeb",
     [](WindowsRules& t) {
       MarkAsDownloaded(t.folder / "说明.txt");
       t.fault.pathEnd = std::string("\\说明.txt") + win::kZoneIdentifierStream;
       activeFault = &t.fault;
       win::SetFileFaultHook(CopyTheMark);
     },
     [](WindowsRules& t, const std::string& fatal) {
       EXPECT_EQ(fatal, "");
       EXPECT_EQ(t.fault.struck, 1) << "the copy's stream was never dropped";
       EXPECT_EQ(ReadFileBytes(t.Install("说明.txt")), "说明 new");
       EXPECT_FALSE(MarkedAsDownloaded(t.Install("说明.txt")));
       EXPECT_TRUE(MarkedAsDownloaded(t.folder / "说明.txt")) << "the setup folder is not ours to change";
       EXPECT_TRUE(t.LogLines("cannot drop").empty());
     }},
    {"ShellFoldersValuesMissingOrEmpty", [](WindowsRules& t) { t.DeleteShellFoldersValues(); },
     [](WindowsRules& t, const std::string& fatal) {
       EXPECT_EQ(fatal, "");
       // The shell's answer, from "User Shell Folders": the test's folders, not the drive's root.
       t.ExpectUserLinks(true);
       EXPECT_FALSE(FileExists(std::string("C:\\") + kGroup + "\\" + kGroup + ".lnk"));
       EXPECT_FALSE(FileExists(std::string("C:\\") + kGroup + ".lnk"));
     }},
    {"LocalSystemLinksForAllUsers", [](WindowsRules&) { win::OverrideLocalSystem(true); },
     [](WindowsRules& t, const std::string& fatal) {
       EXPECT_EQ(fatal, "");
       t.ExpectAllUsersLinks(true);
       t.ExpectUserLinks(false);
       EXPECT_EQ(t.LogLines("the run is LocalSystem").size(), 1u);
       // Its removal finds them there.
       setCheck::MyDelThread::RemoveShortcuts(t.Install(""));
       t.ExpectAllUsersLinks(false);
       EXPECT_FALSE(win::DirectoryExists(win::KnownFolder(FOLDERID_CommonPrograms) + "\\" + kGroup));
     }},
    {"LinksOfLocalSystemGoWithAnInteractiveRemoval", [](WindowsRules&) { win::OverrideLocalSystem(true); },
     [](WindowsRules& t, const std::string& fatal) {
       EXPECT_EQ(fatal, "");
       win::OverrideLocalSystem(false);
       setCheck::MyDelThread::RemoveShortcuts(t.Install(""));
       t.ExpectAllUsersLinks(false);
     }},
    {"InteractiveRunKeepsTheUsersFolders", [](WindowsRules&) { win::OverrideLocalSystem(false); },
     [](WindowsRules& t, const std::string& fatal) {
       EXPECT_EQ(fatal, "");
       t.ExpectUserLinks(true);
       t.ExpectAllUsersLinks(false);
       EXPECT_TRUE(t.LogLines("the run is LocalSystem").empty());
       setCheck::MyDelThread::RemoveShortcuts(t.Install(""));
       t.ExpectUserLinks(false);
     }},
};

TEST_P(WindowsRules, Case) {
  const RuleCase& c = GetParam();
  if (c.prepare) c.prepare(*this);
  const std::string fatal = Run();
  c.check(*this, fatal);
}

INSTANTIATE_TEST_SUITE_P(Pass, WindowsRules, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
