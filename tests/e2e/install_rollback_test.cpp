// An install that is killed part-way leaves nothing once the program starts
// again: the real Setup.exe killed on its progress page, started again, and
// the machine compared from outside with its state before the run. The log
// of the killed run shows where it stopped; the next start's log says what
// it undid. (Quitting the install: install_test.cpp.)
#include "e2e_util.h"
#include "install/SetFrm.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

namespace sf = SetFrm;

const std::string kInstallDir = "C:\\Program Files\\TestProd";

struct KillPoint {
  const char* name;
  const char* file;  // killed once the file label names it
  bool hold;         // then open the quit question, which holds the worker, and kill it there
};
void PrintTo(const KillPoint& k, std::ostream* os) { *os << k.name; }

class KilledInstall : public e2e::SetupTest, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(KilledInstall, TheNextStartUndoesIt) {
  const KillPoint& k = GetParam();
  const testutil::TreeState before = e2e::MachineState(kInstallDir);
  testutil::TempDir logDir;
  const std::string killedLog = logDir / "killed.log", nextLog = logDir / "next.log";
  e2e::MakeProduct(folder_, 600);
  process_ = folder_.Start("/install /LOG=\"" + killedLog + "\"");
  HWND wiz = WaitForm("TFrmSet", e2e::kStartMs);
  for (int i = 0; i < 3; ++i) Press(wiz, sf::SpeedButton2);
  HWND file = Ctl(wiz, sf::LbFileName);
  ASSERT_TRUE(testutil::WaitUntil([&] { return uiauto::GetText(file).find(k.file) != std::string::npos; }, 120000));
  if (k.hold) HoldWorkerWithTheQuestion(wiz, "TFrmInfo", sf::P5);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(process_.Terminate(9));
  ASSERT_TRUE(process_.WaitForExit(e2e::kWaitMs).has_value());
  EXPECT_NE(e2e::MachineState(kInstallDir), before) << "killed before it changed anything";

  // Lines are written as they happen: the log ends where the run stopped.
  const std::vector<std::string> killed = e2e::LogLines(killedLog);
  ASSERT_FALSE(killed.empty());
  // (a file written, or the record of one)
  EXPECT_NE(killed.back().find(kInstallDir + "\\extra"), std::string::npos) << killed.back();
  EXPECT_EQ(e2e::Count(killed, "exit code"), 0u);
  EXPECT_EQ(e2e::Count(killed, "rollback:"), 0u);

  process_ = folder_.Start("/install /LOG=\"" + nextLog + "\"");
  auto box = e2e::WaitMessageBox(process_, e2e::kStartMs);
  EXPECT_EQ(box.text, "上次安装没有完成，已撤销所做的更改。");
  EXPECT_EQ(e2e::MachineState(kInstallDir), before) << "undone before anything else";
  ASSERT_TRUE(uiauto::PressDialogButton(box.hwnd, IDOK));
  EXPECT_NO_THROW(WaitForm("TFrmSet")) << "the install wizard follows";
  process_.Terminate(0);
  process_.WaitForExit(e2e::kWaitMs);
  const std::vector<std::string> next = e2e::LogLines(nextLog);
  EXPECT_EQ(e2e::Count(next, "recovery: 上次安装没有完成，已撤销所做的更改。"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Points, KilledInstall,
                         ::testing::Values(KillPoint{"WritingTheFirstPackage", "extra5", false},
                                           KillPoint{"HeldByTheQuitQuestion", "extra3", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
