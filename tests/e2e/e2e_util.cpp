/*
 * Builds a small product to install, starts a copy of the setup program on it, and observes the
 * run from outside through its windows, registry keys, temporary folders and log. A test first
 * resets the machine, then fills the folder, starts the process, and finds windows by that
 * process's id. Helpers that must return a window or a process throw when they get none, because
 * gtest's ASSERT macros work only in void functions; the void helpers assert instead.
 */
#include "e2e_util.h"
#include "setupwork/Journal.h"
#include "wizard/Wizard.h"
#include "win/files.h"
#include "win/registry.h"
#include "win/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <stdexcept>

namespace e2e {

// With extraFiles above zero, entry i gets 2000 + i % 97 bytes of one letter, so neighbours differ
// in size and content: entry 100 is 2003 bytes of 'w'. moreSystem lands directly before
// [datafile], so it must end with its own line break or it swallows that header.
void MakeProduct(const testutil::SetupFolder& folder, int extraFiles, const std::string& productFolder,
                 const std::string& moreSystem) {
  folder.WriteConfig("[System]\r\ncaption=测试产品\r\npath=" + productFolder +
                     "\r\nsize=1.5 MB\r\nprogram=测试产品组\r\nver=V2.0\r\n" + moreSystem +
                     "[datafile]\r\nfile1=%app%\\数据\\db.dat\r\n"
                     "[getfile]\r\nfile1=main.pak\r\nfile2=帮助.pak\r\n"
                     "[SetupFile]\r\nfile1=%app%\r\nfile2=%app%\\帮助\r\n"
                     "[regcomment]\r\nname1=%app%\\CellCtrl5.ocx\r\n"
                     "[Copyfile]\r\nfile1=readme.txt\r\n"
                     "[orderFile]\r\nfile1=%app%\\说明.txt\r\n"
                     "[shortcut1]\r\nname1=%app%\\主程序.exe\r\n"
                     "[shortcut2]\r\nname1=测试产品\r\n"
                     "[desktop]\r\nname=测试产品\r\npoint=%app%\\主程序.exe\r\n");
  // The codepage test expects the entry under bin directly in the install directory, as 配置.ini,
  // without the bin folder.
  testutil::Entries main = {{"主程序.exe", "MZ demo program"},
                            {"CellCtrl5.ocx", testutil::ReadFileBytes(testutil::WinePath(CELLCTRL_OCX))},
                            {"bin\\配置.ini", "[a]\r\nb=c\r\n"}};
  // Many small entries make a package that takes long enough to watch.
  for (int i = 0; i < extraFiles; ++i)
    main.push_back({"extra" + std::to_string(i) + ".dat", std::string(2000 + i % 97, static_cast<char>('a' + i % 26))});
  folder.AddPackage("main.pak", main);
  folder.AddPackage("帮助.pak", {{"手册.txt", "使用手册"}});
  folder.Write("readme.txt", "说明文件");
}

// Error output shares the pipe with normal output, so a missing key gives reg.exe's message, not
// an empty string. An empty result means nothing was read, for instance because reg.exe could not
// start.
std::string RegQuery(const std::string& key) {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  CreatePipe(&read, &write, &sa, 0);
  // Handles are inheritable through sa, but the child needs only the write end; the read end stays
  // private to this process.
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write;
  si.hStdError = write;
  PROCESS_INFORMATION pi{};
  std::string cmd = "reg.exe query \"" + key + "\"";
  std::string out;
  if (CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    // The parent's copy of the write end must go before reading: while it is open, ReadFile would
    // never see the end of the pipe and the loop would hang.
    CloseHandle(write);
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(read, buf, sizeof(buf), &n, nullptr) && n) out.append(buf, n);
    // Waiting comes after the pipe is drained, since a child blocked on a full pipe could not
    // exit.
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  } else {
    CloseHandle(write);
  }
  CloseHandle(read);
  // reg.exe writes the console's code page (the OEM one) into a pipe.
  if (out.empty()) return out;
  std::wstring wide(
      static_cast<size_t>(MultiByteToWideChar(CP_OEMCP, 0, out.data(), static_cast<int>(out.size()), nullptr, 0)),
      L'\0');
  MultiByteToWideChar(CP_OEMCP, 0, out.data(), static_cast<int>(out.size()), wide.data(),
                      static_cast<int>(wide.size()));
  return testutil::Utf8(wide);
}

