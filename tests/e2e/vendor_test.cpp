// A vendor's own product end to end: maker= and key= give it its own
// product key, marker and mutex, so that two products live side by side;
// uninstall=1 leaves an uninstaller copy and a Programs-and-Features entry,
// whose command lines remove what the install put there and nothing else.
// Everything is checked from outside: files, registry, links, exit codes.
#include "e2e_util.h"
#include "maintenance/setCheck.h"
#include "setupwork/StateFolder.h"
#include "wizard/infofrm2.h"
#include "win/files.h"
#include "win/handles.h"
#include "win/registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace sc = setCheck;

constexpr const char* kUninstallKeys = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

struct Product {
  std::string maker, key;
  std::string caption;  // also the group's and the desktop link's name
  std::string dir;      // the install directory, with its final backslash
  std::string extra;    // more [System] lines
  std::string ProductKey() const { return "SOFTWARE\\" + maker + "\\" + key; }
  std::string EntryKey() const { return kUninstallKeys + maker + "_" + key; }
  std::string GroupDir() const { return e2e::ShellFolder("Programs") + "\\" + caption; }
  std::string DesktopLink() const { return e2e::ShellFolder("Desktop") + "\\" + caption + ".lnk"; }
  std::string StateDir() const { return setupwork::StateFolder({maker, key}); }
};

// A product of the given identity: a program, a data file ([datafile], also
// in the package), a help file in a folder of its own, a loose file, the
// control, a group link and a desktop link.
void MakeVendorProduct(const testutil::SetupFolder& folder, const Product& p, const std::string& version) {
  folder.WriteConfig("[System]\r\ncaption=" + p.caption + "\r\npath=VendorProd\r\nsize=1.5 MB\r\nprogram=" + p.caption +
                     "\r\nver=" + version + "\r\nmaker=" + p.maker + "\r\nkey=" + p.key + "\r\n" + p.extra +
                     "[datafile]\r\nfile1=%app%\\db.dat\r\n"
                     "[getfile]\r\nfile1=main.pak\r\nfile2=帮助.pak\r\n"
                     "[SetupFile]\r\nfile1=%app%\r\nfile2=%app%\\帮助\r\n"
                     "[regcomment]\r\nname1=%app%\\CellCtrl5.ocx\r\n"
                     "[Copyfile]\r\nfile1=readme.txt\r\n"
                     "[orderFile]\r\nfile1=%app%\\说明.txt\r\n"
                     "[shortcut1]\r\nname1=%app%\\主程序.exe\r\n"
                     "[shortcut2]\r\nname1=" +
                     p.caption + "\r\n[desktop]\r\nname=" + p.caption + "\r\npoint=%app%\\主程序.exe\r\n");
  folder.AddPackage("main.pak", {{"主程序.exe", "MZ " + p.caption + " " + version},
                                 {"CellCtrl5.ocx", testutil::ReadFileBytes(testutil::WinePath(CELLCTRL_OCX))},
                                 {"db.dat", "data of " + p.caption}});
  folder.AddPackage("帮助.pak", {{"手册.txt", "使用手册 " + version}});
  folder.Write("readme.txt", "说明文件");
}

const char* const kInstalled[] = {"主程序.exe", "CellCtrl5.ocx", "帮助\\手册.txt", "说明.txt", "UnInstall.ini"};

std::string Value(const std::string& key, const char* name) {
  win::RegKey k;
  std::string v;
  if (k.Open(HKEY_LOCAL_MACHINE, key, KEY_READ) == ERROR_SUCCESS) (void)k.ReadString(name, v);
  return v;
}
std::optional<DWORD> Dword(const std::string& key, const char* name) {
  win::RegKey k;
  DWORD type = 0;
  std::string data;
  if (k.Open(HKEY_LOCAL_MACHINE, key, KEY_READ) != ERROR_SUCCESS || k.ReadRaw(name, type, data) != ERROR_SUCCESS ||
      type != REG_DWORD || data.size() != 4)
    return std::nullopt;
  DWORD v = 0;
  memcpy(&v, data.data(), 4);
  return v;
}

