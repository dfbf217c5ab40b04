/*
 * Tests the SHA-256 code, the payload appended to a program file, and the buffered reading of a
 * range. Build makes a program with a payload and Signed adds a certificate table to it; ReadOf
 * and Accepted then say how the reader takes the result. The refusal tests start from such a good
 * file and cut it, change one byte, or rebuild its table with a matching hash. Random contents
 * come from fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <optional>

#include "fixtures.h"
#include "pack/error.h"
#include "pack/payload.h"
#include "pack/sha256.h"

using namespace packtest;

namespace {

std::string Hex(const Bytes& b) { return pack::HexOf(pack::Sha256Of(b.data(), b.size())); }

TEST(Sha256, KnownVectorsInOneAndManyPieces) {
  struct Case {
    std::string text;
    const char* digest;
  };
  // The lengths matter for the padding, which needs 9 bytes: 56 bytes of text leave only 8 in the
  // block and force a second one, and 1000000 is exactly 15625 blocks, so its padding fills a
  // block of its own.
  const std::vector<Case> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pack::HexOf(pack::Sha256Of(c.text.data(), c.text.size())), c.digest) << c.text.size();
    // Pieces that cross the 64-byte blocks at every place.
    for (size_t piece : {1, 7, 55, 56, 63, 64, 65, 1000}) {
      pack::Sha256 h;
      // For the empty text this loop does not run, so Finish must also work without any Update.
      for (size_t at = 0; at < c.text.size(); at += piece)
        h.Update(c.text.data() + at, std::min(piece, c.text.size() - at));
      EXPECT_EQ(pack::HexOf(h.Finish()), c.digest) << c.text.size() << " in pieces of " << piece;
    }
  }
}

TEST(Sha256, AgreesWithSha256sum) {
  if (std::system("command -v sha256sum >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sha256sum";
  // The process id keeps test runs going on at the same time from sharing the file.
  const auto path = std::filesystem::temp_directory_path() / ("sha256-" + std::to_string(getpid()));
  // 119 is 64 + 55, the longest text whose 9 bytes of padding still fit into its second block.
  for (size_t size : {size_t{0}, size_t{119}, size_t{4096}, size_t{300001}}) {
    const Bytes data = RandomBytes(size, static_cast<uint32_t>(size));
    // The stream is a temporary that ends with this statement, which flushes and closes the file
    // before sha256sum opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    FILE* p = popen(("sha256sum " + path.string()).c_str(), "r");
    ASSERT_NE(p, nullptr);
    // Room for the 64 hex digits and a final zero; the file name that sha256sum prints after them
    // is not read.
    char line[65] = {};
    ASSERT_EQ(std::fread(line, 1, 64, p), 64u);
    pclose(p);
    EXPECT_EQ(Hex(data), std::string(line)) << size;
  }
  std::filesystem::remove(path);
}

// The security directory's place in the stub: PE header at 0x80, then 24 bytes of signature and
// file header, then the offset in the optional header, which is 16 bytes more in the 64-bit form.
// This gives 280 or 296.
size_t SecurityAt(bool wide) { return 0x80 + 24 + (wide ? 144 : 128); }
// The checksum lies at the same offset in both widths, so no flag is needed: 216.
size_t ChecksumAt() { return 0x80 + 24 + 64; }

struct Built {
  Bytes file;
  Bytes config, package, loose;
};

// Puts three members into the file and notes a fourth that lies beside it. The contents are
// returned too, for comparison with what is read back.
Built Build(bool wide) {
  Built b;
  b.config = RandomBytes(333, 1);
  b.package = RandomBytes(1500, 2);
  b.loose = ToBytes("说明");
  const Bytes stub = PeStub(wide);
  pack::SpanRandom stubSource(stub);
  pack::VectorSink sink;
  pack::PayloadWriter writer(sink, stubSource);
  for (auto [name, bytes] : {std::pair<const char*, Bytes*>{"initconfig", &b.config}, {"程序.pak", &b.package},
                             {"files\\说明.txt", &b.loose}}) {
    pack::SpanSource content(*bytes);
    writer.AddMember(name, content);
  }
  // Only the size and hash of these bytes are handed to the writer, not the bytes themselves.
  const Bytes beside = ToBytes("beside");
  writer.NoteBeside("other.pak", beside.size(), pack::Sha256Of(beside.data(), beside.size()));
  writer.Finish();
  b.file = sink.bytes();
  return b;
}

// Signing as the signer does it: zero bytes to a multiple of 8, then the
// certificate table, named by the security directory; the checksum changes.
Bytes Signed(Bytes file, bool wide, size_t extraPadding) {
  // Build's file is already a multiple of 8 long, so 0 is the regular case. With 5 the
  // certificates start off the boundary, and the payload must still be found.
  file.insert(file.end(), extraPadding, 0);
  const size_t at = file.size();
  const Bytes certificate = RandomBytes(300, 9);
  Put(file, certificate);
  // The security directory holds a plain file offset and then a size, unlike the other
  // directories, which hold memory addresses.
  pack::StoreLE32(&file[SecurityAt(wide)], static_cast<int32_t>(at));
  pack::StoreLE32(&file[SecurityAt(wide) + 4], static_cast<int32_t>(certificate.size()));
  pack::StoreLE32(&file[ChecksumAt()], 0x12345678);
  return file;
}

// Tells three outcomes apart: a payload, no payload at all (both fields unset), and a payload
// refused with FormatError.
struct Read {
  std::optional<pack::Payload> payload;
  bool threw = false;
};

Read ReadOf(const Bytes& file) {
  pack::SpanRandom image(file);
  Read r;
  try {
    r.payload = pack::ReadPayload(image);
  } catch (const pack::FormatError&) {
    r.threw = true;
  }
  return r;
}

// Accepted: the table holds and every member matches its hash.
bool Accepted(const Bytes& file) {
  const Read r = ReadOf(file);
  // Having no payload and having a refused one both count as not accepted.
  if (!r.payload) return false;
  pack::SpanRandom image(file);
  for (const pack::PayloadMember& m : r.payload->members)
    if (m.place == pack::MemberPlace::InFile && !pack::MemberMatches(image, m)) return false;
  return true;
}

TEST(Payload, RoundTripsMembersOfAStubOfEitherWidth) {
  for (bool wide : {false, true}) {
    const Built b = Build(wide);
    EXPECT_EQ(b.file.size() % 8, 0u);
    for (const Bytes& file : {b.file, Signed(b.file, wide, 0), Signed(b.file, wide, 5)}) {
      const Read r = ReadOf(file);
      ASSERT_TRUE(r.payload) << wide;
      const pack::Payload& p = *r.payload;
      EXPECT_EQ(p.stubSize, 1024u);
      ASSERT_EQ(p.members.size(), 4u);
      pack::SpanRandom image(file);
      for (auto [name, bytes] : {std::pair<const char*, const Bytes*>{"initconfig", &b.config},
                                 {"程序.pak", &b.package}, {"files\\说明.txt", &b.loose}}) {
        const pack::PayloadMember* m = p.Find(name);
        ASSERT_NE(m, nullptr) << name;
        // Reads the bytes directly at the recorded offset, so the place is checked apart from the
        // hash.
        Bytes got(m->size);
        image.ReadAt(m->offset, got.data(), got.size());
        EXPECT_EQ(got, *bytes) << name;
        EXPECT_TRUE(pack::MemberMatches(image, *m));
      }
      const pack::PayloadMember* beside = p.Find("other.pak");
      ASSERT_NE(beside, nullptr);
      EXPECT_EQ(beside->place, pack::MemberPlace::BesideProgram);
      EXPECT_EQ(pack::HexOf(beside->hash), Hex(ToBytes("beside")));
    }
  }
}

TEST(Payload, AProgramWithoutOneHasNone) {
  for (bool wide : {false, true}) {
    const Read r = ReadOf(PeStub(wide));
    EXPECT_FALSE(r.payload);
    // A program without a payload is a normal case and must not be reported as damage.
    EXPECT_FALSE(r.threw);
  }
  const Read notPe = ReadOf(ToBytes("not a program at all, but long enough to hold a trailer of fifty-six bytes"));
  EXPECT_FALSE(notPe.payload);
}

TEST(Payload, EveryTruncationIsRefused) {
  for (bool wide : {false, true}) {
    const Built b = Build(wide);
    for (size_t size = 0; size < b.file.size(); ++size) {
      const Bytes cut(b.file.begin(), b.file.begin() + static_cast<ptrdiff_t>(size));
      ASSERT_FALSE(Accepted(cut)) << size;
    }
    const Bytes signedFile = Signed(b.file, wide, 3);
    // Starts at the first byte of the certificates. The payload is whole in each of these cuts,
    // but the security directory names a table that runs past the end of the file.
    for (size_t size = b.file.size() + 3; size < signedFile.size(); ++size) {
      const Bytes cut(signedFile.begin(), signedFile.begin() + static_cast<ptrdiff_t>(size));
      ASSERT_FALSE(Accepted(cut)) << "signed, cut at " << size;
    }
  }
}

TEST(Payload, EveryChangedByteIsRefused) {
  for (bool wide : {false, true}) {
    const Built b = Build(wide);
    for (const Bytes& whole : {b.file, Signed(b.file, wide, 0)}) {
      // In the signed file the walk also stops where the payload ends; changes to the certificates
      // are not tried.
      const size_t end = whole.size() == b.file.size() ? whole.size() : b.file.size();
      for (size_t at = 0; at < end; ++at) {
        // Signing rewrites these two fields: they are outside every hash.
        if ((at >= ChecksumAt() && at < ChecksumAt() + 4) || (at >= SecurityAt(wide) && at < SecurityAt(wide) + 8))
          continue;
        Bytes changed = whole;
        // Flipping one bit makes sure the byte really differs, whatever it was.
        changed[at] ^= 0x20;
        ASSERT_FALSE(Accepted(changed)) << "byte " << at << " of " << whole.size();
      }
    }
  }
}

TEST(Payload, TablesThatLieAreRefusedEvenWithAMatchingHash) {
  // A table rebuilt with its hash made to match: the bounds still hold.
  const Built b = Build(false);
  const pack::Payload good = *ReadOf(b.file).payload;
  // Keeps all bytes before the table and writes a new table, padding and trailer after them, so
  // only what the table says can be wrong.
  auto withTable = [&](const pack::Payload& p) {
    Bytes file(b.file.begin(), b.file.begin() + static_cast<ptrdiff_t>(good.tableOffset));
    const std::vector<uint8_t> table = pack::SerializeTable(p);
    Put(file, Bytes(table.begin(), table.end()));
    while ((file.size() + pack::kPayloadTrailerSize) % 8) file.push_back(0);
    // Trailer layout: table offset at 0, table size at 8, table hash at 16, magic at 48, 56 bytes
    // in all. Both numbers are stored low byte first, and the size leaves out the padding.
    Bytes trailer(pack::kPayloadTrailerSize, 0);
    for (int i = 0; i < 8; ++i) trailer[i] = static_cast<uint8_t>(good.tableOffset >> (8 * i));
    for (int i = 0; i < 8; ++i) trailer[8 + i] = static_cast<uint8_t>(uint64_t{table.size()} >> (8 * i));
    const pack::Sha256Digest h = pack::Sha256Of(table.data(), table.size());
    std::copy(h.begin(), h.end(), trailer.begin() + 16);
    std::copy(pack::kPayloadMagic, pack::kPayloadMagic + 8, trailer.begin() + 48);
    Put(file, trailer);
    return file;
  };
  // The unchanged table must pass, or the refusals below could come from the rebuilding itself.
  EXPECT_TRUE(Accepted(withTable(good)));
  struct Case {
    const char* what;
    void (*change)(pack::Payload&);
  };
  // Members stand in the order Build added them, with the one beside the program at index 3. The
  // wrapping size is the subtle case: offset 2000 plus 2^64 - 1 comes to 1999, which a plain check
  // of the sum against the table offset would let through.
  const Case cases[] = {
      {"a member past the table", [](pack::Payload& p) { p.members[1].size += 1u << 20; }},
      {"a size that wraps", [](pack::Payload& p) { p.members[1].size = ~uint64_t{0}; }},
      {"members that overlap", [](pack::Payload& p) { p.members[1].offset -= 1; }},
      {"a member inside the program", [](pack::Payload& p) { p.members[0].offset = 10; }},
      {"a gap no member holds", [](pack::Payload& p) { p.members[2].size -= 1; }},
      {"a stub that runs into the payload", [](pack::Payload& p) { p.stubSize = p.tableOffset + 1; }},
      {"a stub of another hash", [](pack::Payload& p) { p.stubHash[0] ^= 1; }},
      {"a name given twice", [](pack::Payload& p) { p.members[2].name = "initconfig"; }},
      {"a member beside the program with an offset", [](pack::Payload& p) { p.members[3].offset = 5; }},
  };
  for (const Case& c : cases) {
    pack::Payload p = good;
    c.change(p);
    // Hash and magic are right here, so the reader has to throw; merely finding no payload would
    // not do.
    EXPECT_TRUE(ReadOf(withTable(p)).threw) << c.what;
  }
}

TEST(Payload, TheWriterRefusesAStubThatIsNoProgram) {
  // As long as the stubs used above, so it is the content that gets it refused, and already in the
  // constructor.
  const Bytes notPe(1024, 1);
  pack::SpanRandom stub(notPe);
  pack::VectorSink sink;
  EXPECT_THROW(pack::PayloadWriter(sink, stub), pack::FormatError);
}

}  // namespace

namespace {

// The range's own buffer against reads of every size, skips between them,
// and a range that ends inside a buffer's worth.
TEST(RangeSource, GivesTheRangeWhateverTheReads) {
  const Bytes image = RandomBytes(3 * pack::RangeSource::kBufferSize + 777, 5);
  pack::SpanRandom random(image);
  // The whole image, a range that starts at an odd offset and ends 5 bytes past two buffers'
  // worth, the last 10 bytes, and an empty range.
  for (auto [offset, size] : {std::pair<uint64_t, uint64_t>{0, image.size()}, {13, 2 * pack::RangeSource::kBufferSize + 5},
                              {image.size() - 10, 10}, {100, 0}}) {
    for (size_t piece : {size_t{1}, size_t{4}, size_t{4099}, pack::RangeSource::kBufferSize + 1}) {
      pack::RangeSource range(random, offset, size);
      Bytes got;
      Bytes buf(piece);
      // Reads with a skip of 3 bytes after each, the skipped bytes taken
      // from the image, until both give nothing.
      for (;;) {
        const size_t n = range.Read(buf.data(), buf.size());
        got.insert(got.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(n));
        // Taken after the read bytes are added and before the skip, so it is where the skip
        // begins. If Skip moved by another count than it returns, the next read would give shifted
        // bytes and the comparison would fail.
        const uint64_t at = offset + got.size();
        const uint64_t skipped = range.Skip(3);
        got.insert(got.end(), image.begin() + static_cast<ptrdiff_t>(at),
                   image.begin() + static_cast<ptrdiff_t>(at + skipped));
        // A skip of 0 alone is not enough to stop. For 10 bytes in pieces of 4: read 4, skip 3,
        // read 3, skip 0, and only the next round gives nothing twice.
        if (n == 0 && skipped == 0) break;
      }
      EXPECT_EQ(got, Bytes(image.begin() + static_cast<ptrdiff_t>(offset),
                           image.begin() + static_cast<ptrdiff_t>(offset + size)))
          << offset << "+" << size << " in pieces of " << piece;
    }
  }
}

}  // namespace
