/*
 * Reads and writes packages: a header, then for each entry a name and a block stream, both
 * preceded by their length. PackageReader must be called in order: ReadHeader, then NextName,
 * NextContent, BeginContent and ContentDone per entry. It keeps offset_ for messages and
 * remaining_ for bounds, and the two move together. ExtractPackage drives it and passes decoded
 * blocks to the target's writer. PackageWriter mirrors the layout and fills in each content length
 * afterwards.
 */
#include "pack/package.h"

#include <cstring>

namespace pack {

namespace {

constexpr uint8_t kMagic[5] = {4, 'Q', 'R', 'H', 'Z'};

// Overrun and OverLimit count as Corrupt too: the bytes are there, but they contradict their
// lengths.
ErrorKind KindOf(BlockStatus status) {
  return status == BlockStatus::Truncated ? ErrorKind::Truncated : ErrorKind::Corrupt;
}

}  // namespace

// Expects four little-endian 32-bit fields, 1, 0, 0 and 0, and the signature from byte 16 on.
bool IsPackageHeader(const uint8_t* header) {
  return LoadLE32(header) == 1 && LoadLE32(header + 4) == 0 && LoadLE32(header + 8) == 0 &&
         LoadLE32(header + 12) == 0 && std::memcmp(header + 16, kMagic, sizeof kMagic) == 0;
}

void WritePackageHeader(uint8_t* header) {
  std::memset(header, 0, kHeaderSize);
  StoreLE32(header, 1);
  std::memcpy(header + 16, kMagic, sizeof kMagic);
}

// An empty name is unsafe as well, because no character clears the flag. Bytes from 0x80 up pass,
// as they may belong to a multibyte character.
bool IsUnsafeFileName(std::string_view fileName) {
  bool onlyDotsAndBlanks = true;
  for (const char c : fileName) {
    if (static_cast<unsigned char>(c) < 0x20) return true;
    if (c != '.' && c != ' ') onlyDotsAndBlanks = false;
  }
  // Windows drops trailing dots and blanks, so "..." or ".. " would name
  // the directory itself or its parent.
  return onlyDotsAndBlanks;
}

// The sizes are equal only when FileNamePart had nothing to cut off.
bool IsPlainFileName(std::string_view name, LeadByteTest isLead) {
  return !IsUnsafeFileName(name) && FileNamePart(name, isLead).size() == name.size();
}

PackageReader::PackageReader(ByteSource& source, LeadByteTest isLead) : source_(source), isLead_(isLead) {}

// Throws with the current entry's stored name, which is empty until NextName has read one.
void PackageReader::Fail(ErrorKind kind, const std::string& message, uint64_t offset) const {
  throw FormatError(kind, message, offset, current_.stored);
}

// A source too short for a header throws; a full header that does not match returns false, so the
// caller can tell the two apart.
bool PackageReader::ReadHeader() {
  uint8_t header[kHeaderSize];
  const size_t got = ReadFull(source_, header, kHeaderSize);
  offset_ = got;
  if (got < kHeaderSize) Fail(ErrorKind::Truncated, "shorter than a package header", got);
  remaining_ = static_cast<int64_t>(source_.Size()) - static_cast<int64_t>(kHeaderSize);
  return IsPackageHeader(header);
}

// Checks the count of bytes left first and then what the source really delivers. The position
// moves only after a full read, so a fault is reported at the start of the field.
int32_t PackageReader::ReadLength(const char* what) {
  if (remaining_ < static_cast<int64_t>(kLengthSize)) {
    Fail(ErrorKind::Truncated, std::string(what) + " cut short", offset_);
  }
  uint8_t field[kLengthSize];
  if (ReadFull(source_, field, kLengthSize) < kLengthSize) {
    Fail(ErrorKind::Truncated, std::string(what) + " cut short", offset_);
  }
  offset_ += kLengthSize;
  remaining_ -= kLengthSize;
  return LoadLE32(field);
}

bool PackageReader::NextName(EntryName& name) {
  current_ = EntryName{};
  if (ended_ || remaining_ <= 0) {
    ended_ = true;
    return false;
  }
  const uint64_t at = offset_;
  const int32_t length = ReadLength("name length");
  // Two ways to end: the marker -1, or a length field with nothing after it, whose value is then
  // not judged. endMarker_ records which of them it was.
  if (remaining_ <= 0 || length == -1) {
    ended_ = true;
    endMarker_ = length == -1;
    return false;
  }
  if (length < 0) Fail(ErrorKind::Corrupt, "negative name length " + std::to_string(length), at);
  if (length > remaining_) Fail(ErrorKind::Truncated, "name runs past the end of the package", at);
  // This limit and the two tests above come before the resize, so a damaged length cannot cause a
  // huge allocation.
  if (length > kMaxStoredName) Fail(ErrorKind::BadName, "stored name too long", at);
  current_.offset = at;
  current_.stored.resize(static_cast<size_t>(length));
  if (ReadFull(source_, current_.stored.data(), current_.stored.size()) < current_.stored.size()) {
    // Keeps a half-read name out of the error text.
    current_.stored.clear();
    Fail(ErrorKind::Truncated, "name cut short", at);
  }
  offset_ += static_cast<uint64_t>(length);
  remaining_ -= length;
  current_.fileName = FileNamePart(current_.stored, isLead_);
  if (IsUnsafeFileName(current_.fileName)) {
    Fail(ErrorKind::BadName, "unusable file name \"" + current_.fileName + "\"", at);
  }
  // setuppack refuses these by the same rule: Windows would write such an
  // entry under another name (or a device), maybe over an old file whose
  // name the listing did not match.
  if (const char* problem = WindowsNameProblem(current_.fileName, isLead_)) {
    Fail(ErrorKind::BadName, "file name \"" + current_.fileName + "\": " + problem, at);
  }
  name = current_;
  return true;
}

// Has three outcomes: nothing left (lengthRead false), a length with nothing behind it (lengthRead
// only), or content to decode (follows true).
EntryContent PackageReader::NextContent() {
  content_ = EntryContent{};
  if (remaining_ <= 0) {
    ended_ = true;
    return content_;
  }
  content_.offset = offset_;
  // Taken before the length is read, so it includes the four bytes of that field.
  content_.progressMax = remaining_;
  content_.length = ReadLength("content length");
  content_.lengthRead = true;
  content_.offset = offset_;
  if (remaining_ <= 0) {
    ended_ = true;
    return content_;
  }
  content_.follows = true;
  return content_;
}

// To be called before the length is used as an unsigned count: a negative one would turn into a
// huge limit. The offset reported is that of the length field, four bytes before the content.
void PackageReader::BeginContent() {
  const uint64_t at = content_.offset - kLengthSize;
  if (content_.length < 0) {
    Fail(ErrorKind::Corrupt, "negative content length " + std::to_string(content_.length), at);
  }
  if (content_.length > remaining_) Fail(ErrorKind::Truncated, "content runs past the end of the package", at);
}

// Moves past the whole content, whatever part of it the decoder used. With length 100 and used 60,
// the other 40 bytes are skipped so that the next name is read from the right place. `used` must
// not exceed the length, which the limit given to DecodeBlockStream ensures.
void PackageReader::ContentDone(uint64_t used) {
  const auto length = static_cast<uint64_t>(content_.length);
  if (used < length && source_.Skip(length - used) < length - used) {
    Fail(ErrorKind::Truncated, "content cut short", content_.offset + used);
  }
  offset_ += length;
  remaining_ -= content_.length;
}

bool ExtractPackage(ByteSource& package, const std::string& targetDir, ExtractTarget& target, LeadByteTest isLead) {
  return ExtractPackage(package, targetDir, target, isLead, nullptr);
}

// Returns false only for a foreign header; damage found later is thrown. Entries already committed
// by then stay. A package that ends without the -1 marker, at one of the points where the loop
// breaks, still returns true.
bool ExtractPackage(ByteSource& package, const std::string& targetDir, ExtractTarget& target, LeadByteTest isLead,
                    NameConverter toTarget) {
  PackageReader reader(package, isLead);
  if (!reader.ReadHeader()) return false;
  target.SetProgressPosition(0);
  BlockDecoder decoder;
  int64_t position = 0;
  EntryName name;
  for (bool first = true;; first = false) {
    if (!first) target.PassGate();
    if (!reader.NextName(name)) break;
    // A converted name is joined with IsNeverLeadByte, because isLead describes the bytes of the
    // stored name, not those of the converted one.
    const std::string path = toTarget ? JoinPath(targetDir, toTarget(name.fileName), IsNeverLeadByte)
                                      : JoinPath(targetDir, name.fileName, isLead);
    // Recorded before the file is created, so the target knows the path even if the entry fails
    // later.
    target.RecordFile(path);
    target.ShowCurrentFile(path);
    const EntryContent content = reader.NextContent();
    if (!content.lengthRead) break;
    target.SetProgressMax(content.progressMax);
    if (!content.follows) break;
    reader.BeginContent();
    std::unique_ptr<EntryWriter> writer = target.CreateFile(path);
    // The stated content length is the decoder's limit, so a damaged stream cannot read into the
    // next entry.
    const StreamResult result = DecodeBlockStream(reader.source(), static_cast<uint64_t>(content.length), decoder,
                                                  [&](const uint8_t* data, size_t n) {
                                                    writer->Write(data, n);
                                                    target.PassGate();
                                                  });
    if (result.status != BlockStatus::End) {
      std::string message = BlockStatusText(result.status);
      if (!result.detail.empty()) message += " (" + result.detail + ")";
      // The writer goes out of scope uncommitted: the old file stays.
      throw FormatError(KindOf(result.status), message, content.offset + result.offset, name.stored);
    }
    // Precedes the commit: if the rest of the content is missing, this throws and the file is not
    // replaced.
    reader.ContentDone(result.consumed);
    writer->Commit();
    position += content.length;
    target.SetProgressPosition(position);
  }
  return true;
}

PackageWriter::PackageWriter(ByteSink& sink) : sink_(sink) {
  uint8_t header[kHeaderSize];
  WritePackageHeader(header);
  sink_.Write(header, kHeaderSize);
}

// Applies the name rules of PackageReader::NextName, before anything is written, so a refused name
// leaves the sink as it was.
void PackageWriter::BeginEntry(std::string_view storedName, LeadByteTest isLead) {
  name_ = std::string(storedName);
  if (storedName.empty() || storedName.size() > static_cast<size_t>(kMaxStoredName) ||
      IsUnsafeFileName(FileNamePart(storedName, isLead)) ||
      WindowsNameProblem(FileNamePart(storedName, isLead), isLead)) {
    throw FormatError(ErrorKind::BadName, "cannot store this name", sink_.Position(), name_);
  }
  uint8_t field[kLengthSize];
  StoreLE32(field, static_cast<int32_t>(storedName.size()));
  sink_.Write(field, kLengthSize);
  sink_.Write(storedName.data(), storedName.size());
  // Remembers where the content length stands; the zero written there is a placeholder until
  // EndEntry patches it.
  lengthAt_ = sink_.Position();
  StoreLE32(field, 0);
  sink_.Write(field, kLengthSize);
  contentBytes_ = 0;
  inEntry_ = true;
}

// `block` has to include its length field, as EncodeBlock produces it.
void PackageWriter::AddEncodedBlock(const uint8_t* block, size_t n) {
  sink_.Write(block, n);
  contentBytes_ += n;
}

// The end marker counts as content: a file of 10 bytes, stored, has the length 4 + 10 + 4 = 18.
void PackageWriter::EndEntry() {
  uint8_t field[kLengthSize] = {0, 0, 0, 0};
  sink_.Write(field, kLengthSize);
  contentBytes_ += kLengthSize;
  inEntry_ = false;
  // Tested before the cast to the signed 32-bit field, where a larger count would turn negative
  // and be refused by the reader.
  if (contentBytes_ > static_cast<uint64_t>(INT32_MAX)) {
    throw FormatError(ErrorKind::Corrupt, "content too large for a package entry (over 2 GiB packed)", lengthAt_,
                      name_);
  }
  StoreLE32(field, static_cast<int32_t>(contentBytes_));
  sink_.Patch(lengthAt_, field, kLengthSize);
}

// The marker stands where the next entry's name length would be, which is how NextName recognizes
// it.
void PackageWriter::Finish() {
  uint8_t field[kLengthSize];
  StoreLE32(field, -1);
  sink_.Write(field, kLengthSize);
}

// Works block by block, so the content is never held in memory as a whole.
void PackageWriter::AddEntry(std::string_view storedName, ByteSource& content, BlockCompressor& compressor,
                             LeadByteTest isLead) {
  BeginEntry(storedName, isLead);
  uint8_t in[kBlockSize];
  uint8_t block[kLengthSize + kBlockSize];
  for (;;) {
    const size_t n = ReadFull(content, in, kBlockSize);
    if (n == 0) break;
    AddEncodedBlock(block, EncodeBlock(compressor, in, n, block));
    // ReadFull gives a short count only at the end of the content. Content of exactly 16384 bytes
    // takes a second read, which returns 0.
    if (n < kBlockSize) break;
  }
  EndEntry();
}

}  // namespace pack