// Everything of one product that another product's run must leave alone.
testutil::TreeState StateOf(const Product& p) {
  testutil::TreeState state;
  testutil::AddTree(state, p.dir, p.dir, testutil::Links::kPresence);
  testutil::AddTree(state, p.GroupDir(), p.GroupDir(), testutil::Links::kPresence);
  state["desktop link"] = win::FileExists(p.DesktopLink()) ? "yes" : "no";
  state["product key"] = e2e::RegQuery("HKLM\\" + p.ProductKey());
  state["entry"] = e2e::RegQuery("HKLM\\" + p.EntryKey());
  return state;
}

// Runs a command line to its end; its exit code.
DWORD RunToEnd(const std::string& commandLine) {
  auto p = uiauto::StartProcess(commandLine);
  if (!p) throw std::runtime_error("cannot start " + commandLine);
  auto code = p->WaitForExit(120000);
  if (!code) throw std::runtime_error("did not end: " + commandLine);
  return *code;
}

class Vendor : public e2e::SetupTest {
 protected:
  void SetUp() override {
    e2e::SetupTest::SetUp();
    for (const Product* p : {&a_, &b_}) {
      win::DeleteKeyTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\" + p->maker);
      win::DeleteKeyTree(HKEY_LOCAL_MACHINE, p->EntryKey());
    }
  }
  // A silent install of p from a setup folder of its own.
  void Install(const Product& p, const std::string& version = "V1.0") {
    e2e::ProgramFolder folder;
    MakeVendorProduct(folder, p, version);
    ASSERT_EQ(RunToEnd("\"" + (folder / "Setup.exe") + "\" /S /install /D=" + p.dir), 0u) << p.caption;
  }
  void Upgrade(const Product& p, const std::string& version) {
    e2e::ProgramFolder folder;
    MakeVendorProduct(folder, p, version);
    ASSERT_EQ(RunToEnd("\"" + (folder / "Setup.exe") + "\" /S"), 0u) << p.caption;
  }
  std::string Log() const { return temp_ / "run.log"; }

  testutil::TempDir temp_{{}, "vendorlog"};
  Product a_{"潮汐软件", "潮汐笔记", "潮汐笔记", "C:\\潮汐 笔记\\", "uninstall=1\r\npublisher=潮汐工作室\r\n"};
  Product b_{"潮汐软件", "潮汐相册", "潮汐相册", "C:\\潮汐相册\\", "uninstall=1\r\n"};
};

TEST_F(Vendor, TwoProductsSideBySide) {
  Install(a_);
  EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Talvenor")) << "the default key is not touched";
  EXPECT_EQ(Value(a_.ProductKey(), "LDIR"), a_.dir);
  Install(b_);
  EXPECT_EQ(Value(b_.ProductKey(), "LDIR"), b_.dir);
  EXPECT_EQ(Value(a_.ProductKey(), "LDIR"), a_.dir);

  // Each one's upgrade and removal leaves the other whole.
  struct Step {
    const char* what;
    const Product& acted;
    const Product& other;
    bool removal;
  };
  const Step steps[] = {{"upgrade A", a_, b_, false},
                        {"upgrade B", b_, a_, false},
                        {"remove A", a_, b_, true},
                        {"remove B", b_, a_, true}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const testutil::TreeState before = StateOf(s.other);
    if (s.removal) {
      ASSERT_EQ(RunToEnd(Value(s.acted.EntryKey(), "QuietUninstallString")), 0u);
      EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, s.acted.ProductKey()));
      EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, s.acted.EntryKey()));
    } else {
      Upgrade(s.acted, "V2.0");
      EXPECT_EQ(Value(s.acted.ProductKey(), "LVER"), "V2.0");
      EXPECT_EQ(Value(s.acted.EntryKey(), "DisplayVersion"), "V2.0") << "an upgrade updates the entry";
    }
    EXPECT_EQ(StateOf(s.other), before);
    EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Talvenor"));
  }
  EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\" + a_.maker))
      << "the maker key goes with its last product";
}

