/*
 * Reads bytes in order from memory or a file, and collects output in a vector whose earlier bytes
 * can be patched. FileSource serves small reads from its own buffer, so the caller's position is
 * filePos_ less the bytes between begin_ and end_; Read and Skip must keep these three in step.
 * The end shows as a short count, while I/O failures throw.
 */
#include "pack/source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pack/error.h"

namespace pack {

uint64_t ByteSource::Skip(uint64_t n) {
  uint8_t scratch[4096];
  uint64_t done = 0;
  while (done < n) {
    // The smaller value is taken in 64 bits before the cast, so a count beyond size_t is not cut
    // short.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof scratch, n - done));
    const size_t got = Read(scratch, want);
    if (got == 0) break;
    done += got;
  }
  return done;
}

size_t ReadFull(ByteSource& source, void* buf, size_t n) {
  auto* out = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    const size_t got = source.Read(out + done, n - done);
    if (got == 0) break;
    done += got;
  }
  return done;
}

size_t SpanSource::Read(void* buf, size_t n) {
  const size_t take = std::min(n, bytes_.size() - pos_);
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (take) std::memcpy(buf, bytes_.data() + pos_, take);
  pos_ += take;
  return take;
}

uint64_t SpanSource::Skip(uint64_t n) {
  const size_t take = static_cast<size_t>(std::min<uint64_t>(n, bytes_.size() - pos_));
  pos_ += take;
  return take;
}

namespace {

int Seek(std::FILE* f, uint64_t offset, int whence) {
#ifdef _WIN32
  return _fseeki64(f, static_cast<long long>(offset), whence);
#else
  return fseeko(f, static_cast<off_t>(offset), whence);
#endif
}

int64_t Tell(std::FILE* f) {
#ifdef _WIN32
  return _ftelli64(f);
#else
  return ftello(f);
#endif
}

std::string SystemReason() { return errno ? std::strerror(errno) : "I/O error"; }

}  // namespace

// errno is cleared first so that a failed fopen cannot report a stale reason.
FileSource::FileSource(const std::string& path) : FileSource((errno = 0, std::fopen(path.c_str(), "rb")), path) {}

FileSource::FileSource(std::FILE* opened, const std::string& path) : path_(path), file_(opened) {
  if (!file_) throw FormatError(ErrorKind::CannotRead, "cannot open: " + SystemReason(), 0, {}, path);
  // The stdio buffer would only add a copy: reads go through our own.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  int64_t size = -1;
  if (Seek(file_, 0, SEEK_END) == 0) size = Tell(file_);
  if (size < 0 || Seek(file_, 0, SEEK_SET) != 0) {
    // A throwing constructor gets no destructor call, so the file is closed here.
    std::fclose(file_);
    file_ = nullptr;
    throw FormatError(ErrorKind::CannotRead, "cannot find the file's length", 0, {}, path);
  }
  size_ = static_cast<uint64_t>(size);
  buffer_.resize(kBufferSize);
}

FileSource::~FileSource() {
  if (file_) std::fclose(file_);
}

size_t FileSource::Fill(void* buf, size_t n) {
  const size_t got = std::fread(buf, 1, n, file_);
  // A short count means either the end or an error; ferror tells them apart.
  if (got < n && std::ferror(file_)) {
    throw FormatError(ErrorKind::CannotRead, "read failed: " + SystemReason(), filePos_ + got, {}, path_);
  }
  filePos_ += got;
  return got;
}

size_t FileSource::Read(void* buf, size_t n) {
  auto* out = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    if (begin_ < end_) {
      const size_t take = std::min(n - done, end_ - begin_);
      std::memcpy(out + done, buffer_.data() + begin_, take);
      begin_ += take;
      done += take;
      continue;
    }
    // Large reads bypass the buffer; small ones refill it.
    if (n - done >= buffer_.size()) {
      // The buffer is empty here, so byte order holds: with 100 bytes buffered, a request for
      // 300000 copies those, then asks for 299900 directly.
      const size_t got = Fill(out + done, n - done);
      done += got;
      break;
    }
    begin_ = 0;
    end_ = Fill(buffer_.data(), buffer_.size());
    if (end_ == 0) break;
  }
  return done;
}

uint64_t FileSource::Skip(uint64_t n) {
  const uint64_t buffered = end_ - begin_;
  if (n <= buffered) {
    begin_ += static_cast<size_t>(n);
    return n;
  }
  begin_ = end_ = 0;
  // A seek past the end can succeed, so the count is limited to what the file holds. With size_
  // 1000000, filePos_ 262144 and 62144 bytes buffered, skipping 900000 seeks 737856 onward and
  // returns 800000. The inner min stops the subtraction from wrapping if the file has grown since
  // it was opened.
  const uint64_t wanted = std::min<uint64_t>(n - buffered, size_ - std::min(size_, filePos_));
  if (Seek(file_, filePos_ + wanted, SEEK_SET) != 0) {
    throw FormatError(ErrorKind::CannotRead, "seek failed: " + SystemReason(), filePos_, {}, path_);
  }
  filePos_ += wanted;
  return buffered + wanted;
}

void VectorSink::Write(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + n);
}

void VectorSink::Patch(uint64_t offset, const void* data, size_t n) {
  // Comparing n with the space left avoids overflow in offset + n.
  if (offset > bytes_.size() || n > bytes_.size() - offset) {
    throw FormatError(ErrorKind::CannotWrite, "patch beyond the written data", offset);
  }
  std::memcpy(bytes_.data() + offset, data, n);
}

}  // namespace pack
