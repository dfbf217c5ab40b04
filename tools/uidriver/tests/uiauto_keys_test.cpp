// Keys go to the focused control, and under Wine the focus follows the X
// display's input focus: these tests run on an X display of their own (see
// CMakeLists.txt), so that no other program under test takes it away.
#include <windows.h>

#include <gtest/gtest.h>

#include "window_fixture.h"

namespace {

using namespace uiauto_test;

class UiautoKeys : public WindowTest {};

TEST_P(UiautoKeys, SpaceClicksTheButtonAClickFocused) {
  ASSERT_TRUE(uiauto::Click(Child(testwin::kCount)));
  ASSERT_TRUE(WaitLog("count")) << LogText();
  EXPECT_EQ(uiauto::GetFocused(top_), Child(testwin::kCount)) << "a click focuses the button, as a real one does";
  EXPECT_TRUE(uiauto::SendKey(top_, VK_SPACE));
  EXPECT_TRUE(WaitLog("count,count")) << LogText();
}

TEST_P(UiautoKeys, EnterAnswersTheMessageBoxWithItsDefaultButton) {
  ASSERT_TRUE(uiauto::Click(Child(testwin::kAsk)));
  auto box = uiauto::WaitForMessageBox(target_.pid(), testwin::QuestionCaption(), kWait);
  ASSERT_TRUE(box.has_value());
  // The box takes the focus once it is active, on its default button.
  EXPECT_EQ(uiauto::WaitForFocus(*box, kWait), uiauto::FindChildById(*box, IDYES));
  EXPECT_TRUE(uiauto::SendKey(*box, VK_RETURN));
  EXPECT_TRUE(uiauto::WaitWindowGone(*box, kWait));
  EXPECT_TRUE(WaitLog("ask,answer6")) << LogText();
}

TEST_P(UiautoKeys, ActivationGivesBackTheFocusAndHiddenWindowsTakeNone) {
  // A second window of our own takes the activation, as another program's
  // would; activating the test window again gives it the focus back.
  HWND other = CreateWindowExA(0, "STATIC", "other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 500, 40, 200, 100, nullptr,
                               nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  SetForegroundWindow(other);
  MSG msg;
  EXPECT_TRUE(uiauto::WaitUntil(
      [&] {
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        return uiauto::GetFocused(top_) == nullptr;
      },
      kWait))
      << "the test window kept its focus";
  auto focus = uiauto::Activate(top_, kWait);
  ASSERT_TRUE(focus.has_value());
  EXPECT_TRUE(*focus == top_ || IsChild(top_, *focus));
  DestroyWindow(other);

  uiauto::WindowQuery hidden;
  hidden.caption = testwin::HiddenCaption();
  hidden.visibleOnly = false;
  HWND h = uiauto::FindTopWindow(hidden);
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(uiauto::Activate(h, 300));
  EXPECT_FALSE(uiauto::SendKey(h, VK_RETURN)) << "never focused: no key for it";
}

INSTANTIATE_TEST_SUITE_P(Window, UiautoKeys, ::testing::Values(Mode::Thread, Mode::Process), ModeName);

}  // namespace