TEST_F(Vendor, EntryHoldsEveryValue) {
  Install(a_);
  SYSTEMTIME t{};
  GetLocalTime(&t);
  char today[16];
  std::snprintf(today, sizeof(today), "%04u%02u%02u", t.wYear, t.wMonth, t.wDay);
  const std::string copy = a_.StateDir() + "Setup.exe";
  const struct {
    const char* name;
    std::string value;
  } texts[] = {
      {"DisplayName", "潮汐笔记"},
      {"DisplayVersion", "V1.0"},
      {"Publisher", "潮汐工作室"},
      {"InstallLocation", a_.dir},
      {"DisplayIcon", a_.dir + "主程序.exe"},
      {"UninstallString", "\"" + copy + "\" /uninstall"},
      {"QuietUninstallString", "\"" + copy + "\" /uninstall /S"},
      {"InstallDate", today},
  };
  for (const auto& v : texts) EXPECT_EQ(Value(a_.EntryKey(), v.name), v.value) << v.name;
  EXPECT_EQ(Dword(a_.EntryKey(), "EstimatedSize"), 1536u);
  EXPECT_EQ(Dword(a_.EntryKey(), "NoModify"), 1u);
  EXPECT_EQ(Dword(a_.EntryKey(), "NoRepair"), 1u);
  EXPECT_TRUE(win::FileExists(copy));
  EXPECT_TRUE(win::FileExists(a_.StateDir() + "initconfig"));
  EXPECT_FALSE(win::PathExists(a_.dir + "Uninstall")) << "nothing of the uninstaller in the install directory";
  // Publisher defaults to the maker.
  Install(b_);
  EXPECT_EQ(Value(b_.EntryKey(), "Publisher"), "潮汐软件");
}

TEST_F(Vendor, QuietUninstallRemovesWhatItInstalled) {
  Install(a_);
  testutil::WriteFileBytes(a_.dir + "我的笔记.txt", "the user's own");
  const std::string quiet = Value(a_.EntryKey(), "QuietUninstallString");
  ASSERT_EQ(RunToEnd(quiet + " /LOG=\"" + Log() + "\""), 0u);

  for (const char* f : kInstalled) EXPECT_FALSE(win::PathExists(a_.dir + f)) << f;
  EXPECT_FALSE(win::PathExists(a_.dir + "帮助")) << "a folder left empty goes";
  EXPECT_FALSE(win::PathExists(a_.GroupDir()));
  EXPECT_FALSE(win::PathExists(a_.DesktopLink()));
  EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, a_.ProductKey()));
  EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, a_.EntryKey()));
  EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\" + a_.maker));
  EXPECT_FALSE(win::KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{01E85C96-0576-423C-AA35-4DE078412088}"));
  ASSERT_TRUE(win::FileExists(a_.dir + "db.dat")) << testutil::ReadFileBytes(Log());
  EXPECT_EQ(testutil::ReadFileBytes(a_.dir + "db.dat"), "data of 潮汐笔记") << "the data file stays";
  EXPECT_EQ(testutil::ReadFileBytes(a_.dir + "我的笔记.txt"), "the user's own");
  // The entry's copy handed the removal to a temporary copy of itself: the
  // state folder goes with the rest.
  EXPECT_FALSE(win::PathExists(a_.StateDir()));
  const std::vector<std::string> log = e2e::LogLines(Log());
  EXPECT_EQ(e2e::Count(log, "uninstall: runs from a temporary copy, "), 1u);
  EXPECT_EQ(e2e::Count(log, "kept: " + a_.dir + " holds files the setup did not install"), 1u);
  EXPECT_EQ(e2e::Count(log, "exit code 0"), 1u);
}

// /uninstall from the setup folder: the copy does not run, so it goes at
// once with its folder, and nothing waits for a restart.
TEST_F(Vendor, UninstallFromTheSetupFolder) {
  e2e::ProgramFolder folder;
  MakeVendorProduct(folder, a_, "V1.0");
  ASSERT_EQ(RunToEnd("\"" + (folder / "Setup.exe") + "\" /S /install /D=" + a_.dir), 0u);
  ASSERT_EQ(RunToEnd("\"" + (folder / "Setup.exe") + "\" /uninstall /S /LOG=\"" + Log() + "\""), 0u);
  EXPECT_FALSE(win::PathExists(a_.StateDir()));
  EXPECT_EQ(testutil::ListDir(a_.dir), std::vector<std::string>{"db.dat"});
  EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, a_.EntryKey()));
  EXPECT_EQ(e2e::Count(e2e::LogLines(Log()), "in use, deleted at the next restart: "), 0u);
  // Once removed, a second /uninstall finds nothing to remove.
  EXPECT_EQ(RunToEnd("\"" + (folder / "Setup.exe") + "\" /uninstall /S"), 2u);
}

