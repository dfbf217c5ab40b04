// Errors of the readers and writers of packed data. Every fault names its
// kind, the byte offset where it was found and the entry it belongs to, so
// that a tool can print one line and the product can tell "not a package"
// from "cut short", "corrupt" and "cannot write".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace pack {

enum class ErrorKind {
  NotPackage,   // the header is not ours
  Truncated,    // the data ends before a field or a stream does
  Corrupt,      // a length or a compressed block is invalid
  BadName,      // an entry's name cannot be used as a file name
  CannotRead,   // the input cannot be opened or read
  CannotWrite,  // an output cannot be created, written or committed
};

const char* ErrorKindName(ErrorKind kind);

class FormatError : public std::runtime_error {
 public:
  // `file` names the package or configuration; `entry` the stored entry name
  // (empty outside an entry). what() joins them on one line.
  FormatError(ErrorKind kind, std::string message, uint64_t offset = 0, std::string entry = {}, std::string file = {});

  ErrorKind kind() const { return kind_; }
  uint64_t offset() const { return offset_; }
  const std::string& entry() const { return entry_; }
  const std::string& file() const { return file_; }
  const std::string& message() const { return message_; }

  // A copy that also names the file, for callers that know it.
  FormatError WithFile(const std::string& file) const;

 private:
  ErrorKind kind_;
  uint64_t offset_;
  std::string entry_;
  std::string file_;
  std::string message_;
};

}  // namespace pack