// Gives an empty string when the key cannot be opened.
std::string ShellFolder(const std::string& value) {
  win::RegKey k;
  std::string v;
  if (k.Open(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", KEY_READ) ==
      ERROR_SUCCESS)
    (void)k.ReadString(value, v);
  return v;
}

// SetupTest holds this class as a member, so a failed copy throws while the fixture is being
// constructed, before SetUp runs.
ProgramFolder::ProgramFolder() {
  const std::string exe = testutil::WinePath(SETUP_EXE);
  if (!CopyFileW(testutil::Wide(exe).c_str(), testutil::Wide((*this / "Setup.exe")).c_str(), FALSE))
    throw std::runtime_error("cannot copy " + exe);
}

// The program path is quoted because it may hold spaces; arguments are appended as they stand, so
// a caller quotes them where needed. Start("/S") runs "...Setup.exe" /S.
uiauto::Process ProgramFolder::Start(const std::string& arguments) const {
  std::string cmd = "\"";
  cmd += *this / "Setup.exe";
  cmd += '"';
  if (!arguments.empty()) cmd += " " + arguments;
  auto p = uiauto::StartProcess(cmd);
  if (!p) throw std::runtime_error("cannot start " + cmd + " (error " + std::to_string(GetLastError()) + ")");
  return std::move(*p);
}

// GetTempPathW ends its result with a backslash, so callers append names directly.
std::string UserTempDir() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, buf);
  return testutil::Utf8(std::wstring(buf, n));
}