// /uninstall of a product made without uninstall=1 is refused (exit 1) and
// removes nothing.
TEST_F(Vendor, UninstallWithoutTheKeyIsRefused) {
  Product p = b_;
  p.extra.clear();
  e2e::ProgramFolder folder;
  MakeVendorProduct(folder, p, "V1.0");
  ASSERT_EQ(RunToEnd("\"" + (folder / "Setup.exe") + "\" /S /install /D=" + p.dir), 0u);
  EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, p.EntryKey()));
  EXPECT_FALSE(win::PathExists(p.dir + "Uninstall"));
  EXPECT_EQ(RunToEnd("\"" + (folder / "Setup.exe") + "\" /uninstall /S"), 1u);
  EXPECT_TRUE(win::FileExists(p.dir + "主程序.exe"));
  EXPECT_TRUE(win::KeyExists(HKEY_LOCAL_MACHINE, p.ProductKey()));
}

TEST_F(Vendor, FileInUseIsNamedAndEndsWith7) {
  Install(a_);
  const std::string held = a_.dir + "主程序.exe";
  const std::string quiet = Value(a_.EntryKey(), "QuietUninstallString");
  {
    win::UniqueFile open(CreateFileW(testutil::Wide(held).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(open);
    EXPECT_EQ(RunToEnd(quiet + " /LOG=\"" + Log() + "\""), 7u);
    const std::vector<std::string> log = e2e::LogLines(Log());
    EXPECT_EQ(e2e::Count(log, "message: " + held + ": "), 1u) << "named in the log";
    EXPECT_TRUE(win::FileExists(held));
    // What a second removal needs stays.
    EXPECT_TRUE(win::KeyExists(HKEY_LOCAL_MACHINE, a_.ProductKey()));
    EXPECT_TRUE(win::KeyExists(HKEY_LOCAL_MACHINE, a_.EntryKey()));
    EXPECT_TRUE(win::FileExists(a_.dir + "UnInstall.ini"));
    EXPECT_TRUE(win::FileExists(a_.StateDir() + "Setup.exe"));
  }
  // Closed, the removal runs again to its end.
  EXPECT_EQ(RunToEnd(quiet), 0u);
  EXPECT_FALSE(win::PathExists(held));
  EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, a_.EntryKey()));
}

// A silent removal that stops on an error (here: no record of the links to
// follow) ends with 7, as the windowed one does: it stopped part-way and
// undid nothing, and a deployment script must not read it as undone (4).
// What a second removal needs stays.
TEST_F(Vendor, SilentRemovalThatStopsOnAnErrorEndsWith7) {
  Install(a_);
  ASSERT_TRUE(DeleteFileW(testutil::Wide(a_.dir + "UnInstall.ini").c_str()));
  EXPECT_EQ(RunToEnd(Value(a_.EntryKey(), "QuietUninstallString") + " /LOG=\"" + Log() + "\""), 7u);
  const std::vector<std::string> log = e2e::LogLines(Log());
  EXPECT_EQ(e2e::Count(log, "exit code 7"), 1u);
  EXPECT_TRUE(win::KeyExists(HKEY_LOCAL_MACHINE, a_.ProductKey()));
  EXPECT_TRUE(win::KeyExists(HKEY_LOCAL_MACHINE, a_.EntryKey()));
}

