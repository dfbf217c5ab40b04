/*
 * Resolves a setup member's name to a byte stream, either a range inside the program or a loose
 * file in the folder, and checks it against the payload's table when there is one. OfProgram loads
 * that table; Listed then looks a name up in it, and Open wraps the bytes in a Reader that hashes
 * them as they pass. The hash is judged only in Verify, so bytes handed out before that call are
 * still unproven. CheckAll and CopyTo both go through this path. A Reader points into the table,
 * so the SetupSource must outlive it.
 */
#include "setupwork/SetupSource.h"
#include "pack/error.h"
#include "win/files.h"
#include "win/replacing_file.h"
#include "win/text.h"

#include <cerrno>
#include <vector>

namespace setupwork {

namespace {

// The configuration's names are UTF-8 here and GBK in the table.
std::string TableName(const std::string& name) {
  // A name that GBK cannot hold becomes an empty text here instead of raising.
  std::string gbk = win::ToGbk(name).value_or(std::string());
  // "a/b.dat" is looked up as "a\b.dat".
  for (char& c : gbk)
    if (c == '/') c = '\\';  // never a GBK trail byte
  return gbk;
}

// Reads a source and, when it is listed, hashes what it reads.
class Reader final : public MemberReader {
 public:
  // `image` is null for a loose file, and `listed` is null when nothing is to be checked.
  Reader(std::unique_ptr<pack::ByteSource> source, std::unique_ptr<pack::RandomSource> image,
         const pack::PayloadMember* listed, std::string where)
      : image_(std::move(image)), source_(std::move(source)), listed_(listed), where_(std::move(where)) {}

  size_t Read(void* buf, size_t n) override {
    const size_t got = source_->Read(buf, n);
    if (listed_) hash_.Update(buf, got);
    read_ += got;
    return got;
  }
  uint64_t Size() const override { return source_->Size(); }
  // Skipped bytes must enter the hash too, so a checked member is read through instead of jumped
  // over: for n = 100000 that is 65536 bytes, then 34464. The count returned is smaller than n
  // when the source ends first.
  uint64_t Skip(uint64_t n) override {
    if (!listed_) return source_->Skip(n);
    std::vector<uint8_t> buf(64 * 1024);
    uint64_t done = 0;
    while (done < n) {
      const size_t got = Read(buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), n - done)));
      if (got == 0) break;
      done += got;
    }
    return done;
  }
  void Verify() override {
    if (!listed_) return;
    // Reads to the end, however much the caller has used, since the hash covers the whole member.
    Skip(UINT64_MAX);
    if (read_ != listed_->size || hash_.Finish() != listed_->hash)
      throw SetupDamaged("the setup file does not match its hash: " + where_);
    // A second Verify returns at once, so the finished hash is not finished again.
    listed_ = nullptr;
  }

 private:
  // Fields are destroyed in reverse order, so the source goes before the image it refers to.
  std::unique_ptr<pack::RandomSource> image_;  // before the source that reads it
  std::unique_ptr<pack::ByteSource> source_;
  const pack::PayloadMember* listed_;
  std::string where_;
  pack::Sha256 hash_;
  uint64_t read_ = 0;
};

}  // namespace

SetupSource SetupSource::OfProgram(const std::string& program, const std::string& folder) {
  SetupSource source(folder);
  source.program_ = program;
  try {
    errno = 0;
    pack::FileRandom image(win::OpenForReading(program), program);
    source.payload_ = pack::ReadPayload(image);
  } catch (const pack::FormatError& e) {
    throw SetupDamaged(std::string("the setup program's payload is damaged: ") + e.what());
  }
  if (source.payload_) {
    // One member inside the program is enough to make it a single-file setup.
    for (const pack::PayloadMember& m : source.payload_->members)
      if (m.place == pack::MemberPlace::InFile) source.single_ = true;
  }
  return source;
}

// Null means that there is no table to check against; a table that lacks the name raises instead.
const pack::PayloadMember* SetupSource::Listed(const std::string& name) const {
  if (!payload_) return nullptr;
  const pack::PayloadMember* m = payload_->Find(TableName(name));
  if (!m) throw SetupDamaged("the setup has no " + name);
  return m;
}

std::string SetupSource::Where(const std::string& name) const {
  // Uses Find and not Listed, so that naming a place for a message never raises for an unlisted
  // name.
  const pack::PayloadMember* m = payload_ ? payload_->Find(TableName(name)) : nullptr;
  if (m && m->place == pack::MemberPlace::InFile) return program_ + ":" + name;
  return folder_ + "\\" + name;
}

std::unique_ptr<MemberReader> SetupSource::Open(const std::string& name) const { return Open(name, true); }

std::unique_ptr<pack::ByteSource> SetupSource::OpenToList(const std::string& name) const { return Open(name, false); }

std::unique_ptr<MemberReader> SetupSource::Open(const std::string& name, bool hashed) const {
  const pack::PayloadMember* found = Listed(name);
  // The lookup above runs even when nothing is hashed: an unlisted name still raises, and `found`
  // still tells where the bytes are.
  const pack::PayloadMember* m = hashed ? found : nullptr;
  const std::string where = Where(name);
  errno = 0;
  if (found && found->place == pack::MemberPlace::InFile) {
    auto image = std::make_unique<pack::FileRandom>(win::OpenForReading(program_), program_);
    // The range refers to the image object itself, which stays at its address when its owning
    // pointer moves into the Reader.
    auto range = std::make_unique<pack::RangeSource>(*image, found->offset, found->size);
    return std::make_unique<Reader>(std::move(range), std::move(image), m, where);
  }
  auto file = std::make_unique<pack::FileSource>(win::OpenForReading(where), where);
  return std::make_unique<Reader>(std::move(file), nullptr, m, where);
}

void SetupSource::CheckAll() const {
  if (!payload_) return;
  for (const pack::PayloadMember& m : payload_->members) {
    // The table's name goes to UTF-8 because Open and Where convert it back for their own lookup.
    const std::string name = win::FromGbk(m.name);
    // A file missing beside the program fails where it is used, as in any
    // folder (the uninstaller's folder holds the configuration alone).
    if (m.place == pack::MemberPlace::BesideProgram && !win::FileExists(Where(name))) continue;
    try {
      std::unique_ptr<MemberReader> reader = Open(name);
      reader->Verify();
    } catch (const pack::FormatError& e) {
      throw SetupDamaged("cannot read " + Where(name) + ": " + e.what());
    }
  }
}

void SetupSource::CopyTo(const std::string& name, const std::string& path) const {
  std::unique_ptr<MemberReader> reader = Open(name);
  win::ReplacingFile out(path);
  if (!out.Create()) win::ThrowLastError("cannot create " + path);
  std::vector<uint8_t> buf(256 * 1024);
  while (size_t n = reader->Read(buf.data(), buf.size()))
    if (!out.Write(buf.data(), n)) win::ThrowLastError("cannot write " + path);
  // Must come before Commit: a mismatch raises here, while the new file has not yet taken its
  // final name.
  reader->Verify();
  if (!out.Commit()) win::ThrowLastError("cannot write " + path);
}

}  // namespace setupwork
