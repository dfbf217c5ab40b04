#include "pack/payload.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pack/error.h"

namespace pack {

namespace {

uint64_t Load64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
uint32_t Load32(const uint8_t* p) { return static_cast<uint32_t>(LoadLE32(p)); }
uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void Put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

[[noreturn]] void Corrupt(const std::string& message, uint64_t offset) {
  throw FormatError(ErrorKind::Corrupt, message, offset);
}

// Offsets of the two header fields that signing rewrites.
struct PeFields {
  uint64_t checksum = 0;  // 4 bytes
  uint64_t security = 0;  // 8 bytes: offset, size of the certificate table
};

std::optional<PeFields> FindPeFields(RandomSource& image, uint64_t size) {
  if (size < 64 || image.Size() < size) return std::nullopt;
  uint8_t dos[64];
  image.ReadAt(0, dos, sizeof dos);
  if (dos[0] != 'M' || dos[1] != 'Z') return std::nullopt;
  const uint64_t pe = Load32(dos + 0x3C);
  uint8_t head[24 + 2];
  if (pe > size || size - pe < sizeof head) return std::nullopt;
  image.ReadAt(pe, head, sizeof head);
  if (std::memcmp(head, "PE\0\0", 4) != 0) return std::nullopt;
  const uint16_t optionalSize = Load16(head + 20);
  const uint16_t magic = Load16(head + 24);
  const uint64_t opt = pe + 24;
  uint64_t countAt = 0, securityAt = 0;
  if (magic == 0x10b) {
    countAt = 92;
    securityAt = 128;
  } else if (magic == 0x20b) {
    countAt = 108;
    securityAt = 144;
  } else {
    return std::nullopt;
  }
  if (optionalSize < securityAt + 8 || size - opt < securityAt + 8) return std::nullopt;
  uint8_t count[4];
  image.ReadAt(opt + countAt, count, 4);
  if (Load32(count) < 5) return std::nullopt;  // no security directory entry
  return PeFields{opt + 64, opt + securityAt};
}

}  // namespace

const PayloadMember* Payload::Find(const std::string& name) const {
  for (const PayloadMember& m : members)
    if (m.name == name) return &m;
  return nullptr;
}

void SpanRandom::ReadAt(uint64_t offset, void* buf, size_t n) {
  if (offset > bytes_.size() || n > bytes_.size() - offset)
    throw FormatError(ErrorKind::Truncated, "read past the end", offset);
  if (n) std::memcpy(buf, bytes_.data() + offset, n);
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

}  // namespace

FileRandom::FileRandom(std::FILE* opened, const std::string& path) : path_(path), file_(opened) {
  if (!file_) throw FormatError(ErrorKind::CannotRead, "cannot open", 0, {}, path);
  // Every read seeks first; the readers above buffer for themselves.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  int64_t size = -1;
  if (Seek(file_, 0, SEEK_END) == 0) size = Tell(file_);
  if (size < 0) {
    std::fclose(file_);
    file_ = nullptr;
    throw FormatError(ErrorKind::CannotRead, "cannot find the file's length", 0, {}, path);
  }
  size_ = static_cast<uint64_t>(size);
}

FileRandom::~FileRandom() {
  if (file_) std::fclose(file_);
}

void FileRandom::ReadAt(uint64_t offset, void* buf, size_t n) {
  if (offset > size_ || n > size_ - offset) throw FormatError(ErrorKind::Truncated, "read past the end", offset, {}, path_);
  if (n == 0) return;
  if (Seek(file_, offset, SEEK_SET) != 0 || std::fread(buf, 1, n, file_) != n)
    throw FormatError(ErrorKind::CannotRead, "read failed", offset, {}, path_);
}

size_t RangeSource::Read(void* buf, size_t n) {
  auto* out = static_cast<uint8_t*>(buf);
  const size_t want = static_cast<size_t>(std::min<uint64_t>(n, size_ - pos_));
  size_t done = 0;
  while (done < want) {
    if (pos_ >= bufferAt_ && pos_ < bufferAt_ + buffer_.size()) {
      const size_t from = static_cast<size_t>(pos_ - bufferAt_);
      const size_t take = std::min(want - done, buffer_.size() - from);
      std::memcpy(out + done, buffer_.data() + from, take);
      done += take;
      pos_ += take;
      continue;
    }
    // Large reads go straight to the caller; small ones refill the buffer.
    if (want - done >= kBufferSize) {
      image_.ReadAt(begin_ + pos_, out + done, want - done);
      pos_ += want - done;
      done = want;
      break;
    }
    bufferAt_ = pos_;
    buffer_.resize(static_cast<size_t>(std::min<uint64_t>(kBufferSize, size_ - pos_)));
    image_.ReadAt(begin_ + pos_, buffer_.data(), buffer_.size());
  }
  return done;
}

uint64_t RangeSource::Skip(uint64_t n) {
  const uint64_t take = std::min(n, size_ - pos_);
  pos_ += take;
  return take;
}

uint64_t ImageEnd(RandomSource& image) {
  const uint64_t size = image.Size();
  const std::optional<PeFields> fields = FindPeFields(image, size);
  if (!fields) return size;
  uint8_t dir[8];
  image.ReadAt(fields->security, dir, 8);
  const uint64_t at = Load32(dir);
  const uint64_t length = Load32(dir + 4);
  if (at == 0 && length == 0) return size;
  // A certificate table that is not all there: the file was cut.
  if (at == 0 || length == 0 || at > size || length > size - at)
    throw FormatError(ErrorKind::Truncated, "the certificate table runs past the end", at);
  return at;
}

Sha256Digest StubHash(RandomSource& image, uint64_t size) {
  const std::optional<PeFields> fields = FindPeFields(image, size);
  if (!fields) Corrupt("the program is not a Windows program", 0);
  Sha256 hash;
  std::vector<uint8_t> buf(64 * 1024);
  for (uint64_t at = 0; at < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - at));
    image.ReadAt(at, buf.data(), n);
    for (auto [field, length] : {std::pair{fields->checksum, uint64_t{4}}, std::pair{fields->security, uint64_t{8}}}) {
      for (uint64_t k = field; k < field + length; ++k)
        if (k >= at && k < at + n) buf[static_cast<size_t>(k - at)] = 0;
    }
    hash.Update(buf.data(), n);
    at += n;
  }
  return hash.Finish();
}

