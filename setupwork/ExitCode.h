// The program's exit codes, for administrators' scripts: stable, one value
// per outcome, never reused for another meaning. The unattended run and the
// wizards end with the same codes.
#pragma once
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
};

// The code of an error that ended a setup pass: a fault of the setup folder
// (SetupFolderFault, or a package that pack/ refuses or cannot read) is 3;
// RollbackIncomplete is 7; any other error is 4.
ExitCode ExitCodeOf(const std::exception_ptr& error);

// The log's line for an error that ended a run: what failed, where it
// stopped (a path or key), and the system's code and text when there is one.
void LogRunFailure(const std::exception_ptr& error, const std::string& where);

// How the last setup run of this process ended, for the entry's exit code:
// nothing until a worker has ended (or a user quit it before its end).
void NoteRunOutcome(ExitCode code);
std::optional<ExitCode> RunOutcome();

}  // namespace setupwork
