#include "setupwork/ComServer.h"
#include "win/registry.h"
#include "win/system.h"

namespace setupwork {

std::string RegSvr32Path(const std::string& systemDir) { return systemDir + "\\RegSvr32.exe"; }
std::string RegisterParameters(const std::string& server) { return " /s \"" + server + "\""; }
std::string UnregisterParameters(const std::string& server) { return " /u /s \"" + server + "\""; }

bool StartRegSvr32(const std::string& systemDir, const std::string& parameters) {
  return win::StartHidden(RegSvr32Path(systemDir), parameters);
}

LONG ReadRegisteredServer(std::string& server) {
  win::RegKey key;
  if (LONG r = key.Open(HKEY_CLASSES_ROOT, kCellServerKey, KEY_READ); r != ERROR_SUCCESS) return r;
  return key.ReadString("", server);
}

int RegisterServer(const std::string& server, const std::string& systemDir, const UninstallRecord& record) {
  int starts = 0;
  auto start = [&] {
    StartRegSvr32(systemDir, RegisterParameters(server));  // not waited for, outcome not examined
    record.Write(kRegCommentSection, server);
    ++starts;
  };
  if (!win::KeyExists(HKEY_CLASSES_ROOT, kCellClassKey)) start();
  if (win::KeyExists(HKEY_CLASSES_ROOT, kCellClassKey)) {
    std::string registered;
    if (ReadRegisteredServer(registered) != ERROR_SUCCESS || registered.empty() || !win::FileExists(registered))
      start();
  }
  return starts;
}

}  // namespace setupwork
