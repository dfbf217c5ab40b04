/*
 * Builds the one-line text of a packed-data fault and carries its parts along. The constructor
 * passes the joined line to std::runtime_error and keeps each part, so that WithFile can build the
 * line anew.
 */
#include "pack/error.h"

namespace pack {

const char* ErrorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotPackage:
      return "not a package";
    case ErrorKind::Truncated:
      return "cut short";
    case ErrorKind::Corrupt:
      return "corrupt";
    case ErrorKind::BadName:
      return "bad name";
    case ErrorKind::CannotRead:
      return "cannot read";
    case ErrorKind::CannotWrite:
      return "cannot write";
  }
  return "error";
}

namespace {

// Empty parts are left out, e.g. "a.pak: entry "x.txt": offset 40: corrupt: bad length".
std::string OneLine(ErrorKind kind, const std::string& message, uint64_t offset, const std::string& entry,
                    const std::string& file) {
  std::string text;
  if (!file.empty()) text += file + ": ";
  if (!entry.empty()) text += "entry \"" + entry + "\": ";
  text += "offset " + std::to_string(offset) + ": ";
  text += ErrorKindName(kind);
  if (!message.empty()) text += ": " + message;
  // One line whatever a name holds: control bytes would break log lines.
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  return text;
}

}  // namespace

// The base class is initialized first, so OneLine reads the strings before they are moved into the
// members.
FormatError::FormatError(ErrorKind kind, std::string message, uint64_t offset, std::string entry, std::string file)
    : std::runtime_error(OneLine(kind, message, offset, entry, file)),
      kind_(kind),
      offset_(offset),
      entry_(std::move(entry)),
      file_(std::move(file)),
      message_(std::move(message)) {}

// Starts from message_, not what(), so the offset and kind do not appear twice.
FormatError FormatError::WithFile(const std::string& file) const {
  return FormatError(kind_, message_, offset_, entry_, file);
}

}  // namespace pack
