// uidriver's exit codes. Scripts test them, so a value is never reused for
// another meaning; add new ones at the end.
#pragma once

namespace uidriver {

enum class ExitCode : int {
  kOk = 0,
  kUsage = 1,            // unknown command or option, missing value
  kWindowNotFound = 2,   // no matching window within the timeout
  kControlNotFound = 3,  // the window has no matching control
  kTimeout = 4,          // a wait ended before its condition held
  kActionFailed = 5,     // a control not usable, a message not posted
  kProcessNotFound = 6,  // wait-exit: no such process
};

}  // namespace uidriver
