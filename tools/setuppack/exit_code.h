// setuppack's exit codes. Scripts test them, so a value keeps its meaning
// for good: retire a value rather than reuse it, add new ones at the end.
#pragma once

namespace setuppack {

enum class ExitCode : int {
  kOk = 0,
  // 1 is left to crashes and the runtime.
  kUsage = 2,           // unknown command or option, missing or extra argument
  kNotPackage = 3,      // the file's header is not a package header
  kTruncated = 4,       // a package or configuration is cut short
  kCorrupt = 5,         // a length or compressed data is invalid
  kBadName = 6,         // an entry or file name cannot be stored or written
  kCannotRead = 7,      // an input cannot be opened or read
  kCannotWrite = 8,     // an output cannot be created, written or moved in place
  kBadDescription = 9,  // a product description is incomplete or inconsistent
  kSignFailed = 10,     // the Setup.exe could not be signed (folder --sign)
  kInternal = 70,       // a fault of the tool itself
};

}  // namespace setuppack
