// Helpers of the worker tests: a progress page that records what the worker
// hands to the user-interface thread, a message loop that serves the
// hand-offs while a worker runs, setup folders with real package files, and
// readers of what a run leaves on the machine (files, UnInstall.ini,
// registry, link files), written against the system's API rather than ours.
#pragma once
#include "setup_folder.h"
#include "test_util.h"
#include "setupwork/ComServer.h"
#include "setupwork/ProgressPage.h"
#include "setupwork/Session.h"
#include "setupwork/SetupPass.h"
#include "win/thread.h"

#include <windows.h>

#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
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
  void SetPackagesPosition(int64_t pos) override;
  void SetOutcome(const std::string& text) override;
  uint64_t EntryNameIntervalMs() const override { return entryNameIntervalMs; }

  uint64_t entryNameIntervalMs = 0;  // every entry's name, in order
  std::vector<std::string> fileNames;
  std::string outcome;
  std::vector<int64_t> packageMaxima;
  std::vector<int64_t> packagePositions;
  int64_t packagesMax = -1;
  int64_t packagesPosition = 0;
  std::vector<int64_t> packagesPositions;  // every position, in order
  int offThreadCalls = 0;  // calls that came on another thread than the page's
  std::function<void(const std::string&)> onFileName;

 private:
  void Check();
  DWORD uiThread_;
};

// While it lives, every start of RegSvr32 by the workers is recorded and
// then made for real, so that its effect is there too.
class RegSvr32Starts {
 public:
  struct Start {
    std::string program;
    std::string parameters;
    bool operator==(const Start&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Start& s) { return os << s.program << s.parameters; }
  };
  RegSvr32Starts();
  ~RegSvr32Starts();
  RegSvr32Starts(const RegSvr32Starts&) = delete;
  RegSvr32Starts& operator=(const RegSvr32Starts&) = delete;
  std::vector<Start> TakeAll();  // those recorded since the last call
  // What a start looks like: the system's RegSvr32 and its parameters.
  static Start Register(const std::string& server);
  static Start Unregister(const std::string& server);

 private:
  std::mutex mutex_;
  std::vector<Start> starts_;
  setupwork::ProcessStarter previous_;
};

// What the start and a wizard frame give the setup worker: the session (its
// setup folder is this program's folder, see ExeDir; the test fills in the
// rest), and the done flag and status text that the frame holds.
struct WorkerSession {
  WorkerSession();
  setupwork::Session session;
  std::atomic<bool> finished{false};
  std::string currentFileText;
  // The one setup worker, for mode and the session's install directory; not started.
  setupwork::SetupWorker Worker(setupwork::Mode mode, setupwork::ProgressPage& page,
                                setupwork::BatchLimits limits = {}) {
    return setupwork::SetupWorker(session.ParamsFor(mode), page, currentFileText, finished, limits);
  }
  // The same, for a test that destroys it while it runs.
  std::unique_ptr<setupwork::SetupWorker> NewWorker(setupwork::Mode mode, setupwork::ProgressPage& page) {
    return std::make_unique<setupwork::SetupWorker>(session.ParamsFor(mode), page, currentFileText, finished);
  }
};

// The pause of a wait (testutil::WaitUntil, HoldsFor, StaysSame) on the
// worker's user-interface thread: it serves this thread's messages, the
// worker's hand-offs among them, with the application's loop, and ends
// early once it has served any.
void ServeMessages(DWORD ms);
// Starts the worker and serves its hand-offs until it has finished.
bool RunToEnd(win::Thread& worker, DWORD timeoutMs = 60000);
// The message of what ended Execute, or "" after a normal end.
std::string FatalText(const win::Thread& worker);

using testutil::Entries;
using testutil::MakePackage;

// The demo product: packages 程序.pak (主程序.exe, big.dat of several
// blocks, the control CellCtrl5.ocx under a stored directory) and 帮助文档.pak
// (使用手册.txt into %app%\帮助), the data file %app%\数据\业务数据.db, the
// control registered from %app%, the loose file 说明.txt, two group
// shortcuts and one on the desktop; its configuration goes to tempDir.
void WriteDemoProduct(const testutil::SetupFolder& folder, const std::string& tempDir, const std::string& control);
// Content that spans several blocks, partly compressible and partly not.
std::string BigContent();

// Packs the plain configuration text and expands it to TempDir + "initconfig",
// the way the start-up leaves it for the workers.
void PrepareConfig(const std::string& plainText, const std::string& tempDir);

// The test program's folder, and the built CellCtrl5.ocx. The worker tests'
// setup folders are made in the test program's folder, which is the setup
// program's folder (the session's sourceDir) here: the configuration names
// their files through Rel ("setupN\name"), which the workers join to it.
std::string ExeDir();
std::string ControlPath();

// UnInstall.ini through the system's profile functions.
std::vector<std::string> SectionNames(const std::string& ini);  // as written, in file order
std::vector<std::string> SectionKeys(const std::string& ini, const std::string& section);

// A string value through the registry API; nullopt when the key or value is missing.
std::optional<std::string> RegString(HKEY root, const std::string& key, const std::string& value);
bool RegKeyExists(HKEY root, const std::string& key);
void RegSetString(HKEY root, const std::string& key, const std::string& value, const std::string& data);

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
