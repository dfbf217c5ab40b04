// This process and the ones it starts: its own path and command line, the
// DLL search, the clock, message boxes, the parent's console, and a hidden
// child run to its end. Text in UTF-8 (see win/text.h).
#pragma once
#include <windows.h>

#include <optional>
#include <string>

namespace win {

// The running program's full path.
std::string ModulePath(HMODULE module = nullptr);

// Starts a program with a hidden window, in the system folder as its
// current folder, and waits for its end: its exit code, or nullopt when it could not be started (GetLastError() tells why).
std::optional<DWORD> RunHidden(const std::string& program, const std::string& parameters);

// A message box owned by owner (null: no owner); the button
// the user chose.
int ShowMessage(HWND owner, const std::string& text, const std::string& caption, UINT flags);

// DLLs load from the system directory only: a setup program runs from
// download folders, where a planted DLL of a system name would otherwise load.
void RestrictDllSearchToSystem();

// The command line after the program's own name.
std::string CommandLineArguments();
// The whole command line, the program's name included.
std::string CommandLine();

// Milliseconds since the system started.
ULONGLONG TickCount();
// Waits ms milliseconds.
void Pause(DWORD ms);
// This process's id.
DWORD ProcessId();
// Ends this process at once with its exit code.
[[noreturn]] void EndProcess(UINT code);
// The local time now.
SYSTEMTIME LocalTime();

// The text on the console of the process that started this one, when it
// has one: false when there is none to write to.
bool WriteToParentConsole(const std::string& text);

}  // namespace win