Sha256Digest HashRange(RandomSource& image, uint64_t offset, uint64_t size) {
  RangeSource range(image, offset, size);
  return HashSource(range);
}

bool MemberMatches(RandomSource& image, const PayloadMember& member) {
  return member.place == MemberPlace::InFile && HashRange(image, member.offset, member.size) == member.hash;
}

Sha256Digest HashSource(ByteSource& source) {
  Sha256 hash;
  std::vector<uint8_t> buf(256 * 1024);
  while (size_t n = source.Read(buf.data(), buf.size())) hash.Update(buf.data(), n);
  return hash.Finish();
}

std::optional<Payload> ReadPayload(RandomSource& image) {
  const uint64_t end = ImageEnd(image);
  // The trailer ends in the magic, followed by at most 7 zero bytes of the
  // signer's alignment.
  uint64_t trailerEnd = 0;
  for (uint64_t pad = 0; pad < 8 && pad + kPayloadTrailerSize <= end && trailerEnd == 0; ++pad) {
    const uint64_t at = end - pad;
    uint8_t tail[16] = {};
    image.ReadAt(at - 8, tail, 8 + pad);
    if (std::memcmp(tail, kPayloadMagic, 8) != 0) continue;
    if (std::all_of(tail + 8, tail + 8 + pad, [](uint8_t b) { return b == 0; })) trailerEnd = at;
  }
  if (trailerEnd == 0) return std::nullopt;
  const uint64_t trailerAt = trailerEnd - kPayloadTrailerSize;
  uint8_t trailer[kPayloadTrailerSize];
  image.ReadAt(trailerAt, trailer, sizeof trailer);
  Payload payload;
  payload.tableOffset = Load64(trailer);
  const uint64_t tableSize = Load64(trailer + 8);
  if (tableSize > kMaxPayloadTable || payload.tableOffset > trailerAt || tableSize > trailerAt - payload.tableOffset ||
      trailerAt - payload.tableOffset - tableSize >= 8)
    Corrupt("the payload's table lies outside the file", trailerAt);
  std::vector<uint8_t> table(static_cast<size_t>(tableSize));
  image.ReadAt(payload.tableOffset, table.data(), table.size());
  uint8_t gap[8] = {};
  const size_t gapSize = static_cast<size_t>(trailerAt - payload.tableOffset - tableSize);
  image.ReadAt(payload.tableOffset + tableSize, gap, gapSize);
  if (!std::all_of(gap, gap + gapSize, [](uint8_t b) { return b == 0; }))
    Corrupt("the payload has bytes between its table and its trailer", payload.tableOffset + tableSize);
  const Sha256Digest tableHash = Sha256Of(table.data(), table.size());
  if (!std::equal(tableHash.begin(), tableHash.end(), trailer + 16))
    Corrupt("the payload's table does not match its hash", payload.tableOffset);

  size_t pos = 0;
  auto need = [&](size_t n) {
    if (n > table.size() - pos) Corrupt("the payload's table is cut short", payload.tableOffset + pos);
    const uint8_t* p = table.data() + pos;
    pos += n;
    return p;
  };
  if (Load32(need(4)) != kPayloadVersion) Corrupt("the payload's table is of another version", payload.tableOffset);
  payload.stubSize = Load64(need(8));
  std::memcpy(payload.stubHash.data(), need(32), 32);
  const uint32_t count = Load32(need(4));
  constexpr size_t kMinEntry = 1 + 2 + 1 + 8 + 8 + 32;
  if (count > kMaxPayloadMembers || count > (table.size() - pos) / kMinEntry)
    Corrupt("the payload's table lists more members than it holds", payload.tableOffset);
  if (payload.stubSize > payload.tableOffset) Corrupt("the program runs into the payload", payload.tableOffset);
  uint64_t previousEnd = payload.stubSize;
  for (uint32_t k = 0; k < count; ++k) {
    PayloadMember m;
    const uint8_t place = *need(1);
    if (place > 1) Corrupt("a member of the payload has an unknown place", payload.tableOffset + pos);
    m.place = static_cast<MemberPlace>(place);
    const uint16_t nameLength = Load16(need(2));
    if (nameLength == 0) Corrupt("a member of the payload has no name", payload.tableOffset + pos);
    const uint8_t* name = need(nameLength);
    m.name.assign(reinterpret_cast<const char*>(name), nameLength);
    m.offset = Load64(need(8));
    m.size = Load64(need(8));
    std::memcpy(m.hash.data(), need(32), 32);
    if (m.place == MemberPlace::InFile) {
      if (m.offset < previousEnd || m.offset > payload.tableOffset || m.size > payload.tableOffset - m.offset)
        Corrupt("the member " + m.name + " lies outside the payload", payload.tableOffset + pos);
      previousEnd = m.offset + m.size;
    } else if (m.offset != 0) {
      Corrupt("the member " + m.name + " beside the program has an offset", payload.tableOffset + pos);
    }
    if (payload.Find(m.name)) Corrupt("the member " + m.name + " is listed twice", payload.tableOffset + pos);
    payload.members.push_back(std::move(m));
  }
  if (pos != table.size()) Corrupt("the payload's table has bytes after its members", payload.tableOffset + pos);
  if (previousEnd != payload.tableOffset) Corrupt("the payload has bytes that no member holds", previousEnd);
  if (StubHash(image, payload.stubSize) != payload.stubHash)
    Corrupt("the program does not match the payload's table", 0);
  return payload;
}

