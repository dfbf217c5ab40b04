// The program's exit codes, for administrators' scripts: stable, one value
// per outcome, never reused for another meaning. The unattended run and the
// wizards end with the same codes.
#pragma once
#include <atomic>
#include <exception>
#include <optional>
#include <string>

namespace setupwork {

enum class ExitCode : int {
  Ok = 0,                  // the run did all of its work
  BadCommandLine = 1,      // an unknown switch, or a /D= directory that cannot be used
  NotInstalled = 2,        // an upgrade, but ProductKey is missing
  SetupFolderDamaged = 3,  // the configuration, a package or a loose file is missing or damaged
  RolledBack = 4,          // the run failed; what it had changed was undone
  AlreadyRunning = 5,      // another copy of the setup program runs
  UserQuit = 6,            // the user left the wizard
  RollbackIncomplete = 7,  // the run failed and could not undo all of its changes
  NewerInstalled = 8,      // a newer version is installed
};

// The code of an error that ended a setup pass: a fault of the setup folder
// (SetupFolderFault, or a package that pack/ refuses or cannot read) is 3;
// RollbackIncomplete is 7; any other error is 4.
ExitCode ExitCodeOf(const std::exception_ptr& error);

// The log's line for an error that ended a run: what failed, where it
// stopped (a path or key), and the system's code and text when there is one.
void LogRunFailure(const std::exception_ptr& error, const std::string& where);

// How a worker's run ended: set on the worker's thread, read on any;
// nothing until it is set.
class RunOutcome {
 public:
  void Set(ExitCode code) { code_.store(static_cast<int>(code)); }
  std::optional<ExitCode> Get() const {
    const int v = code_.load();
    if (v < 0) return std::nullopt;
    return static_cast<ExitCode>(v);
  }

 private:
  std::atomic<int> code_{-1};
};

}  // namespace setupwork
