#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fixtures.h"
#include "pack/package.h"

using namespace packtest;

namespace {

const std::string kDir = "C:\\T";

// A false result and an exception are different answers: a full header with wrong bytes gives
// false with threw unset, while a damaged or cut package throws. The fields after threw are filled
// from the exception and keep their defaults otherwise.
struct Outcome {
  bool result = false;
  bool threw = false;
  pack::ErrorKind kind{};
  uint64_t offset = 0;
  std::string entry;
  std::string what;
};

// Catches FormatError alone, so another exception type escapes and fails the test instead of
// passing for an answer about the format.
Outcome Extract(const Bytes& package, RecordingTarget& target, const std::string& dir = kDir) {
  pack::SpanSource source(package);
  Outcome run;
  try {
    run.result = pack::ExtractPackage(source, dir, target, pack::IsGbkLeadByte);
  } catch (const pack::FormatError& e) {
    run.threw = true;
    run.kind = e.kind();
    run.offset = e.offset();
    run.entry = e.entry();
    run.what = e.what();
  }
  return run;
}

// The hold-point count in the progress test relies on these sizes: it allows three blocks for the
// 40000 bytes and two for the 20000.
const Bytes kOne = TextBytes(40000, 21);
const Bytes kTwo = RandomBytes(20000, 22);

Bytes TwoEntryPackage() {
  Bytes pkg = Header();
  PutEntry(pkg, "one.txt", Encode(kOne));
  PutEntry(pkg, "sub\\two.bin", Encode(kTwo));
  PutLE32(pkg, -1);
  return pkg;
}

TEST(ExtractPackage, HeaderOnlyReturnsTrueAndResetsProgress) {
  RecordingTarget t;
  const Outcome run = Extract(Header(), t);
  EXPECT_TRUE(run.result);
  EXPECT_EQ(t.events, std::vector<std::string>{"pos 0"});
}

TEST(ExtractPackage, InvalidHeadersLeaveNoTrace) {
  struct Case {
    size_t at;
    uint8_t value;
  };
  // Each case changes one byte of an otherwise valid package, so the refusal can only come from
  // that byte. The log must stay empty, without even the "pos 0" that a bare valid header
  // produces.
  for (const Case c : {Case{0, 2}, Case{4, 1}, Case{8, 1}, Case{12, 0x80}, Case{16, 5}, Case{17, 'q'}, Case{20, 'Y'}}) {
    Bytes pkg = TwoEntryPackage();
    pkg[c.at] = c.value;
    RecordingTarget t;
    const Outcome run = Extract(pkg, t);
    EXPECT_FALSE(run.threw) << c.at;
    EXPECT_FALSE(run.result) << c.at;
    EXPECT_TRUE(t.events.empty()) << c.at;
  }
  // Bytes 21..23 are not examined.
  Bytes pkg = TwoEntryPackage();
  pkg[21] = pkg[22] = pkg[23] = 0xEE;
  RecordingTarget t;
  EXPECT_TRUE(Extract(pkg, t).result);
}

TEST(ExtractPackage, ShorterThanHeaderIsCutShort) {
  // 23 is one byte short of the 24-byte header. A header that cannot be read in full throws
  // Truncated, where a full one with wrong bytes returns false.
  for (size_t n : {0u, 1u, 23u}) {
    RecordingTarget t;
    const Bytes header = Header();
    const Outcome run = Extract(Bytes(header.begin(), header.begin() + n), t);
    ASSERT_TRUE(run.threw);
    EXPECT_EQ(run.kind, pack::ErrorKind::Truncated);
    EXPECT_TRUE(t.events.empty());
  }
}

// The call order: record, show, max before the content; the position adds
// up the content lengths; each entry's file is committed whole.
TEST(ExtractPackage, ExtractsEntriesInOrderWithProgress) {
  const Bytes pkg = TwoEntryPackage();
  const size_t c1 = Encode(kOne).size(), c2 = Encode(kTwo).size();
  // max is what is left of the package after the entry's name: all but the 24-byte header, the
  // 4-byte name length and the 7 bytes of "one.txt".
  const int64_t afterName1 = static_cast<int64_t>(pkg.size() - 24 - 4 - 7);
  // Up to the end of the second name the reader also passes the content length (4), the content
  // (c1), the next name length (4) and the 11 bytes of the stored name, directory included.
  const int64_t afterName2 = afterName1 - static_cast<int64_t>(4 + c1 + 4 + 11);
  RecordingTarget t;
  const Outcome run = Extract(pkg, t);
  ASSERT_TRUE(run.result) << run.what;
  const std::vector<std::string> expected = {"pos 0",
                                             "record C:\\T\\one.txt",
                                             "show C:\\T\\one.txt",
                                             "max " + std::to_string(afterName1),
                                             "commit C:\\T\\one.txt",
                                             "pos " + std::to_string(c1),
                                             "record C:\\T\\two.bin",
                                             "show C:\\T\\two.bin",
                                             "max " + std::to_string(afterName2),
                                             "commit C:\\T\\two.bin",
                                             "pos " + std::to_string(c1 + c2)};
  EXPECT_EQ(t.events, expected);
  EXPECT_EQ(t.files["C:\\T\\one.txt"], ToString(kOne));
  EXPECT_EQ(t.files["C:\\T\\two.bin"], ToString(kTwo));
  // A hold point between the entries and after every block.
  EXPECT_GE(t.gates, 1 + 3 + 2);
}

TEST(ExtractPackage, ListEndsAtMinusOneOrAtEndOfFile) {
  Bytes pkg = TwoEntryPackage();
  Put(pkg, ToBytes("anything after the end marker"));
  RecordingTarget t;
  EXPECT_TRUE(Extract(pkg, t).result);
  EXPECT_EQ(t.files.size(), 2u);

  Bytes noMarker = Header();
  PutEntry(noMarker, "a", Encode(kTwo));
  RecordingTarget t2;
  EXPECT_TRUE(Extract(noMarker, t2).result);
  EXPECT_EQ(t2.files.size(), 1u);

  Bytes markerFirst = Header();
  PutLE32(markerFirst, -1);
  PutEntry(markerFirst, "a", Encode(kTwo));
  RecordingTarget t3;
  EXPECT_TRUE(Extract(markerFirst, t3).result);
  EXPECT_TRUE(t3.files.empty());
}

// Packages that end at the points where the list stops: the entry at hand is
// recorded and shown, but nothing is written, and the result is true.
TEST(ExtractPackage, EndsAfterNameOrAfterContentLength) {
  Bytes afterName = Header();
  PutLE32(afterName, 5);
  Put(afterName, std::string("a.txt"));
  RecordingTarget t;
  EXPECT_TRUE(Extract(afterName, t).result);
  EXPECT_EQ(t.events, (std::vector<std::string>{"pos 0", "record C:\\T\\a.txt", "show C:\\T\\a.txt"}));

  Bytes afterLength = afterName;
  // Four bytes follow the name, hence "max 4" below. The 1000 bytes promised here are not reported
  // as cut short, because the package ends right after the length.
  PutLE32(afterLength, 1000);
  RecordingTarget t2;
  EXPECT_TRUE(Extract(afterLength, t2).result);
  EXPECT_EQ(t2.events, (std::vector<std::string>{"pos 0", "record C:\\T\\a.txt", "show C:\\T\\a.txt", "max 4"}));

  // Only a name length (the file's last four bytes) also ends the list.
  Bytes lengthOnly = Header();
  // A 99-byte name would be Truncated if part of it followed; with nothing at all after the
  // length, the reader takes this as the end of the list.
  PutLE32(lengthOnly, 99);
  RecordingTarget t3;
  EXPECT_TRUE(Extract(lengthOnly, t3).result);
  EXPECT_EQ(t3.events, std::vector<std::string>{"pos 0"});
}

struct NameCase {
  std::string stored;
  std::string written;  // empty: refused as BadName
};

TEST(ExtractPackage, UsesOnlyTheFileNamePartAndRefusesUnsafeNames) {
  const std::vector<NameCase> cases = {
      {"dir\\sub\\a.txt", "a.txt"},
      {"dir/sub/b.txt", "b.txt"},
      {"c:c.txt", "c.txt"},
      {"..\\..\\evil.txt", "evil.txt"},
      {"\x95\x5C.txt", "\x95\x5C.txt"},  // 0x5C as second byte of a GBK character
      {"d\\\xB1\x5C", "\xB1\x5C"},       // ... at the very end
      {"..", ""},
      {".", ""},
      {"...", ""},
      {".. ", ""},
      {"a\\..", ""},
      {"a/.", ""},
      {"dir\\", ""},
      {"x:", ""},
      {"a\x01.txt", ""},
      {std::string("a\0b", 3), ""},
      // Names setuppack refuses by the same rule: Windows would write them
      // under another name (over readme.txt) or open a device.
      {"readme.txt.", ""},
      {"dir\\readme.txt ", ""},
      {"nul.txt", ""},
      {"COM1", ""},
      {"a?.txt", ""},
      {"a|b", ""},
      {"\x95\x7C.txt", "\x95\x7C.txt"},  // 0x7C as second byte of a GBK character
  };
  for (const NameCase& c : cases) {
    Bytes pkg = Header();
    PutEntry(pkg, c.stored, Encode(kTwo));
    RecordingTarget t;
    const Outcome run = Extract(pkg, t);
    if (c.written.empty()) {
      ASSERT_TRUE(run.threw) << c.stored;
      EXPECT_EQ(run.kind, pack::ErrorKind::BadName) << c.stored;
      // The error carries the stored name with its directories, not the part left after cutting,
      // so the entry can be found in the package.
      EXPECT_EQ(run.entry, c.stored);
      EXPECT_EQ(t.events, std::vector<std::string>{"pos 0"}) << "nothing recorded for " << c.stored;
    } else {
      ASSERT_TRUE(run.result) << c.stored << ": " << run.what;
      // count() looks without inserting; operator[] would create the very key that is being looked
      // for.
      EXPECT_EQ(t.files.count(kDir + "\\" + c.written), 1u) << c.stored;
    }
  }
}

struct LengthCase {
  const char* name;
  int32_t nameLength;     // replaces the first entry's name length
  int32_t contentLength;  // replaces its content length (0x7777 = keep)
  pack::ErrorKind kind;
  bool recorded;  // whether the entry got recorded before the error
};

TEST(ExtractPackage, HostileLengthsThrowBeforeAllocating) {
  // -1 ends the list, so -2 is the first negative name length that is an error. Negative lengths
  // are Corrupt, positive ones that reach beyond the package are Truncated. The name length is
  // judged before the entry is recorded, the content length after it.
  const std::vector<LengthCase> cases = {
      {"NegativeName", -2, 0x7777, pack::ErrorKind::Corrupt, false},
      {"MostNegativeName", INT32_MIN, 0x7777, pack::ErrorKind::Corrupt, false},
      {"NameBeyondFile", 1 << 20, 0x7777, pack::ErrorKind::Truncated, false},
      {"HugeName", INT32_MAX, 0x7777, pack::ErrorKind::Truncated, false},
      {"NegativeContent", 7, -5, pack::ErrorKind::Corrupt, true},
      {"MostNegativeContent", 7, INT32_MIN, pack::ErrorKind::Corrupt, true},
      {"ContentBeyondFile", 7, INT32_MAX, pack::ErrorKind::Truncated, true},
      {"ZeroContent", 7, 0, pack::ErrorKind::Corrupt, true},
  };
  for (const LengthCase& c : cases) {
    Bytes pkg = TwoEntryPackage();
    pack::StoreLE32(pkg.data() + 24, c.nameLength);
    if (c.contentLength != 0x7777) pack::StoreLE32(pkg.data() + 24 + 4 + 7, c.contentLength);
    RecordingTarget t;
    const Outcome run = Extract(pkg, t);
    ASSERT_TRUE(run.threw) << c.name;
    EXPECT_EQ(run.kind, c.kind) << c.name << ": " << run.what;
    // "pos 0" is logged in each of these cases, so a second event means that the entry was
    // recorded.
    EXPECT_EQ(t.events.size() > 1, c.recorded) << c.name;
    EXPECT_TRUE(t.files.empty()) << c.name;
    // The offset is that of the field at fault: 24 for the name length, 24 + 4 + 7 = 35 for the
    // content length. Zero content is reported at 39, where its first block would have to begin.
    EXPECT_EQ(run.offset, c.recorded ? 24u + 4 + 7 + (c.contentLength == 0 ? 4 : 0) : 24u) << c.name;
  }
}

TEST(ExtractPackage, DamagedEntryLeavesItsOldFileAndKeepsEarlierOnes) {
  Bytes pkg = Header();
  PutEntry(pkg, "one.txt", Encode(kOne));
  Bytes damaged = Encode(kOne);
  damaged[4 + 30] ^= 0xFF;  // inside the first block's deflate data
  PutEntry(pkg, "two.txt", damaged);
  // Two kinds of damage must meet the same expectations: compressed data that does not expand, and
  // a block refused for its declared size.
  for (const bool overLimit : {false, true}) {
    Bytes p = pkg;
    if (overLimit) {
      // Same entry, but its first block says 20000 stored bytes.
      p = Header();
      PutEntry(p, "one.txt", Encode(kOne));
      Bytes over;
      PutLE32(over, -20000);
      Put(over, Bytes(20000, 'x'));
      Put(over, EndBlock());
      PutEntry(p, "two.txt", over);
    }
    RecordingTarget t;
    // The old content shows when the target is touched: it must survive until a commit, and a
    // damaged entry does not reach one.
    t.files["C:\\T\\two.txt"] = "old content";
    const Outcome run = Extract(p, t);
    ASSERT_TRUE(run.threw);
    EXPECT_EQ(run.kind, pack::ErrorKind::Corrupt);
    EXPECT_EQ(run.entry, "two.txt");
    EXPECT_NE(run.what.find("two.txt"), std::string::npos);
    EXPECT_NE(run.what.find(std::to_string(run.offset)), std::string::npos);
    EXPECT_EQ(t.files["C:\\T\\one.txt"], ToString(kOne));
    EXPECT_EQ(t.files["C:\\T\\two.txt"], "old content");
  }
}

TEST(ExtractPackage, ExistingFileIsReplacedAndWriterErrorsPass) {
  RecordingTarget t;
  t.files["C:\\T\\one.txt"] = "old";
  ASSERT_TRUE(Extract(TwoEntryPackage(), t).result);
  EXPECT_EQ(t.files["C:\\T\\one.txt"], ToString(kOne));

  RecordingTarget refusing;
  // The first entry is already committed when the second cannot be created, so one file stays and
  // the target's own error kind comes through unchanged.
  refusing.failCreateFor = "C:\\T\\two.bin";
  const Outcome run = Extract(TwoEntryPackage(), refusing);
  ASSERT_TRUE(run.threw);
  EXPECT_EQ(run.kind, pack::ErrorKind::CannotWrite);
  EXPECT_EQ(refusing.files.size(), 1u);
}

// Cutting a valid package anywhere never yields a half-written file: each
// file is either complete or absent, and a cut is either a clean end (true)
// or reported as cut short / corrupt.
TEST(ExtractPackage, EveryTruncationIsCleanOrReported) {
  const Bytes one = TextBytes(20000, 23), two = RandomBytes(3000, 24);
  Bytes pkg = Header();
  PutEntry(pkg, "one.txt", Encode(one));
  PutEntry(pkg, "two.bin", Encode(two));
  PutLE32(pkg, -1);
  // Begins at 24 because shorter input is the header test's business, and stops before the full
  // size. A cut at 24 or right after an entry is a valid end of the list, so the loop does not
  // demand an error for each cut.
  for (size_t cut = 24; cut < pkg.size(); ++cut) {
    RecordingTarget t;
    const Outcome run = Extract(Bytes(pkg.begin(), pkg.begin() + cut), t);
    if (run.threw) {
      EXPECT_TRUE(run.kind == pack::ErrorKind::Truncated || run.kind == pack::ErrorKind::Corrupt) << cut;
      EXPECT_LE(run.offset, cut) << cut;
    }
    for (const auto& [path, content] : t.files) {
      EXPECT_EQ(content, ToString(path.ends_with("one.txt") ? one : two)) << cut;
    }
  }
}

TEST(ExtractPackage, TrailingBytesInsideContentAreSkipped) {
  Bytes stream = Encode(kTwo);
  // These seven bytes lie behind the content's own end block but inside its content length. The
  // reader must go on by that length; otherwise they would be taken for the next entry's name
  // length.
  Put(stream, ToBytes("ignored"));
  Bytes pkg = Header();
  PutEntry(pkg, "a", stream);
  PutEntry(pkg, "b", Encode(kOne));
  RecordingTarget t;
  ASSERT_TRUE(Extract(pkg, t).result);
  EXPECT_EQ(t.files["C:\\T\\a"], ToString(kTwo));
  EXPECT_EQ(t.files["C:\\T\\b"], ToString(kOne));
}

TEST(ExtractPackage, ReadsFromAFileLikeFromMemory) {
  const auto path = std::filesystem::temp_directory_path() / "pack_test_package.bin";
  const Bytes pkg = TwoEntryPackage();
  {
    // The inner block ends the stream's life, so all bytes are flushed before FileSource opens the
    // path and compares its size.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(pkg.data()), static_cast<std::streamsize>(pkg.size()));
  }
  RecordingTarget fromFile, fromMemory;
  {
    pack::FileSource source(path.string());
    EXPECT_EQ(source.Size(), pkg.size());
    EXPECT_TRUE(pack::ExtractPackage(source, kDir, fromFile, pack::IsGbkLeadByte));
  }
  Extract(pkg, fromMemory);
  EXPECT_EQ(fromFile.events, fromMemory.events);
  EXPECT_EQ(fromFile.files, fromMemory.files);
  std::filesystem::remove(path);

  try {
    pack::FileSource missing((std::filesystem::temp_directory_path() / "pack_test_missing.bin").string());
    // Reached only if the constructor did not throw. An absent file must show up when the source
    // is opened, not at the first read.
    FAIL() << "opened a missing file";
  } catch (const pack::FormatError& e) {
    EXPECT_EQ(e.kind(), pack::ErrorKind::CannotRead);
  }
}

TEST(PackageWriter, WritesWhatTheReaderReadsAndRefusesBadNames) {
  pack::VectorSink sink;
  pack::PackageWriter writer(sink);
  pack::ZlibBlockCompressor compressor(6);
  pack::SpanSource one(kOne), two(kTwo), empty(std::span<const uint8_t>{});
  writer.AddEntry("one.txt", one, compressor, pack::IsGbkLeadByte);
  writer.AddEntry("sub\\two.bin", two, compressor, pack::IsGbkLeadByte);
  writer.AddEntry("empty", empty, compressor, pack::IsGbkLeadByte);
  // The refused names come between the last good entry and Finish, so a refusal must leave nothing
  // in the sink: a stray length or name would be read as an entry of its own by Extract below.
  EXPECT_THROW(writer.BeginEntry("..", pack::IsGbkLeadByte), pack::FormatError);
  EXPECT_THROW(writer.BeginEntry("", pack::IsGbkLeadByte), pack::FormatError);
  EXPECT_THROW(writer.BeginEntry("readme.txt.", pack::IsGbkLeadByte), pack::FormatError);
  EXPECT_THROW(writer.BeginEntry("aux", pack::IsGbkLeadByte), pack::FormatError);
  writer.Finish();
  RecordingTarget t;
  ASSERT_TRUE(Extract(sink.bytes(), t).result);
  EXPECT_EQ(t.files["C:\\T\\one.txt"], ToString(kOne));
  EXPECT_EQ(t.files["C:\\T\\two.bin"], ToString(kTwo));
  EXPECT_EQ(t.files["C:\\T\\empty"], "");
}

}  // namespace

