// Linked into a copy of Setup.exe for the end-to-end tests that hold a file
// through a whole run: no wait for it can end, so each of the many waits
// on the held file gives up after a fraction of a second instead of five.
// Everything else is the shipped program.
#include "win/retry.h"

namespace {
[[maybe_unused]] const bool shortened = (win::SetBusyRetryMsForTests(300), true);
}  // namespace
