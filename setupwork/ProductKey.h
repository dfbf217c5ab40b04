// The product's identity in the registry, from [System] maker= and key=
// (defaults Talvenor and ZKPV): the product key under HKEY_LOCAL_MACHINE,
// whose existence means that the product is installed (LDIR holds the
// install directory, LVER the installed version), the maker key above it,
// the run marker, the one-copy mutex and the Programs-and-Features entry.
// The defaults give exactly the names that products have always used.
#pragma once
#include <windows.h>

#include <string>

namespace setupwork {

inline constexpr const char* kDefaultMaker = "Talvenor";
inline constexpr const char* kDefaultKey = "ZKPV";

struct ProductIdentity {
  std::string maker = kDefaultMaker;
  std::string key = kDefaultKey;

  // The registry matches key names without regard to case, and so does
  // this: "talvenor" and "zkpv" are the default product's key too.
  bool IsDefault() const;
  std::string MakerKey() const { return "SOFTWARE\\" + maker; }
  std::string ProductKey() const { return MakerKey() + "\\" + key; }
  // Names the journal of a setup run while it lasts (see Journal.h). Apart
  // from the maker key: its existence must not make the product count as
  // installed, nor its making depend on the maker key's.
  std::string RunMarkerKey() const { return "SOFTWARE\\" + maker + " " + key + " Setup"; }
  // The Programs-and-Features entry (uninstall=1), in this build's view.
  std::string UninstallEntryKey() const {
    return "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + maker + "_" + key;
  }
  // One copy of a product's setup at a time on the machine; another
  // product's setup runs beside it.
  std::string OneCopyMutex() const;
};

// The longest maker or key name taken: the entry's name joins both, and
// both go into a mutex name.
inline constexpr size_t kMaxIdentityName = 64;
// Why a maker or key name cannot be used (empty: it can): a registry key
// name of one level, with no backslash, no control character, not "." or
// "..", not blank at either end, at most kMaxIdentityName characters.
std::string CheckIdentityName(const std::string& name);
// The same for the maker, which also must not be one of Windows' own keys
// under SOFTWARE: the removal deletes the product key with all below it.
std::string CheckMakerName(const std::string& name);

// LDIR of the product key: ERROR_SUCCESS with the text in dir, a final
// backslash added when it lacks one, or the registry's error (the key or the value missing, or
// ERROR_UNSUPPORTED_TYPE for data that is not text); dir is then untouched.
// The upgrade and the removal both read it here.
LONG ReadInstallDir(const ProductIdentity& product, std::string& dir);
// LVER of the product key, the installed version: ERROR_SUCCESS with the
// text in version, or the registry's error; version is then untouched.
LONG ReadInstalledVersion(const ProductIdentity& product, std::string& version);

}  // namespace setupwork
