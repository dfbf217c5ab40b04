// Byte sources and sinks that the readers and writers of packed data work
// through: memory or a file opened with std::fopen (ANSI bytes on Windows,
// UTF-8 on Linux). Sources report the end with a short read and throw
// FormatError(CannotRead) on I/O errors; sinks throw FormatError(CannotWrite).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace pack {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to n bytes; fewer only at the end; 0 at the end.
  virtual size_t Read(void* buf, size_t n) = 0;
  // Total length of the source in bytes, independent of the read position.
  virtual uint64_t Size() const = 0;
  // Passes over n bytes; returns how many there were (fewer at the end).
  virtual uint64_t Skip(uint64_t n);
};

// Reads until n bytes or the end; returns how many were read.
size_t ReadFull(ByteSource& source, void* buf, size_t n);

class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t Read(void* buf, size_t n) override;
  uint64_t Size() const override { return bytes_.size(); }
  uint64_t Skip(uint64_t n) override;

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

class FileSource final : public ByteSource {
 public:
  static constexpr size_t kBufferSize = 256 * 1024;
  // Throws FormatError(CannotRead) naming `path` if the file cannot be opened.
  explicit FileSource(const std::string& path);
  // A file the caller opened (on Windows with a wide name), taken over;
  // null throws FormatError(CannotRead) naming `path`.
  FileSource(std::FILE* opened, const std::string& path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  size_t Read(void* buf, size_t n) override;
  uint64_t Size() const override { return size_; }
  uint64_t Skip(uint64_t n) override;

 private:
  size_t Fill(void* buf, size_t n);

  std::string path_;
  std::FILE* file_ = nullptr;
  uint64_t size_ = 0;
  uint64_t filePos_ = 0;  // bytes taken from the file so far
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

// Output of the package writer: sequential writes plus patching of a length
// field written earlier.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(const void* data, size_t n) = 0;
  virtual void Patch(uint64_t offset, const void* data, size_t n) = 0;
  virtual uint64_t Position() const = 0;
};

class VectorSink final : public ByteSink {
 public:
  void Write(const void* data, size_t n) override;
  void Patch(uint64_t offset, const void* data, size_t n) override;
  uint64_t Position() const override { return bytes_.size(); }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Little-endian fields of the formats.
inline int32_t LoadLE32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
inline void StoreLE32(uint8_t* p, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace pack
