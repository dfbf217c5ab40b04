// The product's ActiveX control, class {01E85C96-0576-423C-AA35-4DE078412088},
// is registered and unregistered only by running the system's RegSvr32
// (system directory + "\RegSvr32.exe", hidden), which is waited for: a
// RegSvr32 that cannot be started or ends with a non-zero code is an error.
// The class key lives under HKEY_CLASSES_ROOT; its InprocServer32 default
// value names the registered server file.
#pragma once
#include "setupwork/Journal.h"
#include "setupwork/UnInstall.h"
#include "setupwork/Where.h"

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace setupwork {

inline constexpr const char* kCellClassKey = "CLSID\\{01E85C96-0576-423C-AA35-4DE078412088}";
inline constexpr const char* kCellServerKey = "CLSID\\{01E85C96-0576-423C-AA35-4DE078412088}\\InprocServer32";

std::string RegSvr32Path(const std::string& systemDir);
// " /s \"P\"" and " /u /s \"P\"": the server named by its full path, quoted.
std::string RegisterParameters(const std::string& server);
std::string UnregisterParameters(const std::string& server);

// Runs RegSvr32 hidden with these parameters and waits for its end. Raises
// win::Error naming `server` when it cannot be started or exits non-zero.
void RunRegSvr32(const std::string& systemDir, const std::string& parameters, const std::string& server);

// Registration and unregistration by RunRegSvr32, for the run's journal,
// which undoes a registration through it.
const ServerRegistrar& RegSvr32Registrar();

// Starts a program hidden and waits for its end: its exit code, or nullopt
// when it could not be started (GetLastError() tells why).
using ProcessStarter = std::function<std::optional<DWORD>(const std::string& program, const std::string& parameters)>;
// RunRegSvr32 starts RegSvr32 through win::RunHidden. A test puts a starter
// of its own here, before any worker runs, to see whether and how RegSvr32
// is started; the one replaced is returned, and an empty one puts
// win::RunHidden back.
ProcessStarter SetRegSvr32Starter(ProcessStarter starter);

// The default value of the InprocServer32 key: ERROR_SUCCESS with the text,
// ERROR_FILE_NOT_FOUND when the key or value is missing,
// ERROR_UNSUPPORTED_TYPE for data that is not text, or the error of opening.
LONG ReadRegisteredServer(std::string& server);

// The workers' rule for one listed server path P: register P when the class
// key is missing; then, tested again, register P (again) when the class
// exists but its server is empty, unreadable or no existing file. Every
// registration writes P to [RegComment] once RegSvr32 has succeeded; a failed
// one raises. `where` names what is being done, for a caller that says where
// it stopped. Returns the number of registrations.
// Each registration goes through the run's journal, which keeps the class
// key as it was.
int RegisterServer(const std::string& server, const std::string& systemDir, const UninstallRecord& record,
                   Where& where, RunJournal& journal);

}  // namespace setupwork