std::vector<uint8_t> SerializeTable(const Payload& payload) {
  std::vector<uint8_t> out;
  Put32(out, kPayloadVersion);
  Put64(out, payload.stubSize);
  out.insert(out.end(), payload.stubHash.begin(), payload.stubHash.end());
  Put32(out, static_cast<uint32_t>(payload.members.size()));
  for (const PayloadMember& m : payload.members) {
    out.push_back(static_cast<uint8_t>(m.place));
    out.push_back(static_cast<uint8_t>(m.name.size()));
    out.push_back(static_cast<uint8_t>(m.name.size() >> 8));
    out.insert(out.end(), m.name.begin(), m.name.end());
    Put64(out, m.offset);
    Put64(out, m.size);
    out.insert(out.end(), m.hash.begin(), m.hash.end());
  }
  return out;
}

PayloadWriter::PayloadWriter(ByteSink& sink, RandomSource& stub) : sink_(sink) {
  if (sink.Position() != 0) throw FormatError(ErrorKind::CannotWrite, "the program must start the file");
  payload_.stubSize = stub.Size();
  payload_.stubHash = StubHash(stub, stub.Size());
  std::vector<uint8_t> buf(256 * 1024);
  for (uint64_t at = 0; at < stub.Size();) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), stub.Size() - at));
    stub.ReadAt(at, buf.data(), n);
    sink_.Write(buf.data(), n);
    at += n;
  }
}

