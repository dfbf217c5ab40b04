// What an upgrade removes of the version it replaces: each file that the
// installed version recorded and that the new version installs no more.
// The setup program and setuppack's `check --previous` both ask here, so
// that what the tool lists is what an upgrade does.
#pragma once
#include "pack/paths.h"

#include <string>
#include <vector>

namespace pack {

// How paths compare on the target (the program: as Windows folds case;
// setuppack: ASCII letters of single-byte characters).
using CaseFold = std::string (*)(const std::string& path);

struct UpgradeFiles {
  std::string installDir;             // with its final backslash
  std::vector<std::string> recorded;  // the installed version's files, as it recorded them
  std::vector<std::string> installs;  // every file the new version installs
  std::vector<std::string> kept;      // never removed: data files, the database pack file, the record file
};

// A recorded path that an upgrade may remove at all: inside installDir
// (never the folder itself), and every part after it a plain file name
// (no ".", "..", "/", ":", device name, wildcard, control byte, final dot
// or blank). Anything else was not written by a run of the product as a
// file of its own, whatever the record says.
bool RemovableByUpgrade(const std::string& path, const std::string& installDir, LeadByteTest isLead, CaseFold fold);

// The recorded files, in their recorded order and each once, that may be
// removed and that neither the new version installs nor `kept` names.
std::vector<std::string> ObsoleteFiles(const UpgradeFiles& files, LeadByteTest isLead, CaseFold fold);

}  // namespace pack
