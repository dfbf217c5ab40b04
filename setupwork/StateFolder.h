// The setup's state folder: what the next elevated run trusts (the journal
// of a run in progress, the uninstaller copy and its packed configuration)
// lives in <Program Files of this build's width>\<maker>\<key> Setup\,
// whatever install directory the run was given, because only administrators
// may write there. A folder already there is used only when its owner and
// every entry of its DACL are SYSTEM or Administrators.
#pragma once
#include "setupwork/ProductKey.h"

#include <windows.h>

#include <string>

namespace setupwork {

// Why a run stops before it changes anything when the folder fails the check.
inline constexpr const char* kStateFolderUnsafeText =
    "安装程序的状态文件夹不是只有管理员才能写入的，为安全起见不使用它。请管理员检查或删除该文件夹：";

// The folder, with its final backslash; empty when the system names no
// Program Files folder.
std::string StateFolder(const ProductIdentity& product);
// The maker's level of it (without a final backslash), which a removal takes
// away once it is empty.
std::string StateFolderParent(const std::string& stateDir);

// Makes the folder (each missing level with a protected DACL: SYSTEM and
// Administrators) or checks the one there. ERROR_SUCCESS, or the system's
// error; ERROR_ACCESS_DENIED when the folder there fails the check.
DWORD PrepareStateFolder(const std::string& stateDir);
// The folder, and the maker's level above it, each while it is empty: a
// product without its uninstaller leaves nothing there once a run is done.
void RemoveStateFolderIfEmpty(const std::string& stateDir);

}  // namespace setupwork
