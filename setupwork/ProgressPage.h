// What a setup worker shows on its wizard's progress page: the label
// LbFileName and the two progress bars. The wizard implements it; the worker
// calls it only through its thread's hand-off, so every call runs on the
// user-interface thread.
#pragma once
#include <cstdint>
#include <string>

namespace setupwork {

// LbFileName while a run is undone, on the page and in the wizard.
inline constexpr const char* kRestoringText = "正在恢复原来的版本，请稍候……";

class ProgressPage {
 public:
  virtual ~ProgressPage() = default;
  virtual void SetFileName(const std::string& text) = 0;  // LbFileName
  virtual void SetPackageMax(int64_t max) = 0;            // ProgressBar1: within a package file
  virtual void SetPackagePosition(int64_t pos) = 0;
  // ProgressBar2, the whole run: the bytes of every package file, then a
  // share for what follows them (servers, loose files, keys and links).
  virtual void SetPackagesMax(int64_t max) = 0;
  virtual void SetPackagesPosition(int64_t pos) = 0;
  // LbOutcome, under the package bar: what became of a run that stopped
  // (its rollback). A page that shows none may ignore it.
  virtual void SetOutcome(const std::string&) {}
  // How often the page wants the name of the entry being written, at most
  // (0: every entry). A window needs no more than a few a second; each
  // hand-off costs the worker two round trips under Wine.
  virtual uint64_t EntryNameIntervalMs() const { return 100; }
};

}  // namespace setupwork
