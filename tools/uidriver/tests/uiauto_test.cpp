// The uiauto library against the test window, shown once by a thread of this
// process and once by a process of its own (the setup program's case: every
// read and every click crosses a process boundary).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "window_fixture.h"

namespace {

using namespace uiauto_test;
using uiauto::Match;

class UiautoTest : public WindowTest {};

TEST_P(UiautoTest, FindsTopWindowsByCaptionClassProcessAndVisibility) {
  // The window belongs to the target process or, in thread mode, to this one. Process mode can use
  // this process's own ID as the wrong one; thread mode needs a different number.
  const DWORD otherPid = GetParam() == Mode::Process ? GetCurrentProcessId() : 4;
  struct Case {
    const char* name;
    uiauto::WindowQuery query;
    bool findsMain;  // else finds nothing
  };
  // An empty caption or class leaves that condition out, and process ID 0 accepts any process, as
  // the cases below show. visibleOnly keeps its default, on which the hidden window's case relies
  // to find nothing.
  auto q = [](std::optional<std::string> caption, Match cm, std::optional<std::string> cls, Match km, DWORD pid) {
    uiauto::WindowQuery w;
    w.caption = std::move(caption);
    w.captionMatch = cm;
    w.className = std::move(cls);
    w.classMatch = km;
    w.processId = pid;
    return w;
  };
  const std::string caption = testwin::Caption();
  const std::string part = testwin::Text(u8"测试窗口");
  const DWORD pid = target_.pid();
  const Case cases[] = {
      {"exact caption", q(caption, Match::Exact, {}, Match::Exact, 0), true},
      {"part of the caption", q(part, Match::Substring, {}, Match::Exact, 0), true},
      {"part of the caption, exact wanted", q(part, Match::Exact, {}, Match::Exact, 0), false},
      {"class only (the hidden one is skipped)", q({}, Match::Exact, testwin::kWindowClass, Match::Exact, 0), true},
      {"part of the class", q({}, Match::Exact, "TestWin", Match::Substring, 0), true},
      {"caption with another class", q(caption, Match::Exact, "Static", Match::Exact, 0), false},
      {"caption in its process", q(caption, Match::Exact, {}, Match::Exact, pid), true},
      {"caption in another process", q(caption, Match::Exact, {}, Match::Exact, otherPid), false},
      {"hidden window", q(testwin::HiddenCaption(), Match::Exact, {}, Match::Exact, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(uiauto::FindTopWindow(c.query), c.findsMain ? top_ : nullptr);
  }

  // The owned hidden window is still a top-level window of the same class, so with visibility
  // ignored the query finds both. The process ID keeps windows of other processes out of the
  // count.
  uiauto::WindowQuery all = q({}, Match::Exact, testwin::kWindowClass, Match::Exact, pid);
  all.visibleOnly = false;
  EXPECT_EQ(uiauto::FindTopWindows(all).size(), 2u);
  all.caption = testwin::HiddenCaption();
  HWND hidden = uiauto::FindTopWindow(all);
  ASSERT_NE(hidden, nullptr);
  EXPECT_NE(hidden, top_);
  EXPECT_TRUE(uiauto::WaitWindowGone(hidden, 0)) << "a hidden window counts as gone";

  // These waits must run out: no window has this caption, and the main window is still there,
  // asked for first by handle and then by query.
  EXPECT_FALSE(uiauto::WaitForWindow(q(testwin::Text(u8"不存在"), Match::Exact, {}, Match::Exact, 0), 300));
  EXPECT_FALSE(uiauto::WaitWindowGone(top_, 300));
  EXPECT_FALSE(uiauto::WaitWindowGone(CaptionQuery(), 300));
}

TEST_P(UiautoTest, ListsNestedControlsWithTextsStatesAndPlaces) {
  std::map<int, uiauto::Control> byId;
  std::vector<int> order;
  for (const auto& c : uiauto::ListControls(top_)) {
    byId[c.id] = c;
    order.push_back(c.id);
  }
  for (int id : {101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113}) EXPECT_EQ(byId.count(id), 1u) << id;

  // The ANSI window's GBK text ("标签" is B1EA C7A9) arrives as UTF-8.
  EXPECT_EQ(byId[testwin::kLabel].text, testwin::LabelText());
  // The raw bytes, three for each of the two characters, check the encoding without going through
  // the helper that made the expected text.
  EXPECT_EQ(byId[testwin::kLabel].text.substr(0, 6), "\xE6\xA0\x87\xE7\xAD\xBE");
  EXPECT_EQ(byId[testwin::kCount].text, testwin::Text(u8"计数(&C)"));
  EXPECT_EQ(byId[testwin::kFlat].text, testwin::Text(u8"平面"));

  struct Expect {
    int id;
    const char* cls;
    // Left, top, right and bottom in the main window's client area, while Create gives width and
    // height: the count button at 10,60 with 100x25 ends at 110,85. The nested button's corner is
    // 10+20=30 and 175+15=190.
    RECT rect;
    bool enabled, visible;
  };
  const Expect expected[] = {
      {testwin::kCount, "Button", {10, 60, 110, 85}, true, true},
      {testwin::kLabel, "Static", {10, 10, 310, 30}, true, true},
      {testwin::kProgress, "msctls_progress32", {10, 95, 310, 115}, true, true},
      {testwin::kPanel, testwin::kPanelClass, {10, 175, 310, 235}, true, true},
      // nested: its place in the panel plus the panel's place
      {testwin::kNested, "Button", {30, 190, 110, 215}, true, true},
      {testwin::kFlat, testwin::kFlatClass, {10, 245, 110, 270}, true, true},
      {testwin::kDisabled, "Button", {230, 60, 330, 85}, false, true},
      {testwin::kHidden, "Button", {120, 245, 220, 270}, true, false},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.id);
    const uiauto::Control& c = byId[e.id];
    EXPECT_EQ(c.className, e.cls);
    EXPECT_EQ(c.rect.left, e.rect.left);
    EXPECT_EQ(c.rect.top, e.rect.top);
    EXPECT_EQ(c.rect.right, e.rect.right);
    EXPECT_EQ(c.rect.bottom, e.rect.bottom);
    EXPECT_EQ(c.enabled, e.enabled);
    EXPECT_EQ(c.visible, e.visible);
  }
  EXPECT_EQ(byId[testwin::kNested].parent, byId[testwin::kPanel].hwnd);
  EXPECT_EQ(byId[testwin::kCount].parent, top_);
  auto pos = [&](int id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
  EXPECT_EQ(pos(testwin::kNested), pos(testwin::kPanel) + 1) << "depth first";

  EXPECT_EQ(Child(testwin::kNested), byId[testwin::kNested].hwnd);
  EXPECT_EQ(Child(4242), nullptr);

  struct ByText {
    const char* cls;
    std::string text;
    Match match;
    int id;  // 0: none
  };
  const ByText byText[] = {
      {"Button", testwin::Text(u8"计数(&C)"), Match::Exact, testwin::kCount},
      {"Button", testwin::Text(u8"计数(C)"), Match::Label, testwin::kCount},
      {"Button", testwin::Text(u8"计数(C)"), Match::Exact, 0},
      {"button", testwin::Text(u8"提问"), Match::Substring, testwin::kAsk},
      {"", testwin::LabelText(), Match::Exact, testwin::kLabel},
      {"Button", testwin::LabelText(), Match::Exact, 0},
      {"", testwin::Text(u8"内部"), Match::Exact, testwin::kNested},
  };
  // Class names match without regard to case, and an empty class takes any. Label ignores the
  // mnemonic's &, so "计数(C)" finds "计数(&C)" while Exact does not. The last case sits inside the
  // panel, so the search must reach nested controls too.
  for (const ByText& b : byText) {
    SCOPED_TRACE(b.id);
    EXPECT_EQ(uiauto::FindChildByText(top_, b.cls, b.text, b.match), b.id ? byId[b.id].hwnd : nullptr);
  }

  EXPECT_EQ(uiauto::GetProgress(Child(testwin::kProgress)), (uiauto::Progress{0, 200, 50}));
  EXPECT_EQ(uiauto::GetCheck(Child(testwin::kRadioA)), BST_CHECKED);
  EXPECT_EQ(uiauto::GetCheck(Child(testwin::kRadioB)), BST_UNCHECKED);
  EXPECT_EQ(uiauto::GetCheck(Child(testwin::kOption)), BST_UNCHECKED);
  EXPECT_EQ(uiauto::GetText(top_), testwin::Caption());
}

// The expected log grows by one entry for each accepted click, so the order of the clicks counts
// as well.
TEST_P(UiautoTest, ClicksWhatAUserCouldClickAndNothingElse) {
  ASSERT_TRUE(uiauto::Click(Child(testwin::kCount)));
  ASSERT_TRUE(WaitLog("count")) << LogText();
  // One count click adds 10 to the starting 50.
  EXPECT_EQ(uiauto::GetProgress(Child(testwin::kProgress)), (uiauto::Progress{0, 200, 60}));

  ASSERT_TRUE(uiauto::Click(Child(testwin::kNested)));
  ASSERT_TRUE(WaitLog("count,nested")) << LogText();
  // Our own class knows no BM_CLICK: Auto falls back to mouse messages.
  ASSERT_TRUE(uiauto::Click(Child(testwin::kFlat)));
  ASSERT_TRUE(WaitLog("count,nested,flat")) << LogText();
  // A standard button turns a mouse press and release into BN_CLICKED too, so this route must give
  // the same log entry.
  ASSERT_TRUE(uiauto::Click(Child(testwin::kCount), uiauto::ClickBy::Mouse));
  ASSERT_TRUE(WaitLog("count,nested,flat,count")) << LogText();

  EXPECT_FALSE(uiauto::Click(Child(testwin::kDisabled)));
  EXPECT_FALSE(uiauto::Click(Child(testwin::kHidden)));
  EXPECT_FALSE(uiauto::Click(nullptr));
  // Messages are handled in order: had a refused click been posted, it
  // would be in the log before this one.
  ASSERT_TRUE(uiauto::Click(Child(testwin::kCount)));
  EXPECT_TRUE(WaitLog("count,nested,flat,count,count")) << LogText();
}

TEST_P(UiautoTest, SetCheckClicksUntilTheStateIsReached) {
  HWND option = Child(testwin::kOption);
  EXPECT_TRUE(uiauto::SetCheck(option, true));
  EXPECT_EQ(uiauto::GetCheck(option), BST_CHECKED);
  // A second click would turn the auto check box off again and add an entry to the log checked at
  // the end.
  EXPECT_TRUE(uiauto::SetCheck(option, true)) << "already there: no click";
  EXPECT_TRUE(uiauto::SetCheck(option, false));
  EXPECT_TRUE(uiauto::SetCheck(Child(testwin::kRadioB), true));
  // Checking B clears A because both belong to one group of auto radio buttons. A reports no click
  // for that, so the log has no "radioA".
  EXPECT_EQ(uiauto::GetCheck(Child(testwin::kRadioA)), BST_UNCHECKED);
  EXPECT_FALSE(uiauto::SetCheck(Child(testwin::kDisabled), true));
  // The parent heard of every change, as it would of a user's clicks.
  EXPECT_TRUE(WaitLog("option1,option0,radioB")) << LogText();
}

TEST_P(UiautoTest, ClickReturnsWhileItsMessageBoxIsOpenAndTheBoxIsAnswered) {
  // The first round answers No by ID and the second Yes by label, so the log ends as
  // "ask,answer7,ask,answer6".
  const struct {
    bool byLabel;
    int result;
  } cases[] = {{false, IDNO}, {true, IDYES}};
  std::string log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.byLabel ? "by label" : "by id");
    // A detached clicker: if Click ever waited for the handler, this
    // test would see it time out instead of hanging with it.
    auto clicked = std::make_shared<std::promise<bool>>();
    // The promise is shared with the thread because a late Click may still set it after this test
    // has given up and returned.
    auto done = clicked->get_future();
    std::thread([clicked, ask = Child(testwin::kAsk)] { clicked->set_value(uiauto::Click(ask)); }).detach();
    ASSERT_EQ(done.wait_for(std::chrono::milliseconds(kWait)), std::future_status::ready);
    ASSERT_TRUE(done.get());

    auto box = uiauto::WaitForMessageBox(target_.pid(), testwin::QuestionCaption(), kWait);
    ASSERT_TRUE(box.has_value());
    // OnCommand logs "ask" before it opens the box, so the entry must be there while the box
    // waits.
    log += log.empty() ? "ask" : ",ask";
    EXPECT_TRUE(WaitLog(log)) << "the handler is still inside MessageBox: " << LogText();

    auto info = uiauto::ReadMessageBox(*box);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->caption, testwin::QuestionCaption());
    EXPECT_EQ(info->text, testwin::QuestionText());
    std::set<int> ids;
    std::string yesLabel;
    for (const auto& b : info->buttons) {
      ids.insert(b.id);
      EXPECT_FALSE(b.text.empty());
      // The label comes from the system and depends on its language, so it is read from the box
      // and reused for the press by label.
      if (b.id == IDYES) yesLabel = b.text;
    }
    EXPECT_EQ(ids, (std::set<int>{IDYES, IDNO}));
    // The box disables its owner: nothing there is clickable now.
    EXPECT_FALSE(uiauto::IsUsable(Child(testwin::kCount)));
    EXPECT_FALSE(uiauto::Click(Child(testwin::kCount)));

    if (c.byLabel) EXPECT_TRUE(uiauto::PressDialogButton(*box, yesLabel));
    else EXPECT_TRUE(uiauto::PressDialogButton(*box, IDNO));
    // The answer is logged after MessageBoxA returns, so the wait for the box comes before the
    // wait for the log.
    EXPECT_TRUE(uiauto::WaitWindowGone(*box, kWait));
    log += ",answer" + std::to_string(c.result);
    EXPECT_TRUE(WaitLog(log)) << LogText();
    EXPECT_TRUE(uiauto::IsUsable(Child(testwin::kCount)));
  }
  // Both questions are answered by now: the main window has no control with this ID, and no
  // message box is left to find.
  EXPECT_FALSE(uiauto::PressDialogButton(top_, IDRETRY)) << "no such button";
  EXPECT_FALSE(uiauto::FindMessageBox(target_.pid()));
}

