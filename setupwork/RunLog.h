// The run's log: one process-wide UTF-8 text file, one line per event with
// the local time in front. The entry opens it once at start; any thread may
// add lines; every line reaches the file with its own WriteFile, so a run
// that is killed leaves a log that shows where it stopped. When no log was
// opened (or it could no longer be written) every call is a no-op: code on a
// hot path asks LogOn() before it builds its line, so that a run without a
// log pays nothing for it. Texts are given in the program's ANSI code page
// (GBK) and converted.
#pragma once
#include <windows.h>

#include <atomic>
#include <string>

namespace setupwork {

namespace runlog_detail {
extern std::atomic<bool> on;
}

// Opens (creating, or appending to) the log at path. False, with the
// system's error code in error, when it cannot be opened; the run then goes
// on without a log. A name that is a link (a reparse point), or a file with
// more than one name (a hard link), is never written: false with the reason
// in refused (error 0), and the caller refuses the command line. Another
// account may have put either where the administrator's log goes.
bool OpenRunLog(const std::string& path, DWORD& error, std::string* refused = nullptr);
// /LOG alone: a new file in dir, "Setup-YYYYMMDD-HHMMSS.log" or, when that
// name is taken, the same with "-2", "-3", ... before ".log"; never a file
// that was there. Its path, or empty with the system's error in error.
std::string OpenNewRunLog(const std::string& dir, DWORD& error);
void CloseRunLog();

inline bool LogOn() { return runlog_detail::on.load(std::memory_order_relaxed); }

// One line; ANSI (GBK) text without its line end.
void Log(const std::string& text);
// An error: what failed, where (a path or key), and the system's code with
// its text (FormatMessage).
void LogError(const std::string& what, const std::string& where, DWORD code);

// The system's text for an error code, in the ANSI code page, without its
// final line end; empty when the system has none.
std::string SystemErrorText(DWORD code);

// "YYYYMMDD-HHMMSS" of the local time: a log name of its own per run.
std::string LocalTimeStamp();

}  // namespace setupwork