// dir must end with a backslash, because the pattern is joined straight onto it. No match gives an
// empty list, and plain files that fit the pattern are left out.
std::vector<std::string> RunFolders(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(testutil::Wide(dir + "SetupRun-*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) names.push_back(testutil::Utf8(found.cFileName));
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return names;
}

bool RunFolderHolds(const std::string& name) {
  for (const std::string& f : RunFolders())
    if (win::FileExists(UserTempDir() + f + "\\" + name)) return true;
  return false;
}

HWND WaitMainWindow(const uiauto::Process& p) {
  auto w = uiauto::WaitForWindow({.className = "TFrmMain", .processId = p.id()}, kStartMs);
  if (!w) throw std::runtime_error("the background window did not appear");
  return *w;
}

uiauto::MessageBoxInfo WaitMessageBox(const uiauto::Process& p, DWORD timeoutMs) {
  auto box = uiauto::WaitForMessageBox(p.id(), std::nullopt, timeoutMs);
  if (!box) throw std::runtime_error("no message box appeared");
  auto info = uiauto::ReadMessageBox(*box);
  if (!info) throw std::runtime_error("cannot read the message box");
  return *info;
}

// Removes every run folder in the user's temporary directory, so a setup running at the same time
// would lose its own. Missing keys and files are no error here.
void ResetMachine() {
  win::DeleteKeyTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Talvenor");
  for (const char* name : {"initconfig", "tempfile.Dat"}) {
    std::string path = UserTempDir() + name;
    // DeleteFileW refuses a read-only file, so the attributes are cleared first.
    SetFileAttributesW(testutil::Wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(testutil::Wide(path).c_str());
  }
  // A killed run leaves its folder.
  for (const std::string& f : RunFolders()) testutil::RemoveTree(UserTempDir() + f);
}

// An empty argument leaves its value absent, which differs from storing an empty string.
void CreateProductKey(const std::string& ldir, const std::string& lver) {
  win::RegKey k;
  if (k.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Talvenor\\ZKPV", KEY_ALL_ACCESS) != ERROR_SUCCESS)
    throw std::runtime_error("cannot create the product key");
  if (!ldir.empty()) (void)k.WriteString("LDIR", ldir);
  if (!lver.empty()) (void)k.WriteString("LVER", lver);
}

// Text after the last CR LF is not returned, so a half-written final line is ignored.
std::vector<LogLine> TimedLogLines(const std::string& path) {
  std::vector<LogLine> lines;
  const std::string text = testutil::ReadFileBytes(path);
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string line = text.substr(at, end - at);
    // "YYYY-MM-DD hh:mm:ss.mmm " in front of each.
    SYSTEMTIME t{};
    FILETIME f{};
    // The stamp fills positions 0 to 22, a space is at 23 and the text starts at 24. The length
    // test comes first, so the index checks stay inside the line.
    const bool stamped = line.size() > 24 && line[4] == '-' && line[10] == ' ' && line[23] == ' ' &&
                         sscanf(line.c_str(), "%hu-%hu-%hu %hu:%hu:%hu.%hu", &t.wYear, &t.wMonth, &t.wDay, &t.wHour,
                                &t.wMinute, &t.wSecond, &t.wMilliseconds) == 7 &&
                         SystemTimeToFileTime(&t, &f);
    EXPECT_TRUE(stamped) << line;
    // FILETIME counts units of 100 ns, so 10000 of them make a millisecond.
    const long long ms = ((static_cast<long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 10000;
    // A line without a stamp fails the test but is still added; the min keeps substr from throwing
    // on one shorter than 24 characters.
    lines.push_back({ms, line.substr(std::min<size_t>(24, line.size()))});  // UTF-8, as the tests' texts
  }
  return lines;
}

std::vector<std::string> LogLines(const std::string& path) {
  std::vector<std::string> texts;
  for (const LogLine& l : TimedLogLines(path)) texts.push_back(l.text);
  return texts;
}

// rfind from position 0 can match only at the start of the line, so text further in does not
// count.
size_t Count(const std::vector<std::string>& lines, const std::string& start) {
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

// Meant for comparing two snapshots. An absent registry key is recorded too, as reg.exe's error
// text.
testutil::TreeState MachineState(const std::string& installDir) {
  testutil::TreeState state;
  testutil::AddTree(state, installDir, installDir, testutil::Links::kPresence);
  const std::string group = ShellFolder("Programs") + "\\" + kProductGroup;
  testutil::AddTree(state, group, group, testutil::Links::kPresence);
  const std::string desktop = ShellFolder("Desktop") + "\\" + kProductCaption + ".lnk";
  state["desktop link"] = win::FileExists(desktop) ? "yes" : "no";
  state["ProductKey"] = RegQuery("HKLM\\SOFTWARE\\Talvenor\\ZKPV");
  state["class"] = RegQuery("HKCR\\CLSID\\{01E85C96-0576-423C-AA35-4DE078412088}\\InprocServer32");
  state["marker"] = RegQuery("HKLM\\SOFTWARE\\Talvenor ZKPV Setup");
  return state;
}

HWND SetupTest::WaitForm(const char* cls, DWORD timeout) {
  auto w = uiauto::WaitForWindow({.className = cls, .processId = process_.id()}, timeout);
  if (!w) throw std::runtime_error(std::string("no window ") + cls);
  return *w;
}

// A failed ASSERT returns only from this helper; the calling test goes on unless it checks for
// fatal failures.
void SetupTest::WaitShown(HWND form, int id, DWORD timeout) {
  ASSERT_TRUE(testutil::WaitUntil([&] { return Shown(form, id); }, timeout)) << "control " << id << " not shown";
}

// The control is looked up again at each poll, so one that is created late is still found.
void SetupTest::Press(HWND form, int id) {
  ASSERT_TRUE(testutil::WaitUntil([&] { return uiauto::IsUsable(Ctl(form, id)); }, kWaitMs)) << id;
  ASSERT_TRUE(uiauto::Click(Ctl(form, id)));
}

void SetupTest::ExpectEnded(DWORD expected) {
  auto code = process_.WaitForExit(kWaitMs);
  ASSERT_TRUE(code.has_value()) << "the program should have ended";
  EXPECT_EQ(*code, expected) << "exit code";
}

// With three ids and only the second disabled the result is "101". The last reading is returned
// even after a timeout, so the caller's comparison shows the actual states.
std::string SetupTest::Enabled(HWND form, std::initializer_list<int> ids, const std::string& expected) {
  auto read = [&] {
    std::string s;
    for (int id : ids) s += uiauto::IsEnabled(Ctl(form, id)) ? '1' : '0';
    return s;
  };
  testutil::WaitUntil([&] { return read() == expected; }, 3000);
  return read();
}

// Updates sent before the hold may still arrive, so the page must first settle and only then stay
// unchanged. The finished page must be absent, since a completed worker would also leave the page
// still.
HWND SetupTest::HoldWorkerWithTheQuestion(HWND wiz, const char* question, int finishedPage) {
  Press(wiz, wizard::kCancelButton);
  HWND quit = WaitForm(question);
  HWND file = Ctl(wiz, wizard::LbFileName), bar = Ctl(wiz, wizard::ProgressBar1);
  auto page = [&] { return std::make_pair(uiauto::GetText(file), uiauto::GetProgress(bar)); };
  EXPECT_TRUE(testutil::Settles(3, 100, page, kWaitMs)) << "the page kept changing: " << uiauto::GetText(file);
  EXPECT_TRUE(testutil::StaysSame(15, 100, page)) << "the worker went on while the question was open";
  EXPECT_FALSE(Shown(wiz, finishedPage)) << "the package was too small to watch";
  return quit;
}

namespace {

// Free megabytes of a drive, as the system reports them.
double FreeMegabytes(char drive) {
  ULARGE_INTEGER free{};
  const std::string root = std::string(1, drive) + ":\\";
  // The second argument receives the bytes available to the calling user, which a quota can make
  // smaller than the drive's total free space.
  if (!GetDiskFreeSpaceExW(win::ToWide(root).c_str(), &free, nullptr, nullptr))
    throw std::runtime_error("no free space of " + root);
  return static_cast<double>(free.QuadPart) / (1024 * 1024);
}

}  // namespace

void SetupTest::ExpectFreeSpaceOf(const std::string& shown, const std::string& dir) {
  // Without this guard the subtraction below would wrap around on a shorter text.
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(shown.substr(shown.size() - 4), "  MB");
  const char drive = static_cast<char>(toupper(static_cast<unsigned char>(dir.at(0))));
  const double expected = FreeMegabytes(drive);
  // One percent plus 1 MB: 50000 MB expected allows 501 either way, and another drive must then
  // differ from C: by more than 1002.
  const double tolerance = expected / 100 + 1;
  if (drive != 'C') {
    ASSERT_GT(std::abs(FreeMegabytes('C') - expected), 2 * tolerance)
        << drive << ": and C: share one file system: a figure of the wrong drive would pass";
  }
  // atof stops at the first character that is not part of a number, so the unit does no harm.
  EXPECT_NEAR(atof(shown.c_str()), expected, tolerance) << shown << " for " << drive << ":";
}

}  // namespace e2e
