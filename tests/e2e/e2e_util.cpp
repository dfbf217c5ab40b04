#include "e2e_util.h"
#include "pack/config.h"
#include "win/registry.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace e2e {

namespace {
// The build gives the Linux path of Setup.exe; Wine maps "/" to drive Z:.
std::string SetupExe() {
  std::string p = "Z:" + std::string(SETUP_EXE);
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}
}  // namespace

SetupFolder::SetupFolder() {
  if (!CopyFileA(SetupExe().c_str(), (dir_ / "Setup.exe").c_str(), FALSE))
    throw std::runtime_error("cannot copy " + SetupExe());
}

void SetupFolder::WriteConfig(const std::string& plain) const {
  auto packed = pack::PackConfig({reinterpret_cast<const uint8_t*>(plain.data()), plain.size()});
  testutil::WriteFileBytes(dir_ / "initconfig", std::string(packed.begin(), packed.end()));
}

uiauto::Process SetupFolder::Start(const std::string& arguments) const {
  std::string cmd = "\"" + (dir_ / "Setup.exe") + "\"";
  if (!arguments.empty()) cmd += " " + arguments;
  auto p = uiauto::StartProcess(cmd);
  if (!p) throw std::runtime_error("cannot start " + cmd);
  return std::move(*p);
}

std::string UserTempDir() {
  char buf[MAX_PATH];
  DWORD n = GetTempPathA(MAX_PATH, buf);
  return std::string(buf, n);
}

HWND WaitMainWindow(const uiauto::Process& p) {
  auto w = uiauto::WaitForWindow({.className = "TFrmMain", .processId = p.id()}, kWaitMs);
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

void ResetMachine() {
  win::DeleteKeyTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Talvenor");
  for (const char* name : {"initconfig", "tempfile.Dat"}) {
    std::string path = UserTempDir() + name;
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
  }
}

void CreateProductKey(const std::string& ldir, const std::string& lver) {
  win::RegKey k;
  if (k.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Talvenor\\ZKPV", KEY_ALL_ACCESS) != ERROR_SUCCESS)
    throw std::runtime_error("cannot create the product key");
  if (!ldir.empty()) (void)k.WriteString("LDIR", ldir);
  if (!lver.empty()) (void)k.WriteString("LVER", lver);
}

}  // namespace e2e