namespace {

// Every call a target gets, the gates and the writes included, in order.
class TracingTarget final : public pack::ExtractTarget {
 public:
  std::vector<std::string> trace;
  void RecordFile(const std::string& path) override { trace.push_back("record " + path); }
  void ShowCurrentFile(const std::string& path) override { trace.push_back("show " + path); }
  void SetProgressMax(int64_t max) override { trace.push_back("max " + std::to_string(max)); }
  void SetProgressPosition(int64_t pos) override { trace.push_back("pos " + std::to_string(pos)); }
  void PassGate() override { trace.push_back("gate"); }
  void ReadUpTo(uint64_t offset) override { trace.push_back("read " + std::to_string(offset)); }
  std::unique_ptr<pack::EntryWriter> CreateFile(const std::string& path) override {
    trace.push_back("create " + path);
    return std::make_unique<Writer>(*this);
  }

 private:
  class Writer final : public pack::EntryWriter {
   public:
    explicit Writer(TracingTarget& t) : t_(t) {}
    ~Writer() override {
      if (!committed_) t_.trace.push_back("discard");
    }
    void Write(const void* data, size_t n) override {
      t_.trace.push_back("write " + std::string(static_cast<const char*>(data), n));
    }
    void Commit() override {
      committed_ = true;
      t_.trace.push_back("commit");
    }

