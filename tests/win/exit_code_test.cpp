// setupwork/ExitCode: the exit code of a failed run.
#include "setupwork/ExitCode.h"
#include "pack/error.h"
#include "setupwork/RunFailure.h"
#include "setupwork/SetupFolderFault.h"
#include "win/error.h"

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>

namespace {

TEST(ExitCodes, EachFailureHasItsCode) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    int code;  // as the README's table numbers it: a script tests these numbers
  };
  const Case cases[] = {
      {"none", nullptr, 0},
      {"rollback incomplete", std::make_exception_ptr(setupwork::RollbackIncomplete("C:\\x")), 7},
      // A setup-folder fault is also a win::Error: it must not read as the target's.
      {"loose file unreadable", std::make_exception_ptr(setupwork::SetupFolderFault("x", ERROR_FILE_NOT_FOUND)), 3},
      {"not a package", std::make_exception_ptr(pack::FormatError(pack::ErrorKind::NotPackage, "x")), 3},
      {"package corrupt", std::make_exception_ptr(pack::FormatError(pack::ErrorKind::Corrupt, "x")), 3},
      {"package unreadable", std::make_exception_ptr(pack::FormatError(pack::ErrorKind::CannotRead, "x")), 3},
      {"entry cannot be written", std::make_exception_ptr(pack::FormatError(pack::ErrorKind::CannotWrite, "x")), 4},
      {"target refuses", std::make_exception_ptr(win::Error("x", ERROR_ACCESS_DENIED)), 4},
      {"anything else", std::make_exception_ptr(std::runtime_error("x")), 4},
  };
  for (const Case& c : cases) EXPECT_EQ(static_cast<int>(setupwork::ExitCodeOf(c.error)), c.code) << c.name;
}

}  // namespace
