// The command line, as ParseArguments reads it: switches in any letter case
// and any order, separated by blanks; a value in double quotes may hold
// blanks. "/D=" takes the rest of the line whole (blanks included) and must
// come last, unless it is quoted whole ("/D=C:\x y") or in its value
// (/D="C:\x y"): then the closing quote ends it.
#pragma once
#include <optional>
#include <string>

namespace setupwork {

// What the start opens: the start-up check (no arguments), the install
// wizard (Setup.exe /install), or the maintenance window on its removal
// page (Setup.exe /uninstall, for a product made with uninstall=1).
enum class StartMode { Check, Install, Uninstall };

struct Arguments {
  StartMode mode = StartMode::Check;      // /install, /uninstall
  bool silent = false;                    // /S: no window at all, the exit code tells
  bool help = false;                      // /?
  bool allowDowngrade = false;            // /ALLOWDOWNGRADE: an older version may replace a newer one
  std::optional<std::string> installDir;  // /D=DIR, with its final backslash
  std::optional<std::string> logPath;     // /LOG=FILE; empty for /LOG alone
  std::string error;                      // not empty: refused, and why
};
Arguments ParseArguments(const std::string& arguments);
// The text of /? and of a refused command line.
std::string UsageText();
// Whether dir (as ParseArguments gives it) lies on a fixed drive of this machine.
bool OnFixedDrive(const std::string& dir);

}  // namespace setupwork
