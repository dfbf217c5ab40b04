// The product's extraction under Wine: the real worker pass (hand-offs,
// uninstall records, temporary files moved over their targets) on a
// configuration that lists one package, from this program's folder into an
// install directory. Prints the seconds of the package step: from the first
// package's start to the status text that follows the packages (the rest of
// the pass, the registry key and the first shell link, is not extraction).
// --whole: the seconds of the whole pass instead, from the worker's start
// to its end (the journal's commit included). --no-journal: the pass makes
// its changes directly, for the figure of what the journal costs. With
// LOG_FILE the run keeps its log there, as Setup.exe /LOG=LOG_FILE does.
// --threads=N: the package's blocks expand on N threads (1: on the worker
// itself) instead of the program's own choice. --decode-only: the pass's
// reading and expanding alone, every file's bytes dropped (INSTALL_DIR is
// not written): the seconds of the block pipeline under Wine.
//   bench_wine_extract.exe PACKAGE_NAME INSTALL_DIR [LOG_FILE] [--whole] [--no-journal] [--threads=N] [--decode-only]
// Before package.h, whose CreateFile the Win32 macro then renames alike.
#include <windows.h>

#include "pack/package.h"
#include "pack/source.h"
#include "setupwork/Session.h"
#include "clock.h"
#include "ui/app.h"
#include "setupwork/RunLog.h"
#include "setupwork/SetupPass.h"
#include "win/files.h"
#include "win/folders.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

class TimingPage final : public setupwork::ProgressPage {
 public:
  void SetFileName(const std::string& text) override {
    if (text == setupwork::kWritingKeyText && end == 0) end = Now();
  }
  void SetPackageMax(int64_t) override {}
  void SetPackagePosition(int64_t) override {}
  // Set once, right before the first package.
  void SetPackagesMax(int64_t) override {
    if (start == 0) start = Now();
  }
  void SetPackagesPosition(int64_t) override {}
  double start = 0, end = 0;
};

// Reads and expands every entry as the pass does, and drops the bytes.
int DecodeOnly(const std::string& package) {
  class Drop final : public pack::ExtractTarget {
    class Writer final : public pack::EntryWriter {
      void Write(const void*, size_t) override {}
      void Commit() override {}
    };
    void RecordFile(const std::string&) override {}
    void ShowCurrentFile(const std::string&) override {}
    void SetProgressMax(int64_t) override {}
    void SetProgressPosition(int64_t) override {}
    void PassGate() override {}
    std::unique_ptr<pack::EntryWriter> CreateFile(const std::string&) override { return std::make_unique<Writer>(); }
  } drop;
  const int threads = setupwork::seams::decodeThreads ? setupwork::seams::decodeThreads.load() : pack::BlockThreads();
  const double started = Now();
  pack::FileSource source(win::OpenForReading(package), package);
  if (!pack::ExtractPackage(source, "C:\\drop", drop, pack::IsGbkLeadByte, nullptr, threads)) return 1;
  std::printf("%.3f\n", Now() - started);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool whole = false, journal = true, decodeOnly = false;
  const char* logFile = nullptr;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--whole") whole = true;
    else if (arg == "--no-journal") journal = false;
    else if (arg == "--decode-only") decodeOnly = true;
    else if (arg.rfind("--threads=", 0) == 0) setupwork::seams::decodeThreads = std::atoi(arg.c_str() + 10);
    else if (arg.rfind("--", 0) != 0 && !logFile) logFile = argv[i];
    else argc = 0;
  }
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: bench_wine_extract PACKAGE_NAME INSTALL_DIR [LOG_FILE] [--whole] [--no-journal] [--threads=N] "
                 "[--decode-only]\n");
    return 2;
  }
  if (decodeOnly) return DecodeOnly(setupwork::SetupFolderOfProgram() + "\\" + argv[1]);
  DWORD logError = 0;
  if (logFile && !setupwork::OpenRunLog(logFile, logError)) {
    std::fprintf(stderr, "cannot open the log (error %lu)\n", static_cast<unsigned long>(logError));
    return 2;
  }
  ui::Application::Get().Initialize();
  setupwork::Session s;
  s.sourceDir = setupwork::SetupFolderOfProgram();
  s.tempDir = win::TempDir();
  s.installDir = std::string(argv[2]) + "\\";
  s.version = "bench";
  std::string config = std::string("[getfile]\r\nfile1=") + argv[1] + "\r\n[SetupFile]\r\nfile1=%app%\r\n";
  // The plain configuration, as the start-up leaves it for the workers.
  FILE* f = std::fopen(s.ConfigPath().c_str(), "wb");
  std::fwrite(config.data(), 1, config.size(), f);
  std::fclose(f);

  TimingPage page;
  std::string current;
  std::atomic<bool> finished{false};
  setupwork::SetupParams params = s.ParamsFor(setupwork::Mode::Install);
  setupwork::seams::Pass seams;
  seams.journal.enabled = journal;
  setupwork::SetupWorker worker(params, page, current, finished, setupwork::BatchLimits{}, seams);
  SetTimer(nullptr, 0, 20, nullptr);  // wakes the loop to look at the flag
  const double started = Now();
  worker.Start();
  while (!finished && !worker.Finished()) ui::Application::Get().HandleMessage();
  const double ended = Now();
  if (!finished || page.start == 0 || page.end == 0) {
    std::fprintf(stderr, "the pass did not finish\n");
    return 1;
  }
  std::printf("%.3f\n", whole ? ended - started : page.end - page.start);
  return 0;
}
