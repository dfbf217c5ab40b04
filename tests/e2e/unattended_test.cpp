// Command lines end to end: the real Setup.exe started with switches, its
// exit code, what it left on the machine and what its log says. An
// unattended run (/S) is watched while it runs: no top-level window of its
// process may exist at any moment, shown or hidden.
#include "app/Main.h"
#include "e2e_util.h"
#include "install/SetFrm.h"
#include "maintenance/setCheck.h"
#include "install/infofrm.h"
#include "wizard/infofrm2.h"
#include "win/files.h"
#include "win/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// The two paths differ on purpose: file names are appended straight to kOldDir, so it has to end
// in a backslash, while expectations about kNewDir add the backslash themselves.
const std::string kOldDir = "C:\\已装 产品\\";
const std::string kNewDir = "D:\\新 目录\\测 试";  // blanks and Chinese, no final backslash

// An empty code means the time ran out before the process ended. windowSeen is set once and never
// cleared, so a window that came and went still counts.
struct Outcome {
  std::optional<DWORD> code;
  bool windowSeen = false;
};

// Waits for the end, looking for a top-level window of the process all the while.
Outcome Watch(const uiauto::Process& p, DWORD timeoutMs = e2e::kStartMs) {
  Outcome o;
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  while (GetTickCount64() < end) {
    // With visibleOnly off, hidden windows count too. The look comes before the wait, so even a
    // process that ends at once has been looked at one time.
    if (!uiauto::FindTopWindows({.processId = p.id(), .visibleOnly = false}).empty()) o.windowSeen = true;
    // The 10 ms wait both notices the end and paces the loop, so the windows are looked for again
    // about every 10 ms.
    if ((o.code = p.WaitForExit(10))) return o;
  }
  return o;
}

using e2e::Count;
using e2e::LogLines;