TEST_P(UiautoTest, CloseBoxAndWmCloseEndTheWindow) {
  // The window tells how it was closed through its exit code.
  EXPECT_FALSE(target_.WaitExit(200)) << "still running before the close";
  ASSERT_TRUE(uiauto::PostSysClose(top_));
  EXPECT_TRUE(uiauto::WaitWindowGone(top_, kWait));
  EXPECT_TRUE(uiauto::WaitWindowGone(CaptionQuery(), kWait));
  // SC_CLOSE set the flag in the State and no question was asked: 0 + 100 = 100.
  EXPECT_EQ(target_.WaitExit(kWait), 100u);

  // Started only after the first window is gone, because CaptionQuery goes by the caption, which
  // both share.
  Target second(GetParam());
  ASSERT_TRUE(second.Start());
  auto top = uiauto::WaitForWindow(CaptionQuery(), kWait);
  ASSERT_TRUE(top.has_value());
  ASSERT_TRUE(uiauto::PostClose(*top));
  EXPECT_TRUE(uiauto::WaitWindowGone(*top, kWait));
  // A bare WM_CLOSE leaves the flag unset, so the code is the last answer alone, here 0.
  EXPECT_EQ(second.WaitExit(kWait), 0u);
}

INSTANTIATE_TEST_SUITE_P(Window, UiautoTest, ::testing::Values(Mode::Thread, Mode::Process), ModeName);

