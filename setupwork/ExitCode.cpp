/*
 * Rethrows a captured exception inside a try, so that the catch clauses can sort it by type into
 * an exit code or a log line. A null pointer means no error: Ok, and nothing logged.
 */
#include "setupwork/ExitCode.h"
#include "pack/error.h"
#include "setupwork/RunFailure.h"
#include "setupwork/RunLog.h"
#include "setupwork/SetupFolderFault.h"


namespace setupwork {

ExitCode ExitCodeOf(const std::exception_ptr& error) {
  if (!error) return ExitCode::Ok;
  try {
    std::rethrow_exception(error);
  } catch (const RollbackIncomplete&) {
    return ExitCode::RollbackIncomplete;
  } catch (const SetupFolderFault&) {
    return ExitCode::SetupFolderDamaged;
  } catch (const pack::FormatError& e) {
    // What cannot be written is the target's fault; every other kind is
    // the package's (or reading it).
    return e.kind() == pack::ErrorKind::CannotWrite ? ExitCode::RolledBack : ExitCode::SetupFolderDamaged;
  } catch (...) {
    // A win::Error from a failed RegSvr32, for one, ends here as 4.
    return ExitCode::RolledBack;
  }
}

void LogRunFailure(const std::exception_ptr& error, const std::string& where) {
  if (!LogOn() || !error) return;
  try {
    std::rethrow_exception(error);
  } catch (const win::Error& e) {
    // This clause stands before the general one because it also passes on the error's system code.
    LogError(e.what(), where, e.code());
  } catch (const std::exception& e) {
    Log(std::string("error: ") + e.what() + " [" + where + "]");
  } catch (...) {
    Log("error: unknown [" + where + "]");
  }
}

}  // namespace setupwork
