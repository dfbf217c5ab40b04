/*
 * Ties the shared setup worker to this wizard's file text and Main's finished flag.
 */
#include "upgrade/modifyThread.h"
#include "app/Main.h"

namespace modifyFrm {

std::string CurrentFileText;

MyThread::MyThread(setupwork::SetupParams params, setupwork::ProgressPage& page)
    : SetupWorker(std::move(params), page, CurrentFileText, Main::SetupState.SetupFinished) {}

}  // namespace modifyFrm
