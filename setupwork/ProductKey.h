// The product's registry key under HKEY_LOCAL_MACHINE: its existence means
// that the product is installed; LDIR holds the install directory and LVER
// the installed version. The maker key above it holds the maker's products.
#pragma once
#include <windows.h>

#include <string>

namespace setupwork {

inline constexpr const char* kProductKey = "SOFTWARE\\Talvenor\\ZKPV";
inline constexpr const char* kMakerKey = "SOFTWARE\\Talvenor";
// Names the journal of a setup run while it lasts (see Journal.h). Apart
// from the maker key: its existence must not make the product count as
// installed, nor its making depend on the maker key's.
inline constexpr const char* kRunMarkerKey = "SOFTWARE\\Talvenor ZKPV Setup";

// LDIR of the product key: ERROR_SUCCESS with the text in dir, a final
// backslash added when it lacks one, or the registry's error (the key or the value missing, or
// ERROR_UNSUPPORTED_TYPE for data that is not text); dir is then untouched.
// The upgrade and the removal both read it here.
LONG ReadInstallDir(std::string& dir);

}  // namespace setupwork
