// Unit modifyFrm, the upgrade worker: MyThread runs the upgrade pass on its
// own thread while the wizard Tfrmmodify shows its progress page, reporting
// to that page only through the thread's hand-off, and sets
// Main::SetupState.SetupFinished as its very last action when every step is
// done. It reads only the parameters it was started with.
#pragma once
#include "setupwork/SetupPass.h"

#include <string>

namespace modifyFrm {

// What ShowCurrentFile puts into LbFileName; the wizard empties it when it is
// shown, the worker writes it, and the hand-off reads it while the worker waits.
extern std::string CurrentFileText;

class MyThread : public setupwork::SetupWorker {
 public:
  MyThread(setupwork::SetupParams params, setupwork::ProgressPage& page);
};

}  // namespace modifyFrm