TEST_F(Vendor, UninstallStringLeadsThroughTheRemovalPage) {
  Install(a_);
  testutil::WriteFileBytes(a_.dir + "我的笔记.txt", "the user's own");
  const uiauto::Process entry = uiauto::StartProcess(Value(a_.EntryKey(), "UninstallString")).value();
  // The entry's program hands the removal to a temporary copy of itself,
  // whose windows these are.
  const std::optional<HWND> found = uiauto::WaitForWindow({.className = "Tsyscheck"}, e2e::kStartMs);
  ASSERT_TRUE(found);
  DWORD copy = 0;
  GetWindowThreadProcessId(*found, &copy);
  EXPECT_NE(copy, entry.id());
  process_ = uiauto::Process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, copy),
                             copy);
  HWND check = WaitForm("Tsyscheck", e2e::kStartMs);
  WaitShown(check, sc::Panel3);
  EXPECT_EQ(uiauto::GetCheck(Ctl(check, sc::radio_del)), BST_CHECKED);
  Press(check, sc::SpeedButton2);
  auto box = e2e::WaitMessageBox(process_);
  EXPECT_EQ(box.text, "您确定要卸载程序吗？");
  ASSERT_TRUE(uiauto::PressDialogButton(box.hwnd, IDOK));
  WaitShown(check, sc::Panel4, 60000);
  const std::string done = uiauto::GetText(Ctl(check, sc::Label5));
  EXPECT_NE(done.find("程序“潮汐笔记”已经卸载。"), std::string::npos) << done;
  EXPECT_NE(done.find("安装目录 " + a_.dir + " 保留"), std::string::npos) << done;
  EXPECT_NE(done.find("我的笔记.txt"), std::string::npos) << done;
  EXPECT_FALSE(win::PathExists(a_.StateDir())) << "the uninstaller goes with the rest";
  EXPECT_FALSE(win::PathExists(a_.dir + "主程序.exe"));
  EXPECT_FALSE(win::KeyExists(HKEY_LOCAL_MACHINE, a_.ProductKey()));
  Press(check, sc::SpeedButton1);
  ExpectEnded(0);
  EXPECT_EQ(entry.WaitForExit(e2e::kWaitMs), 0u) << "the entry's program ends with the copy's code";
}

// Without uninstall=1 the choice stays hidden, the upgrade checked; with it
// the choice is there and enabled, and the upgrade still checked.
TEST_F(Vendor, RemovalChoiceShownOnlyWithUninstall) {
  Install(b_);
  for (bool uninstall : {true, false}) {
    SCOPED_TRACE(uninstall ? "uninstall=1" : "without");
    e2e::ProgramFolder folder;
    Product p = b_;
    if (!uninstall) p.extra.clear();
    MakeVendorProduct(folder, p, "V2.0");
    process_ = folder.Start();
    HWND check = WaitForm("Tsyscheck", e2e::kStartMs);
    WaitShown(check, sc::Panel2);
    EXPECT_EQ(Shown(check, sc::radio_del), uninstall);
    EXPECT_EQ(uiauto::IsEnabled(Ctl(check, sc::radio_del)), uninstall);
    EXPECT_EQ(uiauto::GetCheck(Ctl(check, sc::radio_modify)), BST_CHECKED);
    process_.Terminate(1);
    process_.WaitForExit(e2e::kWaitMs);
  }
}

// A maker or key that cannot be a registry key name stops the start with a
// clear message, before anything is written.
TEST_F(Vendor, BadIdentityIsRefused) {
  const struct {
    const char* maker;
    const char* key;
    const char* why;
  } cases[] = {{"潮汐\\软件", "笔记", "反斜杠"},
               {"", "笔记", "不能为空"},
               {"潮汐", "12345678901234567890123456789012345678901234567890123456789012345", "超过"},
               // Its removal would delete HKLM\SOFTWARE\Microsoft\Windows.
               {"Microsoft", "Windows", "Windows 自带"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maker + std::string("/") + c.key);
    const std::string log = temp_ / ("bad" + std::to_string(++n) + ".log");
    e2e::ProgramFolder folder;
    MakeVendorProduct(folder, {c.maker, c.key, "坏产品", "C:\\坏产品\\", ""}, "V1.0");
    ASSERT_EQ(RunToEnd("\"" + (folder / "Setup.exe") + "\" /S /LOG=\"" + log + "\" /install /D=C:\\坏产品\\"), 3u);
    bool named = false;
    for (const std::string& l : e2e::LogLines(log))
      named = named || (l.rfind("message: 配置文件有误", 0) == 0 && l.find(c.why) != std::string::npos);
    EXPECT_TRUE(named);
    EXPECT_FALSE(win::PathExists("C:\\坏产品"));
  }
}

}  // namespace
