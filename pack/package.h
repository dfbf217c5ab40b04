// The package file: a 24-byte header (1, 0, 0, 0, counted "QRHZ") and
// entries of (name length, stored name, content length, block stream), ended
// by the file's end or a name length of -1. The reader streams the file and
// trusts no length; ExtractPackage expands every entry through a target.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pack/blockstream.h"
#include "pack/error.h"
#include "pack/paths.h"
#include "pack/source.h"

namespace pack {

inline constexpr size_t kHeaderSize = 24;
// Longer stored names are refused: no Windows path is that long, and the
// limit keeps a hostile length from costing memory.
inline constexpr int32_t kMaxStoredName = 32767;

bool IsPackageHeader(const uint8_t* header /* kHeaderSize bytes */);
void WritePackageHeader(uint8_t* header /* kHeaderSize bytes */);

// True for a file-name part that must not be written: empty, only dots and
// blanks (".", "..", "..."), or holding a control byte.
bool IsUnsafeFileName(std::string_view fileName);

// True when `name` can be used as one file name as it is: not unsafe (see
// IsUnsafeFileName) and no character of its own is "\", "/", ":" or a
// control byte. A 0x5C second byte of a double-byte character is no
// separator, so every build must judge names through this one test.
bool IsPlainFileName(std::string_view name, LeadByteTest isLead);

struct EntryName {
  std::string stored;    // as in the package
  std::string fileName;  // its file-name part, checked
  uint64_t offset = 0;   // offset of the name length field
};

struct EntryContent {
  bool lengthRead = false;  // false: the package ended right after the name
  bool follows = false;     // false: the package ends before the content
  int64_t progressMax = 0;  // bytes left after the name, length field included
  int32_t length = 0;       // content length C, as stored
  uint64_t offset = 0;      // offset of the first content byte
};

// Walks a package's entries. Calls go ReadHeader, then per entry NextName,
// NextContent, and when content follows BeginContent, reading at most
// `length` bytes of content from source(), and ContentDone.
class PackageReader {
 public:
  PackageReader(ByteSource& source, LeadByteTest isLead);

  // False if the header is not a package's; throws Truncated if the source
  // is shorter than a header.
  bool ReadHeader();
  // The next entry's name; false when the list ends. Throws for a negative
  // or overlong length or an unusable name (IsUnsafeFileName, or one that
  // WindowsNameProblem finds, as setuppack does), before returning the entry.
  bool NextName(EntryName& name);
  // The content length of the entry just named, not yet checked.
  EntryContent NextContent();
  // Throws for a negative content length or one that runs past the end.
  void BeginContent();
  // The caller has read `used` bytes of the content; skips the rest.
  void ContentDone(uint64_t used);

  ByteSource& source() { return source_; }
  uint64_t offset() const { return offset_; }
  const EntryName& current() const { return current_; }
  // True once the list has ended with the -1 marker (not with the file).
  bool endMarker() const { return endMarker_; }

 private:
  [[noreturn]] void Fail(ErrorKind kind, const std::string& message, uint64_t offset) const;
  int32_t ReadLength(const char* what);

  ByteSource& source_;
  LeadByteTest isLead_;
  uint64_t offset_ = 0;
  int64_t remaining_ = 0;
  bool ended_ = false;
  bool endMarker_ = false;
  EntryName current_;
  EntryContent content_;
};

class EntryWriter {
 public:
  // Discards the file unless Commit was called.
  virtual ~EntryWriter() = default;
  virtual void Write(const void* data, size_t n) = 0;
  // Puts the file in place of any old one in one step.
  virtual void Commit() = 0;
};

// What ExtractPackage reports to and writes through.
class ExtractTarget {
 public:
  virtual ~ExtractTarget() = default;
  virtual void RecordFile(const std::string& path) = 0;  // before the entry is shown
  virtual void ShowCurrentFile(const std::string& path) = 0;
  virtual void SetProgressMax(int64_t max) = 0;
  virtual void SetProgressPosition(int64_t pos) = 0;
  virtual void PassGate() = 0;  // between entries and between blocks
  // After each block is written, before the gate that follows it: the
  // package's bytes up to the end of that block (an offset in the package).
  virtual void ReadUpTo(uint64_t /*offset*/) {}
  virtual std::unique_ptr<EntryWriter> CreateFile(const std::string& path) = 0;
};

// The file-name parts of a package's entries, in their order: the names
// that ExtractPackage gives its files (joined to the target directory), each
// content passed over unread. Nullopt for a header that is not a package's;
// every other fault throws as the reading does.
std::optional<std::vector<std::string>> EntryFileNames(ByteSource& package, LeadByteTest isLead);

// Expands every entry into JoinPath(targetDir, file-name part). False only
// for an invalid header; every other fault throws FormatError (or what the
// target throws), leaving the failing entry's old file untouched.
bool ExtractPackage(ByteSource& package, const std::string& targetDir, ExtractTarget& target, LeadByteTest isLead);
// The same where the target's paths are in another encoding than the stored
// names: toTarget turns a stored file-name part (read with isLead) into the
// target's text, whose bytes are never lead bytes (UTF-8), and throws for a
// name it cannot turn.
using NameConverter = std::string (*)(const std::string& storedFileName);
bool ExtractPackage(ByteSource& package, const std::string& targetDir, ExtractTarget& target, LeadByteTest isLead,
                    NameConverter toTarget);
// The threads to expand a package's blocks on: the cores, at most `cap`;
// 1 (the calling thread alone) on one or two cores.
int BlockThreads(int cap = 8);

// The same with the blocks expanded on `threads` threads (see BlockThreads)
// while the package is read ahead, in large pieces, on a thread of its own;
// the target is called on the calling thread only, with exactly the calls,
// in the same order, that the reading on one thread gives, faults included.
// threads <= 1 reads and expands on the calling thread.
bool ExtractPackage(ByteSource& package, const std::string& targetDir, ExtractTarget& target, LeadByteTest isLead,
                    NameConverter toTarget, int threads);

// Writes a package: header, then entries in the order given, then -1.
class PackageWriter {
 public:
  explicit PackageWriter(ByteSink& sink);
  // Throws BadName for a name the reader would refuse.
  void BeginEntry(std::string_view storedName, LeadByteTest isLead);
  // One encoded block, its length field included (see EncodeBlock).
  void AddEncodedBlock(const uint8_t* block, size_t n);
  // Writes the end marker and the content length; throws Corrupt if the
  // content exceeds what a signed 32-bit length can say.
  void EndEntry();
  void Finish();

  // Convenience: one entry from a whole source, encoded on this thread.
  void AddEntry(std::string_view storedName, ByteSource& content, BlockCompressor& compressor, LeadByteTest isLead);

 private:
  ByteSink& sink_;
  uint64_t lengthAt_ = 0;
  uint64_t contentBytes_ = 0;
  bool inEntry_ = false;
  std::string name_;
};

}  // namespace pack
