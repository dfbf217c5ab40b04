// Helpers of the Windows tests: a private temporary directory per test,
// files, and the one way the tests wait for what another thread or process
// does, or show that it does nothing.
#pragma once
#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testutil {

// The tests' text is UTF-8 like the program's: Wide/Utf8 for the W calls,
// Gbk/FromGbk for the stored formats (configuration, package names,
// UnInstall.ini), converted with code page 936.
std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);
std::string Gbk(const std::string& utf8);
std::string FromGbk(const std::string& gbk);

// A fresh directory in `parent`, or in the prefix's temporary directory,
// removed with everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& parent = {}, const std::string& prefix = "t");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }  // ends without a backslash
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);
void RemoveTree(const std::string& path);
// Names in a directory, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& dir);

// The state of files as a test compares it before and after a run: one
// line per path (attributes, size and a digest of the bytes).
using TreeState = std::map<std::string, std::string>;
// A link holds its target's file times, so a link made again over a target
// written again differs in its bytes: kPresence records only that it is there.
enum class Links { kBytes, kPresence };
// Every file and folder under dir, named label + "\\" + its relative path.
void AddTree(TreeState& state, const std::string& label, const std::string& dir, Links links = Links::kBytes);

// How a wait passes the time between two looks: a plain sleep by default;
// a thread that must serve messages meanwhile passes a pause that does.
using Pause = std::function<void(DWORD ms)>;
void SleepPause(DWORD ms);
inline constexpr DWORD kPollMs = 50;

// Looks at pred() every kPollMs until it holds or timeoutMs has passed;
// returns its last answer.
bool WaitUntil(const std::function<bool()>& pred, DWORD timeoutMs, const Pause& pause = SleepPause);

// For a test that shows that something does not happen: true when pred()
// holds now and at each of `polls` looks spaced intervalMs apart.
bool HoldsFor(int polls, DWORD intervalMs, const std::function<bool()>& pred, const Pause& pause = SleepPause);
// The same for a value (a label's text, a flag, a count): true when read()
// gives its first answer again at each of `polls` looks.
template <typename Read>
bool StaysSame(int polls, DWORD intervalMs, Read read, const Pause& pause = SleepPause) {
  const auto first = read();
  return HoldsFor(
      polls, intervalMs, [&] { return read() == first; }, pause);
}
// Waits until read() has given one answer at `polls` looks in a row, so
// that what was on its way when a test stopped the work has arrived; false
// when it is still changing after timeoutMs.
template <typename Read>
bool Settles(int polls, DWORD intervalMs, Read read, DWORD timeoutMs, const Pause& pause = SleepPause) {
  return WaitUntil([&] { return StaysSame(polls, intervalMs, read, pause); }, timeoutMs, pause);
}

}  // namespace testutil