namespace {

void CheckName(const std::string& name, const Payload& payload) {
  if (name.empty() || name.size() > 0xFFFF) throw FormatError(ErrorKind::BadName, "a member's name is empty or too long");
  if (payload.Find(name)) throw FormatError(ErrorKind::BadName, "the member " + name + " is given twice");
  if (payload.members.size() >= kMaxPayloadMembers) throw FormatError(ErrorKind::CannotWrite, "too many members");
}

}  // namespace

void PayloadWriter::AddMember(const std::string& name, ByteSource& content) {
  CheckName(name, payload_);
  PayloadMember m;
  m.name = name;
  m.offset = sink_.Position();
  Sha256 hash;
  std::vector<uint8_t> buf(256 * 1024);
  while (size_t n = content.Read(buf.data(), buf.size())) {
    hash.Update(buf.data(), n);
    sink_.Write(buf.data(), n);
    m.size += n;
  }
  m.hash = hash.Finish();
  payload_.members.push_back(std::move(m));
}

void PayloadWriter::NoteBeside(const std::string& name, uint64_t size, const Sha256Digest& hash) {
  CheckName(name, payload_);
  payload_.members.push_back(PayloadMember{name, MemberPlace::BesideProgram, 0, size, hash});
}

void PayloadWriter::Finish() {
  payload_.tableOffset = sink_.Position();
  const std::vector<uint8_t> table = SerializeTable(payload_);
  if (table.size() > kMaxPayloadTable) throw FormatError(ErrorKind::CannotWrite, "the payload's table is too large");
  sink_.Write(table.data(), table.size());
  // The whole payload ends on a multiple of 8, so a signature needs no padding.
  const uint8_t zeros[8] = {};
  const uint64_t end = sink_.Position() + kPayloadTrailerSize;
  if (end % 8) sink_.Write(zeros, 8 - end % 8);
  std::vector<uint8_t> trailer;
  Put64(trailer, payload_.tableOffset);
  Put64(trailer, table.size());
  const Sha256Digest hash = Sha256Of(table.data(), table.size());
  trailer.insert(trailer.end(), hash.begin(), hash.end());
  trailer.insert(trailer.end(), kPayloadMagic, kPayloadMagic + 8);
  sink_.Write(trailer.data(), trailer.size());
}

}  // namespace pack
