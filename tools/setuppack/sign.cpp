/*
 * Looks up osslsigncode on PATH, runs it as a child process and keeps the signed program in a
 * temporary directory until the SignedCopy is destroyed. CheckSigning comes first and tests the
 * password option, the two files and the tool. The SignedCopy constructor looks the tool up again
 * but does not repeat those tests, so it needs CheckSigning to have passed. In a Windows build
 * both end in an exception.
 */
#include "sign.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fsys.h"
#include "pack/error.h"

#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace setuppack {

namespace {

const char kTool[] = "osslsigncode";

#ifndef _WIN32
// The tool's path from PATH, or empty.
std::string FindTool() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t pos = 0;
  // The <= lets a trailing colon yield its empty last element: in "/bin:" (size 5) the first round
  // ends at 4, pos becomes 5, and the empty element is searched as ".".
  while (pos <= dirs.size()) {
    size_t end = dirs.find(':', pos);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(pos, end - pos);
    const std::string candidate = JoinFs(dir.empty() ? "." : dir, kTool);
    // A directory can pass the X_OK test too, hence the second condition.
    if (access(candidate.c_str(), X_OK) == 0 && IsRegularFile(candidate)) return candidate;
    pos = end + 1;
  }
  return {};
}

// Runs the tool; its own output goes to our stderr. Returns its exit
// status, or -1 when it did not end normally.
int RunTool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers borrow the strings of args, which must stay unchanged until the spawn has
  // returned.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Its listing of what it did is not ours to print on stdout.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so args[0] must already be a path. It returns the error
  // number instead of setting errno.
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw SignError(std::string("cannot start ") + args[0] + ": " + std::strerror(error));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal can interrupt the wait; the child is still running then, so wait again.
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

}  // namespace

void CheckSigning(const Options& o) {
  if (o.signPassFile.empty())
    throw UsageError("--sign wants --sign-pass-file FILE (the password is never given as text)");
  if (!IsRegularFile(o.sign)) throw SignError(o.sign + ": no such certificate file (--sign)");
  if (!IsRegularFile(o.signPassFile))
    throw SignError(o.signPassFile + ": no such password file (--sign-pass-file)");
#ifdef _WIN32
  throw UsageError("--sign runs osslsigncode, which this Windows build does not; sign on Linux, or with signtool");
#else
  if (FindTool().empty()) {
    throw SignError(std::string("--sign: no ") + kTool + " on PATH (Debian: apt-get install osslsigncode)");
  }
#endif
}

SignedCopy::SignedCopy(const Options& o, const std::string& program) {
#ifdef _WIN32
  (void)o;
  (void)program;
  throw UsageError("--sign is not available in this Windows build");
#else
  const char* tmp = std::getenv("TMPDIR");
  dir_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/setuppack-sign.XXXXXX";
  // mkdtemp writes the final name over the X's in dir_ itself, so path_ can be built from it only
  // afterwards.
  if (!mkdtemp(dir_.data())) {
    const int error = errno;
    dir_.clear();
    throw SignError(std::string("cannot make a directory for signing: ") + std::strerror(error));
  }
  path_ = dir_ + "/Setup.exe";
  std::vector<std::string> args = {FindTool(), "sign", "-pkcs12", o.sign, "-readpass", o.signPassFile, "-h", "sha256"};
  // A rebuild from the same source signs at the same moment: the signing
  // time is part of the signed bytes.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
    args.insert(args.end(), {"-time", epoch});
  }
  if (!o.signTimestamp.empty()) args.insert(args.end(), {"-ts", o.signTimestamp});
  args.insert(args.end(), {"-in", program, "-out", path_});
  const int status = RunTool(args);
  if (status != 0 || !IsRegularFile(path_)) {
    throw SignError(std::string(kTool) + " could not sign " + program + " with " + o.sign + " (exit " +
                    std::to_string(status) + "; its own message is above)");
  }
#endif
}

SignedCopy::~SignedCopy() {
#ifndef _WIN32
  // The file goes first, because rmdir removes only an empty directory.
  if (!path_.empty()) std::remove(path_.c_str());
  if (!dir_.empty()) rmdir(dir_.c_str());
#endif
}

}  // namespace setuppack
