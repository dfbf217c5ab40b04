// The program on systems of other languages. These cases run in the usual
// prefix (code page 936) with the rest, and again in a prefix of each other
// ANSI code page (1252, 932, 65001; see CMakeLists.txt): each crosses the
// system boundary (the command line, file names, UnInstall.ini, the
// registry, links, window texts) and must give what a Chinese system gives.
#include "e2e_util.h"
#include "install/SetFrm.h"
#include "win/files.h"
#include "win/registry.h"
#include "win/text.h"

#include <shlobj.h>

#include <cstdlib>

namespace {

// The code page this run's prefix was made for; what the system says must
// agree, or the run shows nothing.
UINT ExpectedCodePage() {
  const char* cp = std::getenv("SETUP_WINE_CODEPAGE");
  return cp ? static_cast<UINT>(std::atoi(cp)) : 936u;
}

const std::string kDir = "C:\\安装目录\\产品\\";

// UnInstall.ini as the install into kDir writes it in the 936 prefix (the
// system's own profile writer there): the same bytes in every prefix.
const std::string kRecords =
    "[datafile]\r\nC:\\安装目录\\产品\\数据\\db.dat=\r\n"
    "[files]\r\nC:\\安装目录\\产品\\主程序.exe=\r\nC:\\安装目录\\产品\\CellCtrl5.ocx=\r\n"
    "C:\\安装目录\\产品\\配置.ini=\r\nC:\\安装目录\\产品\\帮助\\手册.txt=\r\nC:\\安装目录\\产品\\说明.txt=\r\n"
    "[RegComment]\r\nC:\\安装目录\\产品\\CellCtrl5.ocx=\r\n"
    "[Program]\r\n测试产品组=\r\n[Programs]\r\n测试产品=\r\n[Desktop]\r\n测试产品=\r\n";

std::string Installed(const std::string& value) {
  win::RegKey k;
  std::string v;
  if (k.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Talvenor\\ZKPV", KEY_READ) == ERROR_SUCCESS) (void)k.ReadString(value, v);
  return v;
}

// A link's target and working directory, read through the shell's object.
std::pair<std::string, std::string> LinkOf(const std::string& lnk) {
  win::ComPtr<IShellLinkW> link;
  win::ComPtr<IPersistFile> file;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.put_void())) ||
      FAILED(link->QueryInterface(IID_IPersistFile, file.put_void())) ||
      FAILED(file->Load(win::ToWide(lnk).c_str(), STGM_READ)))
    return {};
  // The target as the shell resolves it, from the link's item list: Wine 8
  // keeps the link's path string only in the ANSI code page (GetPath gives
  // '?' for what it lacks), while the item list holds the names whole.
  wchar_t path[MAX_PATH] = {}, dir[MAX_PATH] = {};
  PIDLIST_ABSOLUTE items = nullptr;
  if (SUCCEEDED(link->GetIDList(&items)) && items) {
    SHGetPathFromIDListW(items, path);
    CoTaskMemFree(items);
  }
  link->GetWorkingDirectory(dir, MAX_PATH);
  return {win::ToUtf8(path), win::ToUtf8(dir)};
}

// Wine 8 takes the ANSI code page from the locale only: the registry's
// Nls\CodePage\ACP of 65001 leaves it at the locale's 1252, and then the
// 65001 prefix would only repeat the 1252 run.
bool Utf8CodePageMissing() { return ExpectedCodePage() == CP_UTF8 && GetACP() != CP_UTF8; }

class CodePage : public e2e::SetupTest {
 protected:
  void SetUp() override {
    if (Utf8CodePageMissing())
      GTEST_SKIP() << "this Wine ignores Nls\\CodePage\\ACP=65001 (its ANSI code page is " << GetACP() << ")";
    e2e::SetupTest::SetUp();
    CoInitialize(nullptr);
    e2e::MakeProduct(folder_);
  }
  void TearDown() override { CoUninitialize(); }
  DWORD Run(const std::string& arguments) {
    process_ = folder_.Start(arguments);
    const std::optional<DWORD> code = process_.WaitForExit(120000);
    return code ? *code : 0xFFFFFFFF;
  }
};

TEST_F(CodePage, ThePrefixHasItsCodePage) { EXPECT_EQ(GetACP(), ExpectedCodePage()); }

// /D= with Chinese arrives whole; the files get their names, UnInstall.ini
// its GBK bytes, the registry and the links the directory; an upgrade over
// it changes none of the records.
TEST_F(CodePage, InstallAndUpgradeInAChineseDirectory) {
  ASSERT_EQ(Run("/install /S /D=" + kDir), 0u);
  for (const char* name : {"主程序.exe", "CellCtrl5.ocx", "配置.ini", "帮助\\手册.txt", "说明.txt"})
    EXPECT_TRUE(win::FileExists(kDir + name)) << name;
  EXPECT_EQ(testutil::ReadFileBytes(kDir + "说明.txt"), "说明文件");
  const std::string records = testutil::ReadFileBytes(kDir + "UnInstall.ini");
  EXPECT_EQ(records, testutil::Gbk(kRecords)) << testutil::FromGbk(records);
  EXPECT_EQ(Installed("LDIR"), kDir);
  EXPECT_EQ(Installed("LVER"), "V2.0");
  const std::string group = e2e::ShellFolder("Programs") + "\\" + e2e::kProductGroup + "\\测试产品.lnk";
  const std::string desktop = e2e::ShellFolder("Desktop") + "\\测试产品.lnk";
  for (const std::string& lnk : {group, desktop}) {
    SCOPED_TRACE(lnk);
    EXPECT_EQ(LinkOf(lnk), std::make_pair(kDir + "主程序.exe", kDir.substr(0, kDir.size() - 1)));
  }

  ASSERT_EQ(Run("/S"), 0u);
  EXPECT_EQ(testutil::ReadFileBytes(kDir + "UnInstall.ini"), records);
  EXPECT_EQ(Installed("LDIR"), kDir);
}

// A directory UnInstall.ini cannot name is refused before anything is made.
TEST_F(CodePage, ADirectoryOutsideGbkIsRefused) {
  EXPECT_EQ(Run("/install /S /D=C:\\Bär\\Ελλάδα한"), 1u);
  EXPECT_FALSE(win::PathExists("C:\\Bär"));
  EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Talvenor\\ZKPV"));
}

// The windows' texts, read back through the driver: a message box of the
// program and the install wizard's page.
TEST_F(CodePage, WindowTextsReadBack) {
  process_ = folder_.Start();
  HWND main = e2e::WaitMainWindow(process_);
  const uiauto::MessageBoxInfo box = e2e::WaitMessageBox(process_, e2e::kStartMs);
  EXPECT_EQ(box.text, e2e::kNotInstalled);
  EXPECT_EQ(uiauto::GetText(main), std::string(e2e::kProductCaption) + " 系统升级");
  EXPECT_EQ(uiauto::GetText(uiauto::FindChildById(main, 101)), e2e::kProductCaption);
  uiauto::PressDialogButton(box.hwnd, IDOK);
  process_.Terminate(0);
  process_.WaitForExit(e2e::kWaitMs);

  process_ = folder_.Start("/install");
  HWND wiz = WaitForm("TFrmSet", e2e::kStartMs);
  EXPECT_EQ(uiauto::GetText(wiz), std::string("安装 ") + e2e::kProductCaption);
  EXPECT_EQ(uiauto::GetText(Ctl(wiz, SetFrm::LBDir)), "C:\\Program Files\\TestProd\\");
  process_.Terminate(0);
  process_.WaitForExit(e2e::kWaitMs);
}

}  // namespace
