/*
 * Decides whether the control needs registering and does it by running RegSvr32. RegisterServer
 * hands each registration to the journal, which records it and then calls back through
 * RegSvr32Registrar into RunRegSvr32. Failures travel as exceptions, so the steps after a failed
 * registration do not run.
 */
#include "setupwork/ComServer.h"
#include "setupwork/RunLog.h"
#include "win/error.h"
#include "win/files.h"
#include "win/process.h"
#include "win/registry.h"

#include <optional>
#include <utility>

namespace setupwork {

std::string RegSvr32Path(const std::string& systemDir) { return systemDir + "\\RegSvr32.exe"; }
std::string RegisterParameters(const std::string& server) { return " /s \"" + server + "\""; }
std::string UnregisterParameters(const std::string& server) { return " /u /s \"" + server + "\""; }

namespace {
// Returned by reference, so that SetRegSvr32Starter exchanges the very object that RunRegSvr32
// calls.
ProcessStarter& RegSvr32Starter() {
  static ProcessStarter starter = win::RunHidden;
  return starter;
}
}  // namespace

ProcessStarter SetRegSvr32Starter(ProcessStarter starter) {
  if (!starter) starter = win::RunHidden;
  return std::exchange(RegSvr32Starter(), std::move(starter));
}

void RunRegSvr32(const std::string& systemDir, const std::string& parameters, const std::string& server) {
  const std::string program = RegSvr32Path(systemDir);
  Log("RegSvr32 start: " + program + parameters);
  std::optional<DWORD> code = RegSvr32Starter()(program, parameters);
  // The cause is the thread's last error, so keep other system calls, logging included, from
  // coming between the start and this line.
  if (!code) win::ThrowLastError("cannot start " + program + " for " + server);
  Log("RegSvr32 exit code " + std::to_string(*code) + " for " + server);
  if (*code != 0) throw win::Error("RegSvr32" + parameters + " failed", *code);
}

namespace {
class RegSvr32Servers final : public ServerRegistrar {
 public:
  void Register(const std::string& systemDir, const std::string& server) const override {
    RunRegSvr32(systemDir, RegisterParameters(server), server);
  }
  void Unregister(const std::string& systemDir, const std::string& server) const override {
    RunRegSvr32(systemDir, UnregisterParameters(server), server);
  }
};
}  // namespace

// The journal keeps this object's address for a later rollback; being static, it outlives the run.
const ServerRegistrar& RegSvr32Registrar() {
  static const RegSvr32Servers registrar;
  return registrar;
}

LONG ReadRegisteredServer(std::string& server) {
  win::RegKey key;
  if (LONG r = key.Open(HKEY_CLASSES_ROOT, kCellServerKey, KEY_READ); r != ERROR_SUCCESS) return r;
  return key.ReadString("", server);
}

int RegisterServer(const std::string& server, const std::string& systemDir, const UninstallRecord& record,
                   Where& where, RunJournal& journal) {
  int starts = 0;
  auto start = [&] {
    where.MoveTo(server);
    journal.RegisterServer(systemDir, server, kCellClassKey, RegSvr32Registrar());
    where.MoveTo(record.path());
    // Reached only when the registration has not thrown, so a failed server is not written down
    // here.
    record.Write(kRegCommentSection, server);
    ++starts;
  };
  if (!win::KeyExists(HKEY_CLASSES_ROOT, kCellClassKey)) start();
  // Tested anew, not as an else: the first start may have made the key yet left no usable server
  // file, and then a second one follows. The result is thus 0, 1 or 2.
  if (win::KeyExists(HKEY_CLASSES_ROOT, kCellClassKey)) {
    std::string registered;
    if (ReadRegisteredServer(registered) != ERROR_SUCCESS || registered.empty() || !win::FileExists(registered))
      start();
  }
  return starts;
}

}  // namespace setupwork