// A key that cannot be opened gives an empty string, so the caller's comparison fails with a
// readable message instead of the case breaking off.
std::string InstalledValue(const char* name) {
  win::RegKey k;
  std::string v;
  if (k.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Talvenor\\ZKPV", KEY_READ) == ERROR_SUCCESS) (void)k.ReadString(name, v);
  return v;
}

// Paths relative to the install folder. Five of them match the five "file " lines that the upgrade
// case counts in its log; the sixth, UnInstall.ini, is the record the run writes itself.
const char* kProductFiles[] = {"主程序.exe",     "CellCtrl5.ocx", "配置.ini",
                               "帮助\\手册.txt", "说明.txt",      "UnInstall.ini"};

// dir must end in a backslash: names are appended to it directly, and it is compared as it stands
// with the LDIR value. Existing files are not compared by content here, so a case that starts with
// an old program checks that separately.
void ExpectProductIn(const std::string& dir) {
  for (const char* f : kProductFiles) EXPECT_TRUE(win::FileExists(dir + f)) << dir + f;
  EXPECT_EQ(InstalledValue("LDIR"), dir);
  EXPECT_EQ(InstalledValue("LVER"), "V2.0");
  EXPECT_TRUE(win::FileExists(e2e::ShellFolder("Programs") + "\\" + e2e::kProductGroup + "\\测试产品.lnk"));
  EXPECT_TRUE(win::FileExists(e2e::ShellFolder("Desktop") + "\\测试产品.lnk"));
  // The record is GBK on disk; it is converted first because the names searched for below are
  // UTF-8.
  const std::string record = testutil::FromGbk(testutil::ReadFileBytes(dir + "UnInstall.ini"));
  for (const char* r : {"[files]", "主程序.exe=", "说明.txt=", "[RegComment]", "[Programs]", "[Desktop]"})
    EXPECT_NE(record.find(r), std::string::npos) << r;
}

// What one case is given: its setup folder and started process, the log's
// path, and another copy that a case may start first.
struct Started {
  // References to the fixture's own members: the process is assigned only after prepare has run,
  // and check then sees the new one through the same reference. A prepare function therefore
  // cannot use it yet.
  e2e::ProgramFolder& folder;
  uiauto::Process& process;
  std::string log;
  uiauto::Process other;
  // Reads the file anew at each call, so the closing "exit code" line can be relied on only once
  // the process has ended.
  std::vector<std::string> Log() const { return LogLines(log); }
};

// One row of the table. prepare and check may both be null and are tested before the call; the
// exit code is compared in either mode.
struct Case {
  const char* name;
  std::string arguments;  // "@LOG" stands for the log's path
  DWORD code;
  bool silent;  // watched for windows; a windowed case's check drives it to its end
  std::function<void(Started&)> prepare;
  std::function<void(Started&)> check;
};
// GoogleTest finds this by argument-dependent lookup and prints the name; otherwise it would dump
// the bytes of the struct in its messages.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The text "old program" is a marker: still there after a refused run, replaced after a successful
// upgrade.
void Installed(Started&) {
  e2e::CreateProductKey(kOldDir, "V1.0");
  CreateDirectoryW(testutil::Wide(kOldDir).c_str(), nullptr);
  testutil::WriteFileBytes(kOldDir + "主程序.exe", "old program");
}
// A later version than the setup's V2.0 installed: 10 is after 2 as a
// number, before it as text.
const char* const kNewerVersion = "V10.0";
void InstalledNewer(Started&) {
  e2e::CreateProductKey(kOldDir, kNewerVersion);
  CreateDirectoryW(testutil::Wide(kOldDir).c_str(), nullptr);
  testutil::WriteFileBytes(kOldDir + "主程序.exe", "old program");
}
// The same version, written otherwise: a repair.
void InstalledSame(Started&) {
  // "v2" against the setup's "V2.0": neither the letter's case nor the absent ".0" may make one
  // version newer than the other.
  e2e::CreateProductKey(kOldDir, "v2");
  CreateDirectoryW(testutil::Wide(kOldDir).c_str(), nullptr);
  testutil::WriteFileBytes(kOldDir + "主程序.exe", "old program");
}
// For cases prepared with InstalledNewer: the refusal has to leave files, registry and shortcuts
// as they were, and name both versions in the log.
void ExpectNewerKept(const Started& r) {
  EXPECT_EQ(testutil::ReadFileBytes(kOldDir + "主程序.exe"), "old program");
  EXPECT_EQ(InstalledValue("LVER"), kNewerVersion);
  // The main program is left out because prepare put it there; each of the other five names would
  // be a trace of an install that had begun.
  for (const char* f : kProductFiles)
    if (std::string(f) != "主程序.exe") EXPECT_FALSE(win::PathExists(kOldDir + f)) << f;
  EXPECT_FALSE(win::PathExists(e2e::ShellFolder("Desktop") + "\\测试产品.lnk"));
  const auto log = r.Log();
  EXPECT_EQ(Count(log, std::string("the installed version ") + kNewerVersion +
                           " is newer than this setup's version V2.0: nothing changed"),
            1u);
  EXPECT_EQ(Count(log, "upgrade into "), 0u);
  EXPECT_EQ(Count(log, "install into "), 0u);
  // Calling back() on an empty vector is undefined, so an empty log has to end the function here.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "exit code 8");
}
// Holds only after Installed, which sets the version V1.0 and the old program's text that are
// expected here.
void ExpectNothingChanged() {
  EXPECT_EQ(testutil::ReadFileBytes(kOldDir + "主程序.exe"), "old program");
  EXPECT_EQ(InstalledValue("LVER"), "V1.0");
  EXPECT_FALSE(win::PathExists(e2e::ShellFolder("Desktop") + "\\测试产品.lnk"));
}
// Throws instead of asserting, because GoogleTest's ASSERT macros need a function that returns
// void. The framework reports the exception as a failure of the case.
HWND Form(const Started& r, const char* cls) {
  auto w = uiauto::WaitForWindow({.className = cls, .processId = r.process.id()}, e2e::kStartMs);
  if (!w) throw std::runtime_error(std::string("no window ") + cls);
  return *w;
}
// The process's message box once it holds its text and buttons (a box that
// has just appeared may not hold them yet).
uiauto::MessageBoxInfo ReadBox(const Started& r) {
  // No text is asked for, so any box is taken; a wrong one then shows its real text in the
  // caller's failure message rather than a bare timeout.
  auto box = uiauto::WaitForMessageBox(r.process.id(), std::nullopt, e2e::kStartMs);
  if (!box) throw std::runtime_error("no message box");
  std::optional<uiauto::MessageBoxInfo> info;
  uiauto::WaitUntil(
      [&] {
        // info keeps the latest reading. If the time runs out on a box that is readable but
        // incomplete, that reading is still returned, and only an unreadable box throws below.
        info = uiauto::ReadMessageBox(*box);
        return info && !info->buttons.empty() && !info->text.empty();
      },
      e2e::kWaitMs);
  if (!info) throw std::runtime_error("cannot read the message box");
  return *info;
}
// Reads the box, expects text in it, and presses OK.
void Answer(const Started& r, const std::string& text) {
  const uiauto::MessageBoxInfo info = ReadBox(r);
  EXPECT_NE(info.text.find(text), std::string::npos) << "[" << info.caption << "] " << info.text;
  ASSERT_TRUE(uiauto::PressDialogButton(info.hwnd, IDOK));
  // Without this wait a second Answer right after the first could find the same box again and
  // compare it with the next text.
  ASSERT_TRUE(uiauto::WaitWindowGone(info.hwnd, e2e::kWaitMs));
}
// Only posts the request and does not wait for the end; the case or the test body does that.
void CloseMain(const Started& r) { uiauto::PostSysClose(Form(r, "TFrmMain")); }
void Press(HWND form, int id) {
  HWND button = uiauto::FindChildById(form, id);
  // The control is looked up once, but it may not accept a click yet, so the click waits until it
  // is usable.
  ASSERT_TRUE(uiauto::WaitUntil([&] { return uiauto::IsUsable(button); }, e2e::kWaitMs)) << id;
  ASSERT_TRUE(uiauto::Click(button));
}

// The usage names every switch that the program takes, each on a line of
// its own, and no other; and every exit code.
void ExpectUsage(const std::string& text) {
  // Each entry includes the full-width colon after the switch, so "/S：" cannot match a longer
  // switch that merely starts with the same letter.
  const char* const kSwitches[] = {"/install：", "/uninstall：", "/D=目录：", "/S：", "/LOG=文件：", "/ALLOWDOWNGRADE：", "/?："};
  std::vector<std::string> switchLines;
  // Splits the text at line feeds and keeps the lines that start with a slash. In "/S：a\n  b" the
  // second line starts with a blank and is not counted; a last line without a line feed runs to
  // the end of the text.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text[at] == '/') switchLines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // The total and the single counts work together: an eighth switch breaks the total, while one
  // switch listed twice in place of another keeps the total at seven but fails below.
  EXPECT_EQ(switchLines.size(), std::size(kSwitches)) << text;
  for (const char* s : kSwitches) {
    EXPECT_EQ(
        std::count_if(switchLines.begin(), switchLines.end(), [&](const std::string& l) { return l.rfind(s, 0) == 0; }),
        1)
        << s << " in " << text;
  }
  // The search for codes starts at this heading, so digits in the switch lines above it cannot
  // pass for an exit code.
  const size_t codes = text.find("退出码：");
  ASSERT_NE(codes, std::string::npos) << text;
  for (int code = 0; code <= 8; ++code) {
    // Code 0 follows the heading's colon and is sought as "：0 ", the later ones follow a
    // semicolon, as in "；3 ". The blank at the end keeps 1 from matching a number such as 10.
    const std::string item = (code ? "；" : "：") + std::to_string(code) + " ";
    EXPECT_NE(text.find(item, codes), std::string::npos) << "exit code " << code << " in " << text;
  }
}

// The rows join kNewDir into their arguments while the table is being initialised, so that string
// has to be defined above it: objects in one source file are initialised in order of definition.
const Case kCases[] = {
    {"SilentUpgrade", "/S /LOG=\"@LOG\"", 0, true, Installed,
     [](Started& r) {
       ExpectProductIn(kOldDir);
       // ExpectProductIn is content with a file that exists, and the old program did already; only
       // its changed content shows that it was replaced.
       EXPECT_NE(testutil::ReadFileBytes(kOldDir + "主程序.exe"), "old program");
       const auto log = r.Log();
       ASSERT_FALSE(log.empty());
       EXPECT_EQ(log.front().rfind("command line: ", 0), 0u);
       EXPECT_NE(log.front().find("/S /LOG="), std::string::npos) << log.front();
       // The bits are those of the test program itself, 4 bytes giving 32 and 8 giving 64, so it
       // and Setup.exe have to be built for the same width.
       EXPECT_EQ(Count(log, "Setup 1.0.0.0, " + std::to_string(sizeof(void*) * 8) + "-bit"), 1u);
       EXPECT_EQ(Count(log, "setup folder " + r.folder.path()), 1u);
       EXPECT_EQ(Count(log, "configuration "), 1u);
       for (const std::string& l : log) {
         if (l.rfind("configuration ", 0) == 0) {
           EXPECT_NE(l.find("version V2.0, 2 packages, 1 loose files, 1 servers, 2 shortcuts"), std::string::npos) << l;
         }
       }
       EXPECT_EQ(Count(log, "upgrade into " + kOldDir), 1u);
       EXPECT_EQ(Count(log, "package done " + r.folder.path() + "\\main.pak: 3 entries, "), 1u);
       EXPECT_EQ(Count(log, "package done "), 2u);
       EXPECT_EQ(Count(log, "file " + kOldDir + "主程序.exe"), 1u);
       EXPECT_EQ(Count(log, "file " + kOldDir + "说明.txt"), 1u);
       EXPECT_EQ(Count(log, "file "), 5u);  // four package entries and the loose file
       EXPECT_EQ(Count(log, "record [files] " + kOldDir + "主程序.exe in " + kOldDir + "UnInstall.ini"), 1u);
       EXPECT_EQ(Count(log, "record [RegComment] "), 1u);
       EXPECT_EQ(Count(log, "registry HKEY_LOCAL_MACHINE\\SOFTWARE\\Talvenor\\ZKPV LDIR=" + kOldDir), 1u);
       EXPECT_EQ(Count(log, "registry HKEY_LOCAL_MACHINE\\SOFTWARE\\Talvenor\\ZKPV LVER=V2.0"), 1u);
       EXPECT_EQ(Count(log, "RegSvr32 start: "), 1u);
       EXPECT_EQ(Count(log, "RegSvr32 exit code 0 for " + kOldDir + "CellCtrl5.ocx"), 1u);
       EXPECT_EQ(Count(log, "link "), 2u);
       EXPECT_EQ(Count(log, "error"), 0u);
       EXPECT_EQ(log.back(), "exit code 0");
     }},
    // An older setup over a newer version, upgrading or installing.
    {"SilentUpgradeOverANewerVersion", "/S /LOG=\"@LOG\"", 8, true, InstalledNewer, ExpectNewerKept},
    {"SilentInstallOverANewerVersion", "/install /S /LOG=\"@LOG\"", 8, true, InstalledNewer, ExpectNewerKept},
    {"SilentDowngradeAllowed", "/S /allowDowngrade /LOG=\"@LOG\"", 0, true, InstalledNewer,
     [](Started& r) {
       // The switch is spelled in mixed case in this row, so the case also shows that letter case
       // does not matter.
       ExpectProductIn(kOldDir);
       EXPECT_EQ(Count(r.Log(), "upgrade into " + kOldDir), 1u);
     }},
    {"SilentRepairOfTheSameVersion", "/S /LOG=\"@LOG\"", 0, true, InstalledSame,
     [](Started& r) {
       ExpectProductIn(kOldDir);
       EXPECT_NE(testutil::ReadFileBytes(kOldDir + "主程序.exe"), "old program");
       // A repair must not go through the refusal for a newer version, whose log line starts with
       // these words.
       EXPECT_EQ(Count(r.Log(), "the installed version "), 0u);
     }},
    {"SilentUpgradeNotInstalled", "/S /LOG", 2, true, nullptr,
     [](Started&) {
       EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Talvenor\\ZKPV"));
       // /LOG alone: a log of its own, named by date and time, in the temporary directory.
       WIN32_FIND_DATAW found;
       HANDLE h = FindFirstFileW(testutil::Wide(e2e::UserTempDir() + "Setup-*.log").c_str(), &found);
       // On failure the find data is not filled in, so the name must not be used.
       ASSERT_NE(h, INVALID_HANDLE_VALUE);
       FindClose(h);
       const std::string path = e2e::UserTempDir() + testutil::Utf8(found.cFileName);
       const auto log = LogLines(path);
       // Removed once read, since the search above takes the first match and would otherwise pick
       // up this log in a later run.
       DeleteFileW(testutil::Wide(path).c_str());
       EXPECT_EQ(Count(log, std::string("message: ") + e2e::kNotInstalled), 1u);
       ASSERT_FALSE(log.empty());
       EXPECT_EQ(log.back(), "exit code 2");
     }},
    {"SilentInstallIntoADirectoryWithBlanks", "/install /S /LOG=\"@LOG\" /D=" + kNewDir, 0, true, nullptr,
     [](Started& r) {
       // The path is unquoted, holds two blanks and stands last on the command line; it has to
       // arrive whole, and the setup adds the final backslash.
       ExpectProductIn(kNewDir + "\\");
       EXPECT_EQ(Count(r.Log(), "install into " + kNewDir + "\\"), 1u);
     }},
    // As PowerShell's Start-Process and .NET's argument lists pass it.
    {"SilentInstallQuotedWhole", "/install \"/D=" + kNewDir + "\" /S /LOG=\"@LOG\"", 0, true, nullptr,
     [](Started& r) {
       ExpectProductIn(kNewDir + "\\");
       EXPECT_EQ(Count(r.Log(), "install into " + kNewDir + "\\"), 1u);
     }},
    {"SilentInstallQuotedValue", "/install /D=\"" + kNewDir + "\" /S", 0, true, nullptr,
     [](Started&) { ExpectProductIn(kNewDir + "\\"); }},
    {"SilentInstallIntoTheDefaultDirectory", "/s /INSTALL", 0, true, nullptr,
     [](Started&) { ExpectProductIn("C:\\Program Files\\TestProd\\"); }},
    {"RelativeDirectory", "/S /install /D=新目录\\产品", 1, true, nullptr,
     [](Started&) { EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Talvenor\\ZKPV")); }},
    {"DirectoryOnTheCdRom", "/S /install /LOG=\"@LOG\" /D=E:\\产品", 1, true, nullptr,
     [](Started& r) {
       EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Talvenor\\ZKPV"));
       const auto log = r.Log();
       // The message shows the directory with a backslash that the argument did not have: it is
       // completed before it is refused.
       EXPECT_EQ(Count(log, "message: 安装目录不在本机硬盘上：E:\\产品\\"), 1u);
       EXPECT_EQ(log.back(), "exit code 1");
     }},
    {"FirstPackageIsNoPackage", "/S /LOG=\"@LOG\"", 3, true,
     [](Started& r) {
       Installed(r);
       // MakeProduct has already written a good package by the time prepare runs, so this
       // overwrites it.
       testutil::WriteFileBytes(r.folder / "main.pak", "this is not a package file");
     },
     [](Started& r) {
       ExpectNothingChanged();
       EXPECT_EQ(Count(r.Log(), "error: "), 1u);
     }},
    {"FirstPackageCutShort", "/S", 3, true,
     [](Started& r) {
       Installed(r);
       const std::string whole = testutil::ReadFileBytes(r.folder / "main.pak");
       // The header whole, the first entry's name cut (a header alone is an empty package).
       testutil::WriteFileBytes(r.folder / "main.pak", whole.substr(0, 30));
     },
     [](Started&) { ExpectNothingChanged(); }},
    {"LooseFileMissing", "/S /LOG=\"@LOG\"", 3, true,
     [](Started& r) {
       Installed(r);
       DeleteFileW(testutil::Wide((r.folder / "readme.txt")).c_str());
     },
     [](Started& r) {
       EXPECT_EQ(Count(r.Log(), "error: cannot read the loose file " + r.folder.path() + "\\readme.txt"), 1u);
     }},
    // Setup.exe opened from inside a zip: Explorer extracts it alone.
    {"NoInitconfigBesideTheProgram", "/S /LOG=\"@LOG\"", 3, true,
     [](Started& r) { DeleteFileW(testutil::Wide((r.folder / "initconfig")).c_str()); },
     [](Started& r) {
       const auto log = r.Log();
       EXPECT_EQ(Count(log, "the setup folder " + r.folder.path() + " has no initconfig"), 1u);
       EXPECT_EQ(Count(log, std::string("message: ") + e2e::kNotASetupFolder), 1u);
       EXPECT_EQ(Count(log, std::string("message: ") + e2e::kFileMissing), 1u) << "one message, not two";
       EXPECT_EQ(log.back(), "exit code 3");
     }},
    {"SecondCopy", "/S /LOG=\"@LOG\"", 5, true,
     [](Started& r) {
       r.other = r.folder.Start();
       // The first copy must be up before the tested one starts; otherwise either of the two could
       // be the one refused.
       e2e::WaitMainWindow(r.other);
     },
     [](Started& r) {
       const auto log = r.Log();
       EXPECT_EQ(Count(log, "message: 安装程序已经在运行。"), 1u);
       EXPECT_EQ(log.back(), "exit code 5");
     }},
    {"UnknownSwitchSilent", "/S /bogus", 1, true, nullptr, nullptr},
    // What the wizard would say in a message box, /S only logs.
    {"SilentWithALogThatCannotBeOpened", "/S /LOG=C:\\没有的目录\\x.log", 0, true, Installed,
     [](Started&) { ExpectProductIn(kOldDir); }},
    {"SilentRecoveryOfAKilledRun", "/S /LOG=\"@LOG\"", 0, true,
     [](Started& r) {
       Installed(r);
       // The 2000 extra files make the run long enough to be killed in the middle, and the
       // appearance of extra5.dat below shows that it has begun to write.
       e2e::MakeProduct(r.folder, 2000);
       uiauto::Process killed = r.folder.Start("/S");
       ASSERT_TRUE(uiauto::WaitUntil([&] { return win::FileExists(kOldDir + "extra5.dat"); }, e2e::kStartMs));
       ASSERT_TRUE(killed.Terminate(9));
       // Termination is asynchronous, so the end is awaited before the next run starts; the killed
       // process could otherwise still hold its files.
       ASSERT_TRUE(killed.WaitForExit(e2e::kWaitMs).has_value());
     },
     [](Started& r) {
       const auto log = r.Log();
       EXPECT_EQ(Count(log, "recovery: 上次升级没有完成，已恢复原来的版本。"), 1u);
       ExpectProductIn(kOldDir);
       // Recovery brings back the old version first; this file shows that the same run then went
       // on and installed the new one.
       EXPECT_TRUE(win::FileExists(kOldDir + "extra1999.dat"));
       EXPECT_EQ(log.back(), "exit code 0");
     }},
    // A switch of the other program kinds is refused like any other, before
    // the background window.
    {"UnknownSwitch", "/upgrade", 1, false, nullptr,
     [](Started& r) {
       const uiauto::MessageBoxInfo box = ReadBox(r);
       EXPECT_EQ(box.caption, "Setup");
       EXPECT_NE(box.text.find("/upgrade"), std::string::npos) << box.text;
       // The refusal and the usage are separated by an empty line; the 2 skips both line feeds, so
       // that ExpectUsage gets the usage alone.
       ExpectUsage(box.text.substr(box.text.find("\n\n") + 2));
       // Looked for while the box is still open: once the process has ended, no window could be
       // found and the check would prove nothing.
       EXPECT_EQ(uiauto::FindTopWindow({.className = "TFrmMain", .processId = r.process.id()}), nullptr);
       uiauto::PressDialogButton(box.hwnd, IDOK);
     }},
    {"Usage", "/?", 0, false, nullptr,
     [](Started& r) {
       const uiauto::MessageBoxInfo box = ReadBox(r);
       ExpectUsage(box.text);
       uiauto::PressDialogButton(box.hwnd, IDOK);
     }},
    {"LogOfAWindowedRun", "/LOG=\"@LOG\"", 2, false, nullptr,
     [](Started& r) {
       Answer(r, e2e::kNotInstalled);
       CloseMain(r);
       // The log's last line is written at the end of the run, so the case waits here itself; the
       // test body's later wait then just reads the same exit code.
       ASSERT_TRUE(r.process.WaitForExit(e2e::kWaitMs).has_value());
       const auto log = r.Log();
       EXPECT_EQ(Count(log, "configuration "), 1u);
       EXPECT_EQ(Count(log, std::string("message: ") + e2e::kNotInstalled), 1u);
       EXPECT_EQ(log.back(), "exit code 2");
     }},
    {"ALogThatCannotBeOpenedIsSaidOnceAndTheRunGoesOn", "/LOG=C:\\没有的目录\\x.log", 2, false, nullptr,
     [](Started& r) {
       // The complaint about the log comes before the start-up check's message, and each box has
       // to be answered before the next is awaited.
       Answer(r, "无法写入日志文件：C:\\没有的目录\\x.log");
       Answer(r, e2e::kNotInstalled);
       CloseMain(r);
     }},
    {"InstallWizardProposesTheDirectory", "/install /D=" + kNewDir, 6, false, nullptr,
     [](Started& r) {
       HWND wiz = Form(r, "TFrmSet");
       Press(wiz, SetFrm::SpeedButton2);
       HWND dir = uiauto::FindChildById(wiz, SetFrm::LBDir);
       // The text is polled because the page may not be filled in right after the click. It shows
       // the given directory with the backslash added.
       EXPECT_TRUE(uiauto::WaitUntil([&] { return uiauto::GetText(dir) == kNewDir + "\\"; }, e2e::kWaitMs))
           << uiauto::GetText(dir);
       // This button brings up the TFrmInfo window, and BitBtn2 there ends the run with code 6.
       Press(wiz, SetFrm::SpeedButton1);
       Press(Form(r, "TFrmInfo"), infofrm::BitBtn2);
     }},
    {"QuitFromTheMaintenanceWindow", "", 6, false, Installed,
     [](Started& r) {
       // With the product installed and no switches, the maintenance window opens instead of the
       // wizard; leaving it and confirming gives the same code 6.
       Press(Form(r, "Tsyscheck"), setCheck::SpeedButton1);
       Press(Form(r, "Tfrminfo2"), infofrm2::BitBtn2);
     }},
};

class CommandLine : public e2e::SetupTest, public ::testing::WithParamInterface<Case> {};

TEST_P(CommandLine, EndsWithItsCode) {
  const Case& c = GetParam();
  testutil::TempDir logDir;
  Started run{folder_, process_, logDir / "运行 日志.log", {}};
  // Comes before prepare, so that a case can damage or remove parts of a complete setup folder.
  e2e::MakeProduct(folder_);
  if (c.prepare) c.prepare(run);
  std::string args = c.arguments;
  // The log's path is known only at run time. Just the first "@LOG" is replaced, which is enough
  // as no row holds more than one.
  if (size_t at = args.find("@LOG"); at != std::string::npos) args.replace(at, 4, run.log);
  // A run killed while a case prepared leaves its folder.
  const std::vector<std::string> foldersBefore = e2e::RunFolders();
  process_ = folder_.Start(args);
  if (c.silent) {
    // A silent run is watched to its end first and checked afterwards, so its log is complete. A
    // windowed one is the other way round: its check has to operate the windows before the program
    // can end.
    const Outcome o = Watch(process_);
    ASSERT_TRUE(o.code.has_value()) << "the unattended run did not end";
    EXPECT_EQ(*o.code, c.code);
    EXPECT_FALSE(o.windowSeen) << "an unattended run had a window";
    if (c.check) c.check(run);
  } else {
    if (c.check) c.check(run);
    const auto code = process_.WaitForExit(e2e::kWaitMs);
    ASSERT_TRUE(code.has_value()) << "the program did not end";
    EXPECT_EQ(*code, c.code);
  }
  // Only the second-copy case starts another process. That copy is still running, so its run
  // folder may still exist and the folders are compared only when there is none.
  if (run.other.handle()) {
    run.other.Terminate(0);
    run.other.WaitForExit(e2e::kWaitMs);
  } else {
    EXPECT_EQ(e2e::RunFolders(), foldersBefore) << "the run's folder was left behind";
  }
}

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Switches, CommandLine, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
