/*
 * Hands the base worker this unit's current-file text and the setup state's SetupFinished.
 */
#include "install/SetThread.h"
#include "app/Main.h"

namespace SetFrm {

std::string CurrentFileText;

MyThread::MyThread(setupwork::SetupParams params, setupwork::ProgressPage& page)
    : SetupWorker(std::move(params), page, CurrentFileText, Main::SetupState.SetupFinished) {}

}  // namespace SetFrm
