// The error of a setup folder that is missing a file or holds a damaged one:
// raised where the source side is read (a loose file that cannot be opened),
// so that the run's end can tell it from a fault of the target machine.
// Package faults are pack::FormatError, which carries its own kind.
#pragma once
#include "win/error.h"

namespace setupwork {

class SetupFolderFault : public win::Error {
 public:
  SetupFolderFault(const std::string& what, DWORD code) : win::Error(what, code) {}
};

}  // namespace setupwork
