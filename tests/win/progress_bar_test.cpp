// A form's progress bars: what the control shows after a burst of calls, and
// what the burst costs the control. A worker's hand-off replays a step per
// small file; each message to the control repaints it, so a burst must reach
// it as one change, and still end where the calls one by one would.
#include "ui/form.h"
#include "worker_support.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int kBar = 100;

class BarForm : public ui::Form {
 public:
  BarForm() {
    static const ui::ControlSpec controls[] = {
        {.id = kBar, .kind = ui::Kind::ProgressBar, .left = 10, .top = 10, .width = 200, .height = 13}};
    Create({.className = "ProgressBarTestForm", .caption = "bars", .style = WS_POPUP, .width = 240, .height = 40},
           controls);
  }
  HWND Bar() const { return Item(kBar); }
};

struct Call {
  bool range;  // SetProgressRange, else SetProgressPosition
  int64_t value;
};

void Apply(ui::Form& form, const std::vector<Call>& calls) {
  for (const Call& c : calls) c.range ? form.SetProgressRange(kBar, c.value) : form.SetProgressPosition(kBar, c.value);
}

std::pair<int, int> Shown(HWND bar) {
  return {static_cast<int>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0)),
          static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0))};
}

// Counts what reaches the control.
struct Counts {
  int ranges = 0, positions = 0;
};
LRESULT CALLBACK Counting(HWND h, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
  auto* counts = reinterpret_cast<Counts*>(data);
  if (msg == PBM_SETRANGE32) ++counts->ranges;
  if (msg == PBM_SETPOS) ++counts->positions;
  return DefSubclassProc(h, msg, wp, lp);
}

TEST(FormProgressBar, ABurstEndsWhereTheControlWouldHaveEnded) {
  struct Case {
    const char* name;
    std::vector<Call> calls;
    int max, pos;
  };
  const Case cases[] = {
      {"positions, the last one stays", {{true, 100}, {false, 30}, {false, 70}, {false, 20}}, 100, 20},
      {"a smaller range pulls the position in", {{true, 100}, {false, 50}, {true, 10}}, 10, 10},
      {"a position past the range stays at its end", {{true, 10}, {false, 50}, {true, 100}}, 100, 10},
      {"no position below zero", {{true, 100}, {false, 40}, {false, -5}}, 100, 0},
      {"a range past int counts scaled down", {{true, 5'000'000'000}, {false, 4'000'000'000}}, 1'250'000'000,
       1'000'000'000},
      {"a range after a scaled one counts anew", {{true, 5'000'000'000}, {true, 300}, {false, 200}}, 300, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BarForm form;
    Apply(form, c.calls);
    workertest::ServeMessages(50);
    EXPECT_EQ(Shown(form.Bar()), std::make_pair(c.max, c.pos));
    // Where every value fits an int, the plain control given the calls one
    // by one ends at the same place.
    bool fits = true;
    for (const Call& call : c.calls) fits = fits && call.value <= INT32_MAX;
    if (!fits) continue;
    HWND plain = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_POPUP, 0, 0, 100, 13, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(plain, nullptr);
    for (const Call& call : c.calls)
      SendMessageW(plain, call.range ? PBM_SETRANGE32 : PBM_SETPOS, call.range ? 0 : static_cast<WPARAM>(call.value),
                   call.range ? static_cast<LPARAM>(call.value) : 0);
    EXPECT_EQ(Shown(plain), Shown(form.Bar()));
    DestroyWindow(plain);
  }
}

TEST(FormProgressBar, AThousandStepsReachTheControlAsOneChange) {
  BarForm form;
  Counts counts;
  ASSERT_TRUE(SetWindowSubclass(form.Bar(), Counting, 1, reinterpret_cast<DWORD_PTR>(&counts)));
  for (int i = 1; i <= 1000; ++i) {
    form.SetProgressRange(kBar, 100'000);
    form.SetProgressPosition(kBar, i * 100);
  }
  workertest::ServeMessages(50);
  EXPECT_EQ(Shown(form.Bar()), std::make_pair(100'000, 100'000));
  EXPECT_EQ(counts.ranges, 1);
  EXPECT_EQ(counts.positions, 1);
  // The next burst is a change of its own.
  form.SetProgressPosition(kBar, 500);
  workertest::ServeMessages(50);
  EXPECT_EQ(Shown(form.Bar()).second, 500);
  EXPECT_EQ(counts.positions, 2);
  RemoveWindowSubclass(form.Bar(), Counting, 1);
}

}  // namespace
