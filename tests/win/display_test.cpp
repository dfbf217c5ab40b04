// The program's windows at 96, 144 and 192 DPI. Wine reads the screen's DPI
// when a process starts, so each DPI runs in a child process of this test
// program, started after the prefix's LogPixels was set. The child creates
// every window as the entry does, shows it, and reads it as any program
// would: the fonts its controls report, their sizes, and whether each text
// fits its control when measured with that control's own font.
#include "app/Main.h"
#include "install/Dirfrm.h"
#include "install/SetFrm.h"
#include "install/infofrm.h"
#include "maintenance/setCheck.h"
#include "wizard/infofrm2.h"
#include "test_util.h"
#include "ui/app.h"
#include "upgrade/modifyFrm.h"
#include "win/dpi.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char* kDpiVariable = "SETUP_TEST_DPI";

// What the child checks against: the client sizes of the tables at 96 DPI.
struct FormSize {
  const wchar_t* cls;
  int width, height;
};
constexpr FormSize kForms[] = {
    {L"TFrmSet", 534, 352}, {L"Tfrmmodify", 534, 352}, {L"Tsyscheck", 534, 352},
    {L"TFDir", 282, 320},   {L"TFrmInfo", 331, 109},   {L"Tfrminfo2", 331, 109},
};

std::wstring ClassOf(HWND h) {
  wchar_t cls[64] = {};
  GetClassNameW(h, cls, 64);
  return cls;
}

std::wstring TextOf(HWND h) {
  std::wstring s(static_cast<size_t>(GetWindowTextLengthW(h)) + 1, L'\0');
  s.resize(static_cast<size_t>(GetWindowTextW(h, s.data(), static_cast<int>(s.size()))));
  return s;
}

BOOL CALLBACK Collect(HWND h, LPARAM lp) {
  reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
  return TRUE;
}

std::vector<HWND> Descendants(HWND top) {
  std::vector<HWND> all;
  EnumChildWindows(top, Collect, reinterpret_cast<LPARAM>(&all));
  return all;
}

RECT RectInParent(HWND h) {
  RECT r;
  GetWindowRect(h, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(h), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The text's extent in the control's font; wrapped at width when width > 0.
SIZE Measure(HFONT font, const std::wstring& text, int width, UINT extra = 0) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  RECT r{0, 0, width > 0 ? width : 100000, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
            DT_CALCRECT | DT_NOPREFIX | (width > 0 ? DT_WORDBREAK : DT_SINGLELINE) | extra);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return {r.right - r.left, r.bottom - r.top};
}

std::string Name(HWND form, HWND control) {
  return testutil::Utf8(ClassOf(form)) + " control " + std::to_string(GetDlgCtrlID(control)) + " \"" +
         testutil::Utf8(TextOf(control)) + "\"";
}

// The tooltip of this thread that holds a tool for label, and its text.
struct TipSearch {
  HWND label;
  std::optional<std::wstring> text;
};

BOOL CALLBACK FindTip(HWND h, LPARAM lp) {
  auto* s = reinterpret_cast<TipSearch*>(lp);
  if (ClassOf(h) != TOOLTIPS_CLASSW) return TRUE;
  wchar_t buffer[1024] = {};
  TTTOOLINFOW ti{};
  ti.cbSize = offsetof(TTTOOLINFOW, lParam) + sizeof(LPARAM);
  ti.lpszText = buffer;
  for (int i = 0; SendMessageW(h, TTM_ENUMTOOLSW, i, reinterpret_cast<LPARAM>(&ti)); ++i) {
    if (ti.uId != reinterpret_cast<UINT_PTR>(s->label)) continue;
    buffer[0] = 0;
    SendMessageW(h, TTM_GETTEXTW, 1024, reinterpret_cast<LPARAM>(&ti));
    s->text = buffer;
    return FALSE;
  }
  return TRUE;
}

std::optional<std::wstring> TipTextOf(HWND label) {
  TipSearch search{label, std::nullopt};
  EnumThreadWindows(GetCurrentThreadId(), FindTip, reinterpret_cast<LPARAM>(&search));
  return search.text;
}

class DisplayAtDpi : public ::testing::TestWithParam<int> {};

// The parent: the prefix's DPI, then the child that checks the windows.
TEST_P(DisplayAtDpi, EveryWindowScalesAndItsTextsFit) {
  const DWORD dpi = static_cast<DWORD>(GetParam());
  // Where Wine reads the screen's DPI from, older and newer versions.
  for (auto [root, path] : {std::pair{HKEY_CURRENT_USER, L"Control Panel\\Desktop"},
                            std::pair{HKEY_CURRENT_CONFIG, L"Software\\Fonts"}}) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegSetValueExW(key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof(dpi));
    RegCloseKey(key);
  }
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) +
                         L"\" --gtest_also_run_disabled_tests --gtest_filter=DisplayChild.DISABLED_AtTheSystemDpi";
  SetEnvironmentVariableA(kDpiVariable, std::to_string(dpi).c_str());
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
  SetEnvironmentVariableA(kDpiVariable, nullptr);
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 90000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  EXPECT_EQ(code, 0u) << "the child's failures are above";
}

