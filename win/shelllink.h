// One shell link object, used through IShellLinkW and IPersistFile. COM
// must be initialised on the calling thread.
#pragma once
#include "win/handles.h"
#include <shlobj.h>
#include <string>

namespace win {

class ShellLink {
 public:
  // Raises win::Error when the object or one of its interfaces is missing.
  ShellLink();
  HRESULT SetWorkingDirectory(const std::string& dir);
  HRESULT SetPath(const std::string& target);
  // Saves to the path, not remembered.
  HRESULT Save(const std::string& linkPath);

 private:
  ComPtr<IShellLinkW> link_;
  ComPtr<IPersistFile> file_;
};

}  // namespace win
