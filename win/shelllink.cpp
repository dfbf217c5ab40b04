#include "win/shelllink.h"
#include "win/error.h"
#include "win/text.h"

namespace win {

ShellLink::ShellLink() {
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link_.put_void());
  if (FAILED(hr)) throw Error("cannot create the shell link object", static_cast<DWORD>(hr));
  // Asks the same object for its second interface, so file_ saves what link_ has set.
  hr = link_->QueryInterface(IID_IPersistFile, file_.put_void());
  if (FAILED(hr)) throw Error("the shell link object has no IPersistFile", static_cast<DWORD>(hr));
}

HRESULT ShellLink::SetWorkingDirectory(const std::string& dir) {
  return link_->SetWorkingDirectory(ToWide(dir).c_str());
}
HRESULT ShellLink::SetPath(const std::string& target) { return link_->SetPath(ToWide(target).c_str()); }
HRESULT ShellLink::Save(const std::string& linkPath) { return file_->Save(ToWide(linkPath).c_str(), FALSE); }

}  // namespace win
