// End-to-end helpers: a setup folder with the real Setup.exe and a packed
// configuration, started and driven through its windows from this process.
#pragma once
#include "test_util.h"
#include "uiauto.h"

#include <optional>
#include <string>

namespace e2e {

// Texts the program shows, as the tests expect them.
inline constexpr const char* kNotInstalled = "升级检测:系统未安装或安装程序有误,不能升级!";
inline constexpr const char* kFileMissing = "文件丢失,升级失败！";
inline constexpr DWORD kWaitMs = 15000;

class SetupFolder {
 public:
  SetupFolder();  // copies Setup.exe into a fresh folder
  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }
  // Packs the plain configuration text (GBK bytes) as "initconfig".
  void WriteConfig(const std::string& plain) const;
  uiauto::Process Start(const std::string& arguments = {}) const;
 private:
  testutil::TempDir dir_;
};

// The temporary directory that the program uses (the same user's).
std::string UserTempDir();
// The background window of the process, once it is shown.
HWND WaitMainWindow(const uiauto::Process& p);
// Waits for a message box of the process and returns what it says.
uiauto::MessageBoxInfo WaitMessageBox(const uiauto::Process& p, DWORD timeoutMs = kWaitMs);
// No product key, no maker key, no configuration left in the temporary directory.
void ResetMachine();
// Marks the product as installed: ProductKey, optionally with LDIR and LVER.
void CreateProductKey(const std::string& ldir = {}, const std::string& lver = {});

}  // namespace e2e