TEST(UiautoProcess, WaitsForExitAndReportsTheCode) {
  // cmd's "exit /b N" sets the code; a running one must time out first.
  auto quick = uiauto::StartProcess("cmd.exe /c exit 42");
  ASSERT_TRUE(quick.has_value());
  EXPECT_EQ(quick->WaitForExit(kWait), 42u);

  auto slow = uiauto::StartProcess(Quoted(ExeDir() + "\\uiauto_testapp.exe"));
  ASSERT_TRUE(slow.has_value());
  // The window shows that the program is up, so the 200 ms wait below times out on a running
  // process and not on one still starting.
  ASSERT_TRUE(uiauto::WaitForWindow(CaptionQuery(), kWait));
  EXPECT_FALSE(uiauto::WaitForProcessIdExit(slow->id(), 200));
  EXPECT_TRUE(slow->Terminate(5));
  // The wait by ID may come back empty, and value_or(5) lets that pass; if it does return a code,
  // it must be the 5 given to Terminate. The Process object below must give the code in any case.
  EXPECT_EQ(uiauto::WaitForProcessIdExit(slow->id(), kWait).value_or(5), 5u);
  EXPECT_EQ(slow->WaitForExit(kWait), 5u);

  // A program that can't be started gives an empty result, not a process with an error code.
  EXPECT_FALSE(uiauto::StartProcess(Quoted(ExeDir() + "\\no-such-program.exe")));
}