   private:
    TracingTarget& t_;
    bool committed_ = false;
  };
};

std::vector<std::string> Traced(const Bytes& package, int threads) {
  pack::SpanSource source(package);
  TracingTarget t;
  try {
    const bool ok = pack::ExtractPackage(source, kDir, t, pack::IsGbkLeadByte, nullptr, threads);
    t.trace.push_back(ok ? "true" : "false");
  } catch (const pack::FormatError& e) {
    t.trace.push_back("threw " + std::to_string(static_cast<int>(e.kind())) + " " + e.what());
  }
  return t.trace;
}

}  // namespace

// Expanding on several threads changes nothing a target sees: the same calls
// in the same order, the same bytes, and the same fault at the same point,
// for whole packages and for every cut and every damaged byte of one.
TEST(ExtractPackage, ThreadsGiveTheCallsOfOneThread) {
  const Bytes big = TextBytes(600000, 31);  // 37 blocks: more than two batches
  Bytes pkg = Header();
  PutEntry(pkg, "big.txt", Encode(big));
  PutEntry(pkg, "empty", Encode({}));
  PutEntry(pkg, "stored.bin", Encode(RandomBytes(40000, 32)));
  PutEntry(pkg, "small.txt", Encode(TextBytes(900, 33)));
  PutLE32(pkg, -1);

  std::vector<Bytes> cases = {pkg, Header()};
  // Cuts and flipped bytes, each at spots in the names, the lengths and the
  // blocks of every entry; a step that is prime to the block size.
  for (size_t at = pack::kHeaderSize; at < pkg.size(); at += 4093) {
    cases.emplace_back(pkg.begin(), pkg.begin() + static_cast<std::ptrdiff_t>(at));
    Bytes flipped = pkg;
    flipped[at] ^= 0x5A;
    cases.push_back(flipped);
  }
  for (size_t at = pkg.size() - 1200; at < pkg.size(); at += 7) {
    Bytes flipped = pkg;
    flipped[at] ^= 0xFF;
    cases.push_back(flipped);
  }
  // Streams that break the block rules deep inside a large entry: one that
  // runs past its content length, and a length field beyond the limit.
  const Bytes stream = Encode(big);
  for (const size_t keep : {stream.size() / 2, stream.size() - 5}) {
    Bytes cut = Header();
    PutEntry(cut, "big.txt", Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(keep)));
    cases.push_back(cut);
  }
  size_t field = 0;
  for (int block = 0; block < 30; ++block) field += 4 + static_cast<size_t>(std::abs(pack::LoadLE32(stream.data() + field)));
  Bytes over = stream;
  pack::StoreLE32(over.data() + field, 20000);
  Bytes overPkg = Header();
  PutEntry(overPkg, "big.txt", over);
  cases.push_back(overPkg);
  // A hostile name after a good entry.
  Bytes hostile = Header();
  PutEntry(hostile, "one.txt", Encode(TextBytes(50000, 34)));
  PutEntry(hostile, "..", Encode(TextBytes(10, 35)));
  cases.push_back(hostile);

  int faults = 0;
  for (size_t k = 0; k < cases.size(); ++k) {
    const std::vector<std::string> one = Traced(cases[k], 1);
    faults += one.back().rfind("threw", 0) == 0;
    for (const int threads : {2, 4, 8}) {
      ASSERT_EQ(Traced(cases[k], threads), one) << "case " << k << ", " << threads << " threads";
    }
  }
  // Stored blocks carry no check and a cut between entries is a clean end,
  // so not every case fails; a good share must, or the table shows nothing.
  EXPECT_GT(faults, static_cast<int>(cases.size()) / 4);
}