INSTANTIATE_TEST_SUITE_P(Dpi, DisplayAtDpi, ::testing::Values(96, 144, 192),
                         [](const auto& info) { return std::to_string(info.param); });

// The child, run only by the parent (disabled otherwise).
TEST(DisplayChild, DISABLED_AtTheSystemDpi) {
  const char* wanted = std::getenv(kDpiVariable);
  ASSERT_NE(wanted, nullptr) << "started by DisplayAtDpi";
  const int dpi = std::atoi(wanted);
  // The program's manifest makes it aware of each monitor's DPI; this test
  // program has none, so its thread says so itself before its first window
  // (per monitor v2, else per monitor: the manifest's list, in its order).
  using SetContext = HANDLE(WINAPI*)(HANDLE);
  auto set = reinterpret_cast<SetContext>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetThreadDpiAwarenessContext")));
  ASSERT_NE(set, nullptr);
  ASSERT_TRUE(set(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4))) ||
              set(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-3))));
  ASSERT_EQ(win::SystemDpi(), dpi) << "the prefix's LogPixels was not taken";
  auto scaled = [dpi](int px) { return MulDiv(px, dpi, 96); };

  ui::Application& app = ui::Application::Get();
  app.Initialize();
  setupwork::Session session;
  session.caption = "智慧办公管理系统";
  session.productFolder = "ZKPV";
  session.size = "35.6 MB";
  session.version = "V3.2.1";
  session.uninstall = true;  // the removal's choice shown too
  session.installDir = "C:\\Program Files\\ZKPV\\";
  Main::TFrmMain background;
  app.SetMainForm(&background);
  background.Create();
  setCheck::Tsyscheck maintenance;
  maintenance.Create();
  SetFrm::TFrmSet installWizard;
  installWizard.Create();
  infofrm::TFrmInfo installQuit;
  installQuit.Create();
  Dirfrm::TFDir dirChooser;
  dirChooser.Create();
  infofrm2::Tfrminfo2 upgradeQuit;
  upgradeQuit.Create();
  modifyFrm::Tfrmmodify upgradeWizard;
  upgradeWizard.Create();
  background.Connect(session, std::nullopt, installWizard, maintenance);
  maintenance.Connect(session, upgradeWizard, upgradeQuit);
  installWizard.Connect(session, installQuit, dirChooser);
  dirChooser.Connect(session);
  installQuit.Connect(installWizard);
  upgradeQuit.Connect(maintenance);
  upgradeWizard.Connect(session, upgradeQuit);
  // Shown as the program shows them, so their texts are the real ones.
  for (ui::Form* f : std::initializer_list<ui::Form*>{&background, &maintenance, &installWizard, &installQuit,
                                                      &dirChooser, &upgradeQuit, &upgradeWizard})
    f->Show();

  // The fonts of the tables at 96 DPI: 12 pixels, the background's own two.
  const std::map<std::pair<std::wstring, int>, int> ownFont = {{{L"TFrmMain", Main::LbSysName}, 48},
                                                                {{L"TFrmMain", Main::LbVer}, 20}};
  std::vector<HWND> forms;
  for (const FormSize& f : kForms) {
    HWND form = FindWindowW(f.cls, nullptr);
    ASSERT_NE(form, nullptr) << testutil::Utf8(f.cls);
    forms.push_back(form);
    RECT client;
    GetClientRect(form, &client);
    EXPECT_NEAR(client.right, scaled(f.width), 2) << testutil::Utf8(f.cls);
    EXPECT_NEAR(client.bottom, scaled(f.height), 2) << testutil::Utf8(f.cls);
  }
  forms.push_back(FindWindowW(L"TFrmMain", nullptr));
  int checked = 0;
  for (HWND form : forms) {
    for (HWND c : Descendants(form)) {
      const std::wstring cls = ClassOf(c);
      const bool button = lstrcmpiW(cls.c_str(), L"Button") == 0;
      const bool textControl = cls == L"TLabel" || cls == L"TPanel" || button || lstrcmpiW(cls.c_str(), L"Edit") == 0 ||
                               lstrcmpiW(cls.c_str(), L"ComboBox") == 0 || lstrcmpiW(cls.c_str(), L"ListBox") == 0;
      if (!textControl) continue;
      SCOPED_TRACE(Name(form, c));
      const auto font = reinterpret_cast<HFONT>(SendMessageW(c, WM_GETFONT, 0, 0));
      ASSERT_NE(font, nullptr) << "no font reported";
      LOGFONTW lf{};
      ASSERT_TRUE(GetObjectW(font, sizeof(lf), &lf));
      auto own = ownFont.find({ClassOf(form), GetDlgCtrlID(c)});
      EXPECT_EQ(std::abs(lf.lfHeight), scaled(own == ownFont.end() ? 12 : own->second));
      ++checked;

      const std::wstring text = TextOf(c);
      const RECT r = RectInParent(c);
      const int w = r.right - r.left, h = r.bottom - r.top;
      RECT parent;
      GetClientRect(GetParent(c), &parent);
      if (text.empty()) continue;
      if (cls == L"TLabel") {
        // Wrapped at its width, a label's text stays inside it; and the
        // label inside the page it stands on.
        const SIZE need = Measure(font, text, w);
        EXPECT_LE(need.cx, w);
        EXPECT_LE(need.cy, h) << "a line is cut off at the bottom";
        if (form != forms.back()) {
          EXPECT_LE(r.right, parent.right) << "runs past its page";
        }
      } else if (button) {
        const LONG type = GetWindowLongW(c, GWL_STYLE) & BS_TYPEMASK;
        std::wstring shown = text;
        std::erase(shown, L'&');
        const SIZE need = Measure(font, shown, 0);
        // A radio button's circle and its gap come before the text.
        const int before = type == BS_AUTORADIOBUTTON ? scaled(13) + scaled(4) : scaled(4);
        EXPECT_LE(need.cx + before, w);
        EXPECT_LE(need.cy, h);
      } else if (cls == L"TPanel") {
        // A group box's title on its frame, with the gaps around it.
        const SIZE need = Measure(font, text, 0);
        EXPECT_LE(need.cx + scaled(12), w);
      }
    }
  }
  EXPECT_GT(checked, 40) << "the windows' controls were not found";
  // The side pictures keep their share of the wizards: 161 x 311 at 96 DPI.
  for (HWND form : {forms[0], forms[1], forms[2]}) {
    HWND side = nullptr;
    for (HWND c : Descendants(form))
      if (ClassOf(c) == L"TImage" && GetDlgCtrlID(c) == wizard::Image1) side = c;
    ASSERT_NE(side, nullptr);
    const RECT r = RectInParent(side);
    EXPECT_EQ(r.right - r.left, scaled(161));
    EXPECT_NEAR(r.bottom - r.top, scaled(311), 2);
  }

  // A path too long for its label: cut in the middle, its width kept, and
  // shown whole in the label's tooltip; a path that fits has no tip text.
  HWND wizard = FindWindowW(L"TFrmSet", nullptr);
  HWND dir = nullptr;
  for (HWND c : Descendants(wizard))
    if (GetDlgCtrlID(c) == SetFrm::LBDir) dir = c;
  ASSERT_NE(dir, nullptr);
  const RECT before = RectInParent(dir);
  const std::wstring longPath = L"D:\\软件\\一个很长很长的文件夹名称\\又一个很长的文件夹名称\\还有一层\\ZKPV\\";
  SetWindowTextW(dir, longPath.c_str());
  const RECT after = RectInParent(dir);
  EXPECT_EQ(after.right - after.left, before.right - before.left);
  EXPECT_EQ(TipTextOf(dir), std::optional<std::wstring>(longPath));
  SetWindowTextW(dir, L"C:\\ZKPV\\");
  EXPECT_EQ(TipTextOf(dir), std::optional<std::wstring>(L""));
}

}  // namespace