TEST(UiautoText, MnemonicsAndConversions) {
  const struct {
    std::string text, wanted;
    Match match;
    bool matches;
  } cases[] = {
      {"&Next", "Next", Match::Label, true},
      {"&Next", "Next", Match::Exact, false},
      {"Save && Exit", "Save & Exit", Match::Label, true},
      {testwin::Text(u8"下一步(&N) >"), testwin::Text(u8"下一步(N) >"), Match::Label, true},
      {testwin::Text(u8"退出(&X)"), testwin::Text(u8"退出"), Match::Label, false},
      {testwin::Text(u8"退出(&X)"), testwin::Text(u8"退出"), Match::Substring, true},
      {"abc", "", Match::Substring, true},
      {"", "", Match::Exact, true},
  };
  // Label drops a single &, reads && as one &, and then compares the whole text: "退出(&X)" becomes
  // "退出(X)", which isn't "退出", though Substring finds it. An empty wanted text is part of any
  // text.
  for (const auto& c : cases) EXPECT_EQ(uiauto::TextMatches(c.text, c.wanted, c.match), c.matches) << c.text;

  // Gbk has code page 936 built in, whereas Utf8ToAnsi goes by the ANSI code page in force; the
  // comparison below needs the two to agree.
  const std::string gbk = testwin::Gbk(testwin::LabelText());
  const std::string utf8 = reinterpret_cast<const char*>(u8"标签:你好世界");
  EXPECT_EQ(uiauto::Utf8(L"标签:你好世界"), utf8);
  EXPECT_EQ(uiauto::Wide(utf8), L"标签:你好世界");
  EXPECT_EQ(uiauto::Utf8ToAnsi(utf8), gbk);  // the ANSI code page of the prefix: 936
  EXPECT_EQ(uiauto::Utf8(L""), "");
}

}  // namespace
