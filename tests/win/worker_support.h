// Helpers of the worker tests: a progress page that records what the worker
// hands to the user-interface thread, a message loop that serves the
// hand-offs while a worker runs, setup folders with real package files, and
// readers of what a run leaves on the machine (files, UnInstall.ini,
// registry, link files), written against the system's API rather than ours.
#pragma once
#include "test_util.h"
#include "ui/thread.h"
#include "setupwork/ProgressPage.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace workertest {

// The registry keys the workers touch, as literals of their own here.
inline constexpr const char* kMakerKey = "SOFTWARE\\Talvenor";
inline constexpr const char* kProductKey = "SOFTWARE\\Talvenor\\ZKPV";
inline constexpr const char* kClassKey = "CLSID\\{01E85C96-0576-423C-AA35-4DE078412088}";
inline constexpr const char* kServerKey = "CLSID\\{01E85C96-0576-423C-AA35-4DE078412088}\\InprocServer32";

// Records every call and checks that it comes on the thread that made the
// page (the test's user-interface thread). onFileName runs inside the
// hand-off, on that thread, after the text is recorded.
class RecordingPage : public setupwork::ProgressPage {
 public:
  RecordingPage() : uiThread_(GetCurrentThreadId()) {}
  void SetFileName(const std::string& text) override;
  void SetPackageMax(int64_t max) override;
  void SetPackagePosition(int64_t pos) override;
  void SetPackagesMax(int64_t max) override;
  void StepPackages() override;

  std::vector<std::string> fileNames;
  std::vector<int64_t> packageMaxima;
  std::vector<int64_t> packagePositions;
  int64_t packagesMax = -1;
  int64_t packagesPosition = 0;
  int offThreadCalls = 0;  // calls that came on another thread than the page's
  std::function<void(const std::string&)> onFileName;

 private:
  void Check();
  DWORD uiThread_;
};

// Handles this thread's messages with the application's loop until pred()
// holds or the time is up; returns pred().
bool PumpUntil(const std::function<bool()>& pred, DWORD timeoutMs = 60000);
// Starts the worker and serves its hand-offs until it has finished.
bool RunToEnd(ui::Thread& worker, DWORD timeoutMs = 60000);
// The message of what ended Execute, or "" after a normal end.
std::string FatalText(const ui::Thread& worker);

// A package file's entries: stored name and content.
using Entries = std::vector<std::pair<std::string, std::string>>;
// A valid package holding the entries, block-compressed.
std::string MakePackage(const Entries& entries);

// A setup folder: a fresh subfolder of the test program's own folder, which
// is the setup program's folder (SourceDir) here. The configuration names
// its files through Rel ("sub\name"), which the workers join to SourceDir.
class SetupFolder {
 public:
  SetupFolder();
  ~SetupFolder();
  SetupFolder(const SetupFolder&) = delete;
  SetupFolder& operator=(const SetupFolder&) = delete;
  std::string Rel(const std::string& name) const { return sub_ + "\\" + name; }
  std::string Path(const std::string& name) const { return dir_ + "\\" + name; }
  void Write(const std::string& name, const std::string& bytes) const;
  void AddPackage(const std::string& name, const Entries& entries) const { Write(name, MakePackage(entries)); }

 private:
  std::string sub_;
  std::string dir_;
};

// The demo product: packages 程序.pak (主程序.exe, big.dat of several
// blocks, the control CellCtrl5.ocx under a stored directory) and 帮助文档.pak
// (使用手册.txt into %app%\帮助), the data file %app%\数据\业务数据.db, the
// control registered from %app%, the loose file 说明.txt, two group
// shortcuts and one on the desktop; its configuration goes to tempDir.
void WriteDemoProduct(const SetupFolder& folder, const std::string& tempDir, const std::string& control);
// Content that spans several blocks, partly compressible and partly not.
std::string BigContent();

// Packs the plain configuration text and expands it to TempDir + "initconfig",
// the way the start-up leaves it for the workers.
void PrepareConfig(const std::string& plainText, const std::string& tempDir);

// The test program's folder, and the built CellCtrl5.ocx.
std::string ExeDir();
std::string ControlPath();

// UnInstall.ini through the system's profile functions.
std::vector<std::string> SectionNames(const std::string& ini);  // as written, in file order
std::vector<std::string> SectionKeys(const std::string& ini, const std::string& section);

// A string value through the registry API; nullopt when the key or value is missing.
std::optional<std::string> RegString(HKEY root, const std::string& key, const std::string& value);
bool RegKeyExists(HKEY root, const std::string& key);
void RegSetString(HKEY root, const std::string& key, const std::string& value, const std::string& data);
// Polls until pred() holds or the time is up, without serving messages.
bool WaitFor(const std::function<bool()>& pred, DWORD timeoutMs);

// A link file read back through IShellLinkA (COM must be initialised).
struct LinkInfo {
  std::string path;
  std::string workingDirectory;
};
std::optional<LinkInfo> ReadLink(const std::string& lnk);

// The "Shell Folders" values of the current user, pointed at folders of the
// test's own (the prefix's desktop is the Unix user's home).
struct UserFolders {
  std::string programs;
  std::string desktop;
};
UserFolders PointShellFoldersAt(const std::string& root);

bool FileExists(const std::string& path);
DWORD Attributes(const std::string& path);
using testutil::ListDir;

}  // namespace workertest
