// Round trips through the built setuppack, and its answers to damaged input.
#include <gtest/gtest.h>
#include <iconv.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "fixtures.h"
#include "pack/config.h"
#include "pack/package.h"
#include "pack/payload.h"

using namespace packtest;
namespace fs = std::filesystem;

namespace {

// The program under test: the native build, or one that is run the same way
// through a command (SETUPPACK_UNDER_TEST: the Windows build under Wine).
std::string Program() {
  // An empty value counts as unset. The value may be a command with arguments of its own, because
  // Run puts it unquoted at the front of a shell command line.
  const char* other = std::getenv("SETUPPACK_UNDER_TEST");
  return other && *other ? other : SETUPPACK_EXE;
}

// code stays -1 when the process did not end by an exit of its own, which matches none of the exit
// codes the tests expect.
struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

class SetuppackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template must be a writable array and not a string
    // literal.
    char tmpl[] = "/tmp/setuppack_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // rel must be relative: operator/ of std::filesystem drops dir_ when the right-hand side is an
  // absolute path.
  std::string P(const std::string& rel) const { return (dir_ / rel).string(); }

  // `cwd`, if given, is the directory the program runs in.
  Result Run(const std::string& args, const std::string& cwd = "") const {
    const std::string outFile = P(".stdout"), errFile = P(".stderr");
    const std::string cmd =
        (cwd.empty() ? "" : "cd '" + cwd + "' && ") + Program() + " " + args + " >" + outFile + " 2>" + errFile;
    const int status = std::system(cmd.c_str());
    Result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Read(outFile);
    r.err = Read(errFile);
    fs::remove(outFile);
    fs::remove(errFile);
    return r;
  }

  // A file that cannot be opened reads as an empty string. Where that matters, a test also checks
  // the exit code or the file's existence.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Makes the parent directories first, so tests can name nested files directly. The unnamed
  // stream is closed at the end of its statement, so the content is on disk when the tool starts.
  void Write(const std::string& rel, const std::string& content) const {
    fs::create_directories(fs::path(P(rel)).parent_path());
    std::ofstream(P(rel), std::ios::binary) << content;
  }
  void WriteBytes(const std::string& rel, const Bytes& b) const { Write(rel, ToString(b)); }

  // Every regular file under `rel`, relative path -> content.
  std::map<std::string, std::string> Tree(const std::string& rel) const {
    // A directory that does not exist gives an empty map, the same as one without files; empty
    // subdirectories do not show either. Comparing two such maps covers names and contents at
    // once, so an extra file fails as surely as a lost one.
    std::map<std::string, std::string> out;
    if (!fs::exists(P(rel))) return out;
    for (const auto& e : fs::recursive_directory_iterator(P(rel))) {
      if (e.is_regular_file()) out[fs::relative(e.path(), P(rel)).string()] = Read(e.path().string());
    }
    return out;
  }

  // A product directory of mixed files, one with a GBK name whose second
  // byte is 0x5C ("乗" is 81 5C in GBK).
  void MakeInputs(const std::string& rel) const {
    // The contents differ on purpose: nothing at all, long text, random bytes that hardly
    // compress, and a length that is a power of two.
    Write(rel + "/empty", "");
    WriteBytes(rel + "/text.txt", TextBytes(100000, 31));
    WriteBytes(rel + "/random.bin", RandomBytes(50000, 32));
    WriteBytes(rel + "/block.dat", TextBytes(16384, 33));
    Write(rel + "/乗表.txt", "double-byte name");
  }

  fs::path dir_;
};

TEST_F(SetuppackTest, PackageListVerifyExtractRoundTrip) {
  MakeInputs("in");
  ASSERT_EQ(Run("package " + P("a.pak") + " " + P("in")).code, 0);

  const Result list = Run("list " + P("a.pak"));
  ASSERT_EQ(list.code, 0) << list.err;
  // Byte-wise order of the UTF-8 names.
  std::vector<std::string> names;
  std::istringstream lines(list.out);
  // Lines of list are the content length, a tab and the name. Without a tab, find returns npos and
  // npos + 1 wraps to 0, so the whole line would be kept and the comparison below would show it.
  for (std::string line; std::getline(lines, line);) names.push_back(line.substr(line.find('\t') + 1));
  // "乗" starts with byte E4 in UTF-8, above all ASCII letters, so it comes last.
  EXPECT_EQ(names, (std::vector<std::string>{"block.dat", "empty", "random.bin", "text.txt", "乗表.txt"}));

  const Result verify = Run("verify " + P("a.pak"));
  ASSERT_EQ(verify.code, 0) << verify.err;
  EXPECT_NE(verify.out.find("ok: 5 entries"), std::string::npos);

  const Result extract = Run("extract " + P("a.pak") + " " + P("out"));
  ASSERT_EQ(extract.code, 0) << extract.err;
  EXPECT_EQ(Tree("out"), Tree("in"));
}

// The stored name is GBK, and the product's own reader (zlib, one entry at
// a time) expands the tool's package to the same files.
TEST_F(SetuppackTest, ProductReaderAgreesWithTheTool) {
  MakeInputs("in");
  // Level 12 is the highest of libdeflate, while zlib's own scale ends at 9; the zlib reader below
  // must expand such streams all the same.
  ASSERT_EQ(Run("package " + P("a.pak") + " " + P("in") + " --level 12").code, 0);
  const std::string pkg = Read(P("a.pak"));
  // The span does not own the bytes, so pkg has to outlive source.
  pack::SpanSource source(std::span(reinterpret_cast<const uint8_t*>(pkg.data()), pkg.size()));
  RecordingTarget target;
  ASSERT_TRUE(pack::ExtractPackage(source, "C:\\X", target, pack::IsGbkLeadByte));
  // The key holds the GBK bytes of the name. If the reader took 5C for a backslash, it would keep
  // just what follows it and the file would be called "\xB1\xED.txt"; at() then throws and the
  // test fails.
  EXPECT_EQ(target.files.at("C:\\X\\\x81\x5C\xB1\xED.txt"), "double-byte name");
  EXPECT_EQ(target.files.at("C:\\X\\text.txt"), Read(P("in/text.txt")));
  EXPECT_EQ(target.files.at("C:\\X\\random.bin"), Read(P("in/random.bin")));
  EXPECT_EQ(target.files.size(), 5u);
}

TEST_F(SetuppackTest, OutputDoesNotDependOnThreads) {
  // Megabytes of input give several threads work at the same time; with tiny files a result that
  // depends on finishing order could go unnoticed.
  WriteBytes("in/big.txt", TextBytes(3 << 20, 34));
  WriteBytes("in/big.bin", RandomBytes(1 << 20, 35));
  // Thread counts are clamped to the cores, so on a small machine 2 and 5 may come down to the
  // same number.
  for (const char* threads : {"1", "2", "5"}) {
    ASSERT_EQ(
        Run(std::string("package ") + P(std::string("t") + threads + ".pak") + " " + P("in") + " --threads " + threads)
            .code,
        0);
  }
  EXPECT_EQ(Read(P("t1.pak")), Read(P("t2.pak")));
  EXPECT_EQ(Read(P("t1.pak")), Read(P("t5.pak")));
  ASSERT_EQ(Run("extract " + P("t1.pak") + " " + P("out") + " --threads 3").code, 0);
  EXPECT_EQ(Tree("out"), Tree("in"));
}

// What a damaged package must lead to. Both strings are looked up with find, and an empty string
// is found in any text, so "" switches that check off.
struct Damage {
  const char* name;
  int exitCode;
  const char* entry;    // expected in the message ("" for none)
  const char* message;  // ... and this ("" for nothing more)
};

// One line naming file, entry and offset; no partial file; the damaged
// entry's old file untouched; no temporary files left.
TEST_F(SetuppackTest, DamagedPackagesFailWithOneLineAndNoPartialFiles) {
  const Bytes one = TextBytes(40000, 36), two = TextBytes(40000, 37);
  Bytes good = Header();
  PutEntry(good, "one.txt", Encode(one));
  // Offset at which the second entry's name length begins; the damage below is placed relative to
  // it.
  const size_t twoAt = good.size();
  PutEntry(good, "two.txt", Encode(two));

  std::map<std::string, Bytes> cases;
  Bytes notPackage = good;
  // Changes one byte inside the 24-byte header, so the file is refused as no package before an
  // entry is looked at.
  notPackage[16] = 5;
  cases["not-package"] = notPackage;
  // good has no end marker, so the last 100 bytes belong to the content of two.txt, which its
  // length field then overstates.
  cases["cut"] = Bytes(good.begin(), good.end() - 100);
  Bytes corrupt = good;
  // Skips the name length (4), the name (7), the content length (4) and the first block's length
  // (4), then goes 50 bytes into the compressed data. The structure stays intact and the error can
  // only come from expanding the block.
  corrupt[twoAt + 4 + 7 + 4 + 4 + 50] ^= 0xFF;
  cases["corrupt"] = corrupt;
  Bytes badName = Header();
  PutEntry(badName, "one.txt", Encode(one));
  // The directory part is cut off before a name is judged; what remains is "..", which is refused.
  // The message must still show the name as stored.
  PutEntry(badName, "dir\\..", Encode(two));
  cases["bad-name"] = badName;
  Bytes overLimit = Header();
  PutEntry(overLimit, "one.txt", Encode(one));
  Bytes over;
  // A negative block length announces that many bytes stored as they are; 20000 is more than a
  // block may hold.
  PutLE32(over, -20000);
  Put(over, Bytes(20000, 'x'));
  Put(over, EndBlock());
  PutEntry(overLimit, "two.txt", over);
  cases["over-limit"] = overLimit;
  // A stored deflate block cut off after declaring 65535 bytes: libdeflate
  // calls it "no room", but nothing in it is larger than the limit.
  Bytes cutStored = Header();
  PutEntry(cutStored, "one.txt", Encode(one));
  Bytes block;
  // The length field counts exactly the 14 bytes put next, so the package structure is sound and
  // the fault lies within the compressed data.
  PutLE32(block, 14);
  Put(block, Bytes{0x38, 0x11, 0xF0, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x01, 0xC6, 0xFF, 0xFF, 0xFF});
  Put(block, EndBlock());
  PutEntry(cutStored, "two.txt", block);
  cases["cut-stored-block"] = cutStored;

  // The exit codes tell the causes apart: 3 for a file that is no package, 4 for one that ends
  // early, 5 for corrupt data and 6 for a refused name.
  const std::map<std::string, Damage> expect = {
      {"not-package", {"not-package", 3, "", ""}},
      {"cut", {"cut", 4, "two.txt", ""}},
      {"corrupt", {"corrupt", 5, "two.txt", ""}},
      {"bad-name", {"bad-name", 6, "dir\\..", ""}},
      {"over-limit", {"over-limit", 5, "two.txt", "length field says -20000"}},
      {"cut-stored-block", {"cut-stored-block", 5, "two.txt", "zlib stream ends early"}}};
  for (const auto& [name, bytes] : cases) {
    const Damage& d = expect.at(name);
    WriteBytes(name + ".pak", bytes);
    // The output directory exists beforehand and holds the name of the damaged entry, so a file
    // opened for writing too early would show as changed content.
    Write(name + "/two.txt", "old");
    for (const char* command : {"extract", "verify"}) {
      // Only extract takes an output directory; verify gets the package alone and must give the
      // same code and message.
      const std::string out = std::string(command) == "extract" ? " " + P(name) : "";
      const Result r = Run(std::string(command) + " " + P(name + ".pak") + out);
      EXPECT_EQ(r.code, d.exitCode) << name << " " << command << ": " << r.err;
      // Counting line breaks checks both that there is a message and that there is just one.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_NE(r.err.find(P(name + ".pak")), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("offset "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(d.entry), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(d.message), std::string::npos) << r.err;
    }
    auto tree = Tree(name);
    EXPECT_EQ(tree["two.txt"], "old") << name;
    // one.txt comes before the damage and may have been extracted, in which case it must be whole.
    // It is absent where the header itself is refused, so its existence is not demanded.
    for (const auto& [file, content] : tree) {
      if (file == "one.txt") {
        EXPECT_EQ(content, ToString(one)) << name;
      }
      EXPECT_TRUE(file == "one.txt" || file == "two.txt") << name << " left " << file;
    }
  }
}

TEST_F(SetuppackTest, TraversalNamesStayInTheOutputDirectory) {
  Bytes pkg = Header();
  // The three names climb with backslashes, climb with slashes and name a drive. In each case the
  // last component alone decides the file.
  PutEntry(pkg, "..\\..\\up.txt", Encode(ToBytes("a")));
  PutEntry(pkg, "../../up2.txt", Encode(ToBytes("b")));
  PutEntry(pkg, "c:\\windows\\drive.txt", Encode(ToBytes("c")));
  WriteBytes("p.pak", pkg);
  // The output lies two levels below a, so a name that climbed two levels would land in a itself,
  // where the comparison of Tree("a") finds it.
  ASSERT_EQ(Run("extract " + P("p.pak") + " " + P("a/b/out")).code, 0);
  EXPECT_EQ(Tree("a"), (std::map<std::string, std::string>{
                           {"b/out/up.txt", "a"}, {"b/out/up2.txt", "b"}, {"b/out/drive.txt", "c"}}));
}

TEST_F(SetuppackTest, CommandLineMistakesExitWithUsage) {
  // The cases cover no command, an unknown one, too few operands, values out of range, an unknown
  // option and an unknown code page. Several also name files that do not exist, and the code must
  // still be 2, so the command line is judged before a file is opened.
  for (const char* args : {"", "frobnicate", "list", "extract onlyone", "package x y --level 99",
                           "package x y --threads 0", "verify x --bogus", "list x --codepage NO-SUCH-CP"}) {
    const Result r = Run(args);
    EXPECT_EQ(r.code, 2) << args << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(Run("--help").code, 0);
}

TEST_F(SetuppackTest, PackageFromListAndRefusedNames) {
  Write("src/a.txt", "alpha");
  Write("src/b.txt", "beta");
  // A line is the source path and, after a tab, the name to store; without a tab the file's own
  // name is taken. Run does not change the working directory, so the relative paths have to be
  // found from the place of the list file.
  Write("list.txt", "# comment\nsrc/b.txt\tfirst.txt\nsrc/a.txt\n");
  ASSERT_EQ(Run("package " + P("l.pak") + " --list " + P("list.txt")).code, 0);
  // "beta" gives 4 + 4 + 4 = 12 bytes of content and "alpha" 4 + 5 + 4 = 13.
  const Result list = Run("list " + P("l.pak"));
  // List order; each a stored block (4 + content) and the end marker (4).
  EXPECT_EQ(list.out, "12\tfirst.txt\n13\ta.txt\n");

  // The two stored names differ in letter case only and would be one file on Windows. Refused
  // names give 6, an absent source file gives 7.
  Write("dup.txt", "src/a.txt\tX.txt\nsrc/b.txt\tx.TXT\n");
  EXPECT_EQ(Run("package " + P("d.pak") + " --list " + P("dup.txt")).code, 6);
  Write("dots.txt", "src/a.txt\t..\n");
  EXPECT_EQ(Run("package " + P("d.pak") + " --list " + P("dots.txt")).code, 6);
  Write("missing.txt", "src/none.txt\n");
  EXPECT_EQ(Run("package " + P("d.pak") + " --list " + P("missing.txt")).code, 7);
  // A package holds plain file names, so a directory with a subdirectory in it is refused instead
  // of being packed in part.
  fs::create_directories(P("withsub/sub"));
  EXPECT_EQ(Run("package " + P("d.pak") + " " + P("withsub")).code, 6);
  // Checked after all the refusals together: none of them may have left an output file behind.
  EXPECT_FALSE(fs::exists(P("d.pak")));
}

TEST_F(SetuppackTest, ConfigurationPacksAndUnpacks) {
  const Bytes plain = TextBytes(40000, 38);
  WriteBytes("plain.ini", plain);
  ASSERT_EQ(Run("pack-config " + P("plain.ini") + " " + P("initconfig")).code, 0);
  ASSERT_EQ(Run("unpack-config " + P("initconfig") + " " + P("back.ini")).code, 0);
  EXPECT_EQ(Read(P("back.ini")), ToString(plain));

  std::string packed = Read(P("initconfig"));
  // Half a file ends too early and gives 4; a single bit changed in the last byte leaves the
  // length right and gives 5.
  Write("cut", packed.substr(0, packed.size() / 2));
  std::string damaged = packed;
  damaged[damaged.size() - 1] ^= 1;
  Write("damaged", damaged);
  const Result cut = Run("unpack-config " + P("cut") + " " + P("cut.ini"));
  EXPECT_EQ(cut.code, 4) << cut.err;
  const Result bad = Run("unpack-config " + P("damaged") + " " + P("damaged.ini"));
  EXPECT_EQ(bad.code, 5) << bad.err;
  EXPECT_NE(bad.err.find(P("damaged")), std::string::npos);
  // A failed unpack must not leave the part that had already been expanded.
  EXPECT_FALSE(fs::exists(P("cut.ini")));
  EXPECT_FALSE(fs::exists(P("damaged.ini")));
}

TEST_F(SetuppackTest, FolderMakesACompleteSetupFolder) {
  const std::string ini =
      "[System]\ncaption=示例产品\npath=Demo\nsize=170 KB\nprogram=示例\nver=2.0\n"
      "[getfile]\nfile1=app.pak\nfile2=data\\db.pak\n"
      "[SetupFile]\nfile1=%app%\nfile2=%app%\\data\n"
      "[Copyfile]\nfile1=说明.txt\n[orderFile]\nfile1=%app%\\说明.txt\n"
      "[shortcut1]\nname1=%app%\\text.txt\n[shortcut2]\nname1=示例\n[desktop]\nname=示例产品\npoint=%app%\\text.txt\n";
  Write("desc/setup.ini", ini);
  MakeInputs("desc/packages/app.pak");
  Write("desc/packages/data/db.pak/db.bin", "database");
  Write("desc/files/说明.txt", "readme");
  Write("desc/Setup.exe", "MZ program");
  const Result r = Run("folder " + P("desc") + " " + P("folder"));
  ASSERT_EQ(r.code, 0) << r.err;

  const auto tree = Tree("folder");
  EXPECT_EQ(tree.at("说明.txt"), "readme");
  EXPECT_EQ(tree.at("Setup.exe"), "MZ program");
  ASSERT_EQ(Run("extract " + P("folder/app.pak") + " " + P("app")).code, 0);
  EXPECT_EQ(Tree("app"), Tree("desc/packages/app.pak"));
  ASSERT_EQ(Run("extract " + P("folder/data/db.pak") + " " + P("db")).code, 0);
  EXPECT_EQ(Tree("db"), Tree("desc/packages/data/db.pak"));

  // The configuration went in as GBK, packed.
  const std::string packed = Read(P("folder/initconfig"));
  pack::SpanSource source(std::span(reinterpret_cast<const uint8_t*>(packed.data()), packed.size()));
  std::string text;
  ASSERT_EQ(
      pack::UnpackConfig(source, [&](const uint8_t* p, size_t n) { text.append(reinterpret_cast<const char*>(p), n); })
          .status,
      pack::UnpackStatus::Ok);
  EXPECT_NE(text.find("caption=\xCA\xBE\xC0\xFD\xB2\xFA\xC6\xB7"), std::string::npos);  // 示例产品
}

TEST_F(SetuppackTest, ExeHoldsWhatFolderWritesAfterTheProgram) {
  const std::string ini =
      "[System]\ncaption=示例产品\npath=Demo\nsize=330 KB\nprogram=示例\nver=2.0\n"
      "[getfile]\nfile1=app.pak\nfile2=data/db.pak\nfile3=app.pak\n"
      "[SetupFile]\nfile1=%app%\nfile2=%app%\\data\nfile3=%app%\\copy\n"
      "[Copyfile]\nfile1=说明.txt\n[orderFile]\nfile1=%app%\\说明.txt\n"
      "[shortcut1]\nname1=%app%\\text.txt\n[shortcut2]\nname1=示例\n[desktop]\nname=示例产品\npoint=%app%\\text.txt\n";
  Write("desc/setup.ini", ini);
  MakeInputs("desc/packages/app.pak");
  Write("desc/packages/data/db.pak/db.bin", "database");
  Write("desc/files/说明.txt", "readme");
  for (bool wide : {false, true}) {
    WriteBytes("desc/Setup.exe", PeStub(wide, 4096));
    ASSERT_EQ(Run("folder " + P("desc") + " " + P("folder")).code, 0);
    const Result r = Run("exe " + P("desc") + " " + P("out/one.exe"));
    ASSERT_EQ(r.code, 0) << r.err;
    // Nothing of the run's own is left beside the file.
    EXPECT_EQ(Tree("out").size(), 1u);

    const std::string file = Read(P("out/one.exe"));
    pack::SpanRandom image(std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
    const std::optional<pack::Payload> payload = pack::ReadPayload(image);
    ASSERT_TRUE(payload);
    EXPECT_EQ(file.substr(0, payload->stubSize), Read(P("desc/Setup.exe")));
    // Each member once, named as the configuration (GBK) names it.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"initconfig", "folder/initconfig"},
        {"app.pak", "folder/app.pak"},
        {"data\\db.pak", "folder/data/db.pak"},
        {"\xCB\xB5\xC3\xF7.txt", "folder/说明.txt"},  // 说明.txt
        {"Setup.exe", "desc/Setup.exe"},
    };
    ASSERT_EQ(payload->members.size(), expected.size());
    for (const auto& [name, path] : expected) {
      const pack::PayloadMember* m = payload->Find(name);
      ASSERT_NE(m, nullptr) << name;
      EXPECT_EQ(m->place, pack::MemberPlace::InFile);
      EXPECT_EQ(file.substr(m->offset, m->size), Read(P(path))) << name;
      EXPECT_TRUE(pack::MemberMatches(image, *m)) << name;
    }
    fs::remove_all(P("folder"));
  }

  // A program that is not a Windows program, or one signed already, makes
  // no file.
  Bytes signedStub = PeStub(false, 4096);
  const size_t securityAt = 0x80 + 24 + 128;
  pack::StoreLE32(&signedStub[securityAt], 4000);
  pack::StoreLE32(&signedStub[securityAt + 4], 96);
  for (const auto& [program, message] :
       {std::pair<std::string, std::string>{"MZ program", "not a Windows program"},
        {ToString(signedStub), "the program is signed already"}}) {
    Write("desc/Setup.exe", program);
    const Result r = Run("exe " + P("desc") + " " + P("out/two.exe"));
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_EQ(Tree("out").size(), 1u);
  }
}

// Each case is a setup.ini of a few lines with one mistake of interest. As these descriptions lack
// much else, other complaints may come along, so the test looks for the expected words in the
// output and does not count lines.
TEST_F(SetuppackTest, FolderRefusesIncompleteOrEscapingDescriptions) {
  struct Case {
    const char* ini;
    const char* message;
  };
  const Case cases[] = {
      {"[getfile]\nfile1=missing.pak\n[SetupFile]\nfile1=%app%\n", "[getfile] file1"},
      {"[getfile]\nfile1=app.pak\nfile3=app.pak\n", "[getfile] file2"},
      {"[getfile]\nfile1=..\\outside.pak\n", "not a plain path"},
      {"[getfile]\nfile1=c:\\x.pak\n", "not a plain path"},
      {"[Copyfile]\nfile1=none.txt\n", "[Copyfile] file1"},
      // Outputs that would overwrite each other, in any letter case.
      {"[Copyfile]\nfile1=INITCONFIG\n", "the packed configuration initconfig"},
      {"[getfile]\nfile1=setup.EXE\n", "the setup program Setup.exe"},
      {"[getfile]\nfile1=app.pak\nfile2=APP.PAK\n", "are one file"},
      {"[getfile]\nfile1=data\n[Copyfile]\nfile1=data\\x.txt\n", "one would have to be a directory"},
      {"[getfile]\nfile1=app.pak\n[Copyfile]\nfile1=app.pak\\x.txt\n", "one would have to be a directory"},
      // Names Windows cannot create.
      {"[Copyfile]\nfile1=con.txt\n", "reserved device name"},
      {"[getfile]\nfile1=data.\n", "ends in a dot"},
      // Values the uninstall record could not hold as keys.
      {"[System]\nprogram=;示例\n", "[System] program"},
      {"[shortcut1]\nname1=%app%a.exe\n[shortcut2]\nname1=a=b\n", "[shortcut2] name1"},
      {"[desktop]\nname=\" 示例\"\n", "[desktop] name"},
      {"[desktop]\nname=[示例]\n", "[desktop] name"},
      {"[regcomment]\nname1=%app%a=b.ocx\n", "[regcomment] name1"},
      {"[getfile]\nfile1=eq.pak\n[SetupFile]\nfile1=%app%\n", "\"a=b.txt\" holds \"=\""},
  };
  // These inputs exist so that a case fails by its own rule and not because its file cannot be
  // found. app.pak and APP.PAK are two directories here, which needs a file system that tells
  // letter case apart.
  MakeInputs("desc/packages/app.pak");
  Write("desc/packages/APP.PAK/x.txt", "x");
  Write("desc/packages/setup.EXE/x.txt", "x");
  Write("desc/packages/data/x.txt", "x");
  Write("desc/packages/data./x.txt", "x");
  Write("desc/packages/eq.pak/a=b.txt", "x");
  Write("desc/files/INITCONFIG", "x");
  Write("desc/files/data/x.txt", "x");
  Write("desc/files/app.pak/x.txt", "x");
  for (const Case& c : cases) {
    // Only the configuration changes from case to case; the packages and files stay in place.
    Write("desc/setup.ini", c.ini);
    const Result r = Run("folder " + P("desc") + " " + P("folder") + " --quiet");
    EXPECT_EQ(r.code, 9) << c.ini << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The checks must all come before the first write, so not even the empty output directory may
    // exist.
    EXPECT_FALSE(fs::exists(P("folder"))) << "nothing written for " << c.ini;
  }
}

// What an output path names before the run: it must be the same after it.
enum class Node { LinkToFile, DanglingLink, Fifo, Directory, Device };

// A short text for the kind of node at a path, to be compared before and after a run. For a link
// the target is part of the text, so a link that was pointed elsewhere counts as changed.
std::string Describe(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself; stat would follow it, and a dangling link would be reported as
  // missing.
  if (lstat(path.c_str(), &st) != 0) return "missing";
  if (S_ISLNK(st.st_mode)) {
    // readlink adds no terminating zero. The array starts zeroed and the last byte is held back,
    // so target is a valid string even when the link text is cut.
    char target[256] = {};
    readlink(path.c_str(), target, sizeof target - 1);
    return std::string("link to ") + target;
  }
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISDIR(st.st_mode)) return "directory";
  if (S_ISCHR(st.st_mode)) return "device";
  return "file";
}

// No output replaces a link, a FIFO, a directory or a device with a file:
// the run stops with one line and the node stays as it was.
TEST_F(SetuppackTest, OutputsThatAreNoRegularFileAreRefusedAndKept) {
  Write("in/a.txt", "alpha");
  ASSERT_EQ(Run("pack-config " + P("in/a.txt") + " " + P("packed")).code, 0);
  Write("real.txt", "the file a link points to");
  const std::map<Node, std::string> kinds = {{Node::LinkToFile, "link"},
                                             {Node::DanglingLink, "dangling"},
                                             {Node::Fifo, "fifo"},
                                             {Node::Directory, "dir"},
                                             {Node::Device, "dev"}};
  // OUT marks the place of the output path. The three commands cover a package, a packed
  // configuration and an unpacked one, since each writes an output of its own.
  const std::vector<std::string> commands = {"package OUT " + P("in"), "pack-config " + P("in/a.txt") + " OUT",
                                             "unpack-config " + P("packed") + " OUT"};
  for (const auto& [kind, name] : kinds) {
    for (size_t c = 0; c < commands.size(); ++c) {
      // The index in the name gives each pair of command and node kind a fresh node, so one run
      // cannot spoil the next one's starting point.
      const std::string out = P(name + std::to_string(c));
      int made = 0;
      switch (kind) {
        case Node::LinkToFile:
          made = symlink(P("real.txt").c_str(), out.c_str());
          break;
        case Node::DanglingLink:
          made = symlink(P("nowhere").c_str(), out.c_str());
          break;
        case Node::Fifo:
          // Opening a FIFO for writing alone blocks until a reader comes, so a tool that opened
          // the path before looking at its type would hang here.
          made = mkfifo(out.c_str(), 0644);
          break;
        case Node::Directory:
          made = mkdir(out.c_str(), 0755);
          break;
        case Node::Device:
          made = mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 3));
          break;  // like /dev/null
      }
      if (made != 0) {
        // Making a link, a FIFO or a directory has to work; a failure there is a failure of the
        // test's setup and not a case to pass over.
        EXPECT_EQ(kind, Node::Device) << name << ": " << std::strerror(errno);
        continue;  // making a device node needs root
      }
      const std::string before = Describe(out);
      std::string args = commands[c];
      args.replace(args.find("OUT"), 3, out);
      const Result r = Run(args);
      EXPECT_EQ(r.code, 8) << args << ": " << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(Describe(out), before) << args;
    }
  }
  // Writing through a link would change its target, or create it for the dangling one, while the
  // link itself looked untouched. These two checks cover that.
  EXPECT_EQ(Read(P("real.txt")), "the file a link points to");
  EXPECT_FALSE(fs::exists(P("nowhere")));
}

// Temporary names are ASCII whatever the target's name (a cut double-byte
// character is no valid name on Windows); a run removes the leftovers of
// runs that are gone, not those of a running process.
TEST_F(SetuppackTest, LeftoversOfRunsThatAreGoneAreRemoved) {
  // A child that exits at once provides a process number that belonged to a real process and no
  // longer does.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  // Until it is waited for, the child remains as a zombie and its number still counts as in use.
  waitpid(child, nullptr, 0);
  const std::string dead = ".setuppack-" + std::to_string(child) + "-0.tmp";
  // The test's own process number: it is certainly running during the call, so this file must be
  // left alone.
  const std::string alive = ".setuppack-" + std::to_string(getpid()) + "-0.tmp";
  Write("in/a.txt", "alpha");
  Write("out/" + dead, "left by a killed run");
  Write("out/" + alive, "being written by a running one");
  // Shares the prefix but not the number-and-.tmp form of a temporary name, so it must survive as
  // well.
  Write("out/.setuppack-notes.txt", "not ours");
  ASSERT_EQ(Run("package " + P("out/a.pak") + " " + P("in")).code, 0);
  EXPECT_FALSE(fs::exists(P("out/" + dead)));
  EXPECT_TRUE(fs::exists(P("out/" + alive)));
  EXPECT_TRUE(fs::exists(P("out/.setuppack-notes.txt")));
  // Packing a directory that holds leftovers leaves them out.
  const Result list = Run("list " + P("out/a.pak"));
  EXPECT_EQ(list.out, "13\ta.txt\n");
}

struct Interrupt {
  int signal;
  const char* name;
};

TEST_F(SetuppackTest, InterruptedRunsRemoveTheirTemporaryFiles) {
  // Slow enough to be caught in the middle: best level, one thread.
  WriteBytes("in/big.txt", TextBytes(8 << 20, 40));
  // A long name of double-byte characters: a temporary name derived from it would hold non-ASCII
  // bytes, or cut a character in two.
  const std::string target = std::string("乗表乗表乗表乗表乗表乗表乗表乗表乗表乗表乗表乗表.pak");
  for (const Interrupt& i : {Interrupt{SIGINT, "SIGINT"}, Interrupt{SIGTERM, "SIGTERM"}, Interrupt{SIGHUP, "SIGHUP"}}) {
    const std::string outDir = P(std::string("out-") + i.name);
    fs::create_directories(outDir);
    const std::string out = outDir + "/" + target;
    const std::string in = P("in");
    // Starts the native build directly instead of through Program() and the shell: pid must be the
    // tool itself, or the signal would reach another process. --quiet and one thread keep the run
    // plain and slow.
    std::vector<std::string> args = {SETUPPACK_EXE, "package", out, in, "--level", "12", "--threads", "1", "--quiet"};
    // posix_spawn wants pointers to writable strings with a null pointer at the end. They point
    // into args, which must not be changed from here on.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A test run in the background may ignore the signals; the tool keeps
    // an ignored signal ignored, so the child starts with the defaults.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, i.signal);
    // The signal set has an effect only together with the flag set in the next call.
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ), 0);
    posix_spawnattr_destroy(&attr);
    std::string temp;
    // Polls until the temporary file shows up, for at least 20 seconds at 1 ms a round. Waiting
    // for the file and not for a fixed time makes sure the signal arrives while there is something
    // to remove.
    for (int wait = 0; wait < 20000 && temp.empty(); ++wait) {
      for (const auto& e : fs::directory_iterator(outDir)) temp = e.path().filename().string();
      if (temp.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(temp.empty()) << i.name << ": no temporary file appeared";
    // Printable ASCII without a blank, that is 0x21 to 0x7E, whatever the target's name is made
    // of.
    EXPECT_TRUE(std::all_of(temp.begin(), temp.end(), [](char c) { return c > 0x20 && c < 0x7F; })) << temp;
    kill(pid, i.signal);
    int status = 0;
    waitpid(pid, &status, 0);
    // The tool has to end by the signal itself after tidying up, not by an exit code, so that its
    // caller can see the interruption. A run that finished first fails here as well.
    ASSERT_TRUE(WIFSIGNALED(status)) << i.name << ": the run ended before the signal; make the input larger";
    EXPECT_EQ(WTERMSIG(status), i.signal);
    // Neither the temporary file nor a target may be left: the package is put in place only when
    // complete.
    EXPECT_TRUE(fs::is_empty(outDir)) << i.name << " left " << temp;
  }
}

// The product stops at the end of the file as at -1; the vendor's check
// does not take a package cut at an entry boundary for a whole one.
TEST_F(SetuppackTest, VerifyWantsTheEndMarker) {
  Write("in/a.txt", "alpha");
  Write("in/b.txt", "beta");
  ASSERT_EQ(Run("package " + P("whole.pak") + " " + P("in")).code, 0);
  const std::string whole = Read(P("whole.pak"));
  struct Case {
    std::string name;
    std::string bytes;
    int verify;
  };
  // The end marker is the last 4 bytes. "beta" takes 4 + 4 + 4 = 12 bytes of content, so cutting 4
  // + 12 ends the file right after the second content length.
  const std::vector<Case> cases = {
      {"whole", whole, 0},
      {"no-marker", whole.substr(0, whole.size() - 4), 4},
      // Cut right after b.txt's content length: no file for it, as in the product.
      {"no-content", whole.substr(0, whole.size() - 4 - 12), 4},
  };
  for (const Case& c : cases) {
    Write(c.name + ".pak", c.bytes);
    const Result verify = Run("verify " + P(c.name + ".pak"));
    EXPECT_EQ(verify.code, c.verify) << c.name << ": " << verify.err;
    if (c.verify != 0) {
      EXPECT_NE(verify.err.find("end marker"), std::string::npos) << verify.err;
    }
    // list and extract treat the same three files as the product does: a list that simply stops is
    // accepted, and the entry before the cut comes out whole.
    EXPECT_EQ(Run("list " + P(c.name + ".pak")).code, 0) << c.name;
    EXPECT_EQ(Run("extract " + P(c.name + ".pak") + " " + P(c.name)).code, 0) << c.name;
    EXPECT_EQ(Read(P(c.name + "/a.txt")), "alpha") << c.name;
  }
}

struct NameCase {
  std::string first, second;  // stored names of two entries
  int code;
};

// Names Windows cannot create, and names that are one file there: refused
// when packing, with double-byte characters taken whole.
TEST_F(SetuppackTest, PackageRefusesNamesWindowsCannotTellApart) {
  // Two different files, so that a clash can only be one of names.
  Write("src/a.txt", "alpha");
  Write("src/b.txt", "beta");
  const std::vector<NameCase> cases = {
      {"丄.txt", "乤.txt", 0},  // 81 41 and 81 61: no ASCII letters in them
      {"丄.TXT", "丄.txt", 6},   {"X.txt", "x.TXT", 6},     {"a.txt", "CON", 6},
      {"a.txt", "nul.txt", 6},   {"a.txt", "Lpt1.log", 6},  {"a.txt", "trailing.", 6},
      {"a.txt", "trailing ", 6}, {"a.txt", "what?.txt", 6}, {"a.txt", "pipe|.txt", 6},
  };
  for (const NameCase& c : cases) {
    // The list file sets the stored names freely, which allows names that would be awkward as real
    // files or as shell arguments.
    Write("list.txt", "src/a.txt\t" + c.first + "\nsrc/b.txt\t" + c.second + "\n");
    const Result r = Run("package " + P("n.pak") + " --list " + P("list.txt"));
    EXPECT_EQ(r.code, c.code) << c.first << " / " << c.second << ": " << r.err;
    // A package exists exactly when the run succeeded; a refusal leaves no file.
    EXPECT_EQ(fs::exists(P("n.pak")), c.code == 0) << c.second;
    // Removed so that a package from one case cannot be mistaken for the result of the next;
    // removing an absent file is no error.
    fs::remove(P("n.pak"));
  }
}

// A package from elsewhere may hold such names: the setup program refuses
// such a package as damaged, and so does verify, naming the entry.
TEST_F(SetuppackTest, VerifyRefusesNamesWindowsCannotCreate) {
  Bytes pkg = Header();
  // An ordinary entry comes first, so the message has to name the right one and not simply the
  // first.
  PutEntry(pkg, "fine.txt", Encode(ToBytes("b")));
  PutEntry(pkg, "con.txt", Encode(ToBytes("a")));
  PutLE32(pkg, -1);
  WriteBytes("w.pak", pkg);
  const Result r = Run("verify " + P("w.pak"));
  EXPECT_EQ(r.code, 6) << r.err;
  EXPECT_NE(r.err.find("entry \"con.txt\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("is a reserved device name"), std::string::npos) << r.err;
}

TEST_F(SetuppackTest, ListingsToAFullOutputFail) {
  MakeInputs("in");
  ASSERT_EQ(Run("package " + P("a.pak") + " " + P("in")).code, 0);
  for (const char* command : {"list", "verify"}) {
    // Each write to /dev/full fails as on a full disk. A short listing stays in a buffer until it
    // is flushed, so the tool has to check the flush at its end too, or it would report success
    // for output nobody received. The native build is started directly.
    const std::string cmd = std::string(SETUPPACK_EXE) + " " + command + " " + P("a.pak") + " >/dev/full 2>/dev/null";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 8) << command;
  }
}

TEST_F(SetuppackTest, ThreadsAreClampedToTheCores) {
  Write("in/a.txt", "alpha");
  // 256 is accepted as an option value and then reduced. The figure is read from the --verbose
  // text, which must appear although --quiet is given as well.
  const Result r = Run("package " + P("a.pak") + " " + P("in") + " --threads 256 --verbose --quiet");
  ASSERT_EQ(r.code, 0) << r.err;
  const size_t at = r.out.find(" thread");
  ASSERT_NE(at, std::string::npos) << r.out;
  // at is the blank before "thread" and the search backwards finds the blank before the figure, so
  // the number between them is read whether the word is singular or plural.
  const int used = std::stoi(r.out.substr(r.out.rfind(' ', at - 1) + 1));
  EXPECT_GE(used, 1);
  // hardware_concurrency may return 0 when the number is not known, so the limit is taken as at
  // least 1.
  EXPECT_LE(used, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
}

TEST_F(SetuppackTest, PackageLeavesItsOwnOutputOut) {
  Write("dir/a.txt", "alpha");
  // From the second command on, the output of an earlier run already lies in the directory being
  // packed. If it were taken in, the list below would show a second entry.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(Run("package " + P("dir/out.pak") + " " + P("dir")).code, 0);
    // Another spelling of the same path.
    ASSERT_EQ(Run("package " + P("dir/../dir/out.pak") + " " + P("dir")).code, 0);
  }
  EXPECT_EQ(Run("list " + P("dir/out.pak")).out, "13\ta.txt\n");
}

// A failure keeps its own cause: a directory that cannot be made says why,
// not what a later look at it found.
TEST_F(SetuppackTest, ErrorsKeepTheirCause) {
  const std::string parent = "/sys/setuppack-test-probe";
  // Tries out what the machine does. Where a directory can be made, as a root user may in some
  // containers, there is no failure to test, and the probe is removed again.
  if (mkdir(parent.c_str(), 0755) == 0) {
    rmdir(parent.c_str());
    GTEST_SKIP() << "/sys takes new directories here";
  }
  // Saved at once, because later calls may overwrite errno.
  const int cause = errno;
  // ENOENT is also what a later look at the directory would report, so with it the test could not
  // tell the two apart.
  if (cause == ENOENT) GTEST_SKIP() << "mkdir in /sys fails with ENOENT here";
  MakeInputs("in");
  ASSERT_EQ(Run("package " + P("a.pak") + " " + P("in")).code, 0);
  // The output is one level below the directory that cannot be made; the message has to carry the
  // system's text for that first failure.
  const Result r = Run("extract " + P("a.pak") + " " + parent + "/out");
  EXPECT_EQ(r.code, 8) << r.err;
  EXPECT_NE(r.err.find(std::strerror(cause)), std::string::npos) << r.err;
}

// A small product that keeps every rule, and the mistakes a vendor makes in
// it: each is caught before a setup folder is written (exit 9, one line
// naming section, key and value) or, where the setup program would still do
// what was meant, warned of (exit 0; an error with --strict).
class DescriptionRulesTest : public SetuppackTest {
 protected:
  static constexpr const char* kIni =
      "[System]\ncaption=示例产品\npath=Demo\nsize=1 KB\nprogram=示例\nver=2.0\n"
      "[getfile]\nfile1=app.pak\n[SetupFile]\nfile1=%app%\n"
      "[Copyfile]\nfile1=说明.txt\n[orderFile]\nfile1=%app%\\说明.txt\n"
      "[shortcut1]\nname1=%app%\\main.exe\n[shortcut2]\nname1=示例产品\n"
      "[desktop]\nname=示例产品\npoint=%app%\\main.exe\n";

  void MakeDescription(const std::string& ini, bool program = true) {
    fs::remove_all(P("desc"));
    Write("desc/setup.ini", ini);
    Write("desc/packages/app.pak/main.exe", "MZ main");
    if (ini.find("help.pak") != std::string::npos) Write("desc/packages/help.pak/手册.txt", "manual");
    Write("desc/files/说明.txt", "readme");
    if (program) Write("desc/Setup.exe", "MZ setup");
  }
  static std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }
  // The control that the docs' worked example tells to add, about as large
  // as the built one, so that the example's size text holds for it.
  void AddControl() const { Write("desc/packages/程序.pak/CellCtrl5.ocx", "MZ control" + std::string(534828, '\0')); }
  static bool HasLine(const std::string& text, const std::string& line) {
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
      if (l == line) return true;
    }
    return false;
  }
};

TEST_F(DescriptionRulesTest, TheBaseDescriptionPassesWithoutAWord) {
  MakeDescription(kIni);
  // --strict turns warnings into errors, so exit 0 together with an empty error output means that
  // there was not even a warning.
  const Result r = Run("folder " + P("desc") + " " + P("folder") + " --strict");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::exists(P("folder/Setup.exe")));
}

TEST_F(DescriptionRulesTest, EachMistakeHasItsExitCodeAndItsLine) {
  struct Case {
    std::string from, to;  // the mistake, made in kIni
    int code;
    std::string line;  // after "setuppack: " and the configuration's path
  };
  const std::vector<Case> cases = {
      // Placeholders: the setup program cuts the value at a fixed byte.
      {"file1=%app%\\说明.txt", "file1=%app%说明.txt", 9,
       "[orderFile] file1 = \"%app%说明.txt\": %app% must be followed by a backslash or end the value: the setup "
       "program drops the byte after it, which would cut \"说明.txt\""},
      {"name1=%app%\\main.exe", "name1=C:\\%app%\\main.exe", 9,
       "[shortcut1] name1 = \"C:\\%app%\\main.exe\": %app% must begin the value: the setup program puts the folder "
       "in place of the first 6 bytes, wherever the placeholder stands"},
      {"point=%app%\\main.exe", "point=%APP%\\main.exe", 9,
       "[desktop] point = \"%APP%\\main.exe\": \"%APP%\" is not replaced: placeholders are written in lower case"},
      {"[getfile]", "[datafile]\nfile1=%win%\\x.db\n[getfile]", 9,
       "[datafile] file1 = \"%win%\\x.db\": %win% is not replaced in [datafile] file1 (only %app% is)"},
      // Empty values the product would use as they are.
      {"caption=示例产品", "caption=", 9, "[System] caption = \"\": empty: the wizards would show no product name"},
      {"path=Demo", "path=", 9,
       "[System] path = \"\": empty: the product would be installed into the Program Files folder itself"},
      {"ver=2.0", "ver=", 9, "[System] ver = \"\": empty: the installed version (LVER) would be empty"},
      // Names Windows forbids, for links as for files.
      {"[shortcut2]\nname1=示例产品", "[shortcut2]\nname1=潮汐笔记: 使用说明?", 9,
       "[shortcut2] name1 = \"潮汐笔记: 使用说明?\": holds \\, / or :, which a link name cannot hold"},
      {"[shortcut2]\nname1=示例产品", "[shortcut2]\nname1=使用说明?", 9,
       "[shortcut2] name1 = \"使用说明?\": holds a character Windows does not allow in file names (* ? \" < > |)"},
      {"[desktop]\nname=示例产品", "[desktop]\nname=Con", 9,
       "[desktop] name = \"Con\": is a reserved device name on Windows"},
      {"file1=%app%\\说明.txt", "file1=%app%\\说明.txt.", 9,
       "[orderFile] file1 = \"%app%\\说明.txt.\": \"说明.txt.\" ends in a dot or a blank, which Windows drops"},
      {"program=示例", "program=示例|", 9,
       "[System] program = \"示例|\": holds a character Windows does not allow in file names (* ? \" < > |)"},
      // What one of two would silently win.
      {"name1=%app%\\main.exe\n[shortcut2]\nname1=示例产品",
       "name1=%app%\\main.exe\nname2=%app%\\说明.txt\n[shortcut2]\nname1=Readme\nname2=README", 9,
       "[shortcut2] name2 = \"README\": the same link name as [shortcut2] name1 (letter case aside): one link would "
       "replace the other"},
      {"ver=2.0", "ver=2.0\ncaption=别的产品", 9,
       "line 7: [System] caption = \"别的产品\": the key comes a second time in its section; the setup program reads "
       "only the first"},
      {"[desktop]", "[Desktop]\nname=别的\n[desktop]", 9,
       "line 21: [desktop] comes a second time; the setup program reads only the first, so the keys under this one "
       "are lost"},
      {"file1=%app%\\说明.txt", "file1=%app%\\MAIN.exe", 9,
       "[Copyfile] file1 (files/说明.txt) and [getfile] file1 (app.pak: main.exe) both land on \"%app%\\MAIN.exe\"; "
       "the later would replace the earlier"},
      // Folders the setup program does not make.
      {"file1=%app%\\说明.txt", "file1=%app%\\文档\\说明.txt", 9,
       "[orderFile] file1 = \"%app%\\文档\\说明.txt\": no package goes into \"%app%\\文档\", and copying a loose "
       "file makes no folder"},
      {"[getfile]\nfile1=app.pak\n[SetupFile]\nfile1=%app%",
       "[getfile]\nfile1=app.pak\nfile2=help.pak\n[SetupFile]\nfile1=%app%\nfile2=%app%\\docs\\help", 9,
       "[SetupFile] file2 = \"%app%\\docs\\help\": the setup program makes only the last folder level, and no "
       "package before it goes into \"%app%\\docs\""},
      // A list is counted: every key of a lead section is an entry.
      {"name1=%app%\\main.exe\n", "name1=%app%\\main.exe\nnmae2=%app%\\main.exe\n", 9,
       "[shortcut1] nmae2 (did you mean name2?): the setup program counts the 2 keys of [shortcut1] and reads "
       "name1 .. name2, so the keys must be named exactly so"},
      // Warnings: the setup program does what was written, maybe not what was meant.
      {"[desktop]", "[destkop]\nname=别的\n[desktop]", 0,
       "warning: [destkop] is no section the setup program reads; did you mean [desktop]?"},
      {"size=1 KB", "size=1 KB\ncaptoin=别的", 0,
       "warning: [System] captoin is no key the setup program reads; did you mean caption?"},
      {"name1=%app%\\main.exe\n[shortcut2]", "name1=%app%\\mian.exe\n[shortcut2]", 0,
       "warning: [shortcut1] name1 = \"%app%\\mian.exe\": no file of this description lands there"},
      {"ver=2.0", "ver=v2..0 beta!", 0,
       "warning: [System] ver = \"v2..0 beta!\": not digits and dots after an optional letter (2.0, v2.0.1); it is "
       "stored as LVER as it is"},
      {"[desktop]", "[shortcut2]\nname5=x\n[desktop]", 9,  // the second [shortcut2]
       "line 19: [shortcut2] comes a second time; the setup program reads only the first, so the keys under this one "
       "are lost"},
  };
  const std::string config = P("desc") + "/setup.ini: ";
  for (const Case& c : cases) {
    MakeDescription(Replaced(kIni, c.from, c.to));
    const Result r = Run("folder " + P("desc") + " " + P("folder") + " --quiet");
    EXPECT_EQ(r.code, c.code) << c.to << "\n" << r.err;
    const std::string line =
        c.code == 0 ? "setuppack: " + c.line.substr(0, 9) + config + c.line.substr(9) : "setuppack: " + config + c.line;
    EXPECT_TRUE(HasLine(r.err, line)) << c.to << "\nwanted: " << line << "\ngot:\n" << r.err;
    EXPECT_EQ(fs::exists(P("folder")), c.code == 0) << c.to;
    fs::remove_all(P("folder"));
    if (c.code == 0) {
      // The same warning stops a build script that wants none.
      const Result strict = Run("folder " + P("desc") + " " + P("folder") + " --quiet --strict");
      EXPECT_EQ(strict.code, 9) << c.to << strict.err;
      EXPECT_NE(strict.err.find(line.substr(line.find(config)) + " (an error with --strict)"), std::string::npos)
          << strict.err;
      EXPECT_FALSE(fs::exists(P("folder"))) << c.to;
    }
  }
}

TEST_F(DescriptionRulesTest, NoSetupProgramIsAnError) {
  MakeDescription(kIni, false);
  const Result r = Run("folder " + P("desc") + " " + P("folder") + " --quiet");
  EXPECT_EQ(r.code, 9) << r.err;
  EXPECT_TRUE(HasLine(r.err, "setuppack: " + P("desc") +
                                 ": no Setup.exe in the description and no --program: the setup folder would have no "
                                 "setup program"))
      << r.err;
  EXPECT_FALSE(fs::exists(P("folder")));
  // Several mistakes at once: every one is named, not only the first.
  MakeDescription(Replaced(Replaced(kIni, "caption=示例产品", "caption="), "ver=2.0", "ver="), false);
  const Result all = Run("folder " + P("desc") + " " + P("folder") + " --quiet");
  EXPECT_EQ(all.code, 9);
  // One line each for the empty caption, the empty ver and the absent Setup.exe.
  EXPECT_EQ(std::count(all.err.begin(), all.err.end(), '\n'), 3) << all.err;
}

// check runs every check, writes nothing, and lists where each file lands.
TEST_F(DescriptionRulesTest, CheckListsWhatWouldLandWhereAndWritesNothing) {
  MakeDescription(kIni);
  const auto before = Tree("desc");
  const Result r = Run("check " + P("desc"));
  ASSERT_EQ(r.code, 0) << r.err;
  // Compares the whole description before and after, so a file that was changed, added or removed
  // would show.
  EXPECT_EQ(Tree("desc"), before);
  for (const char* line : {
           "  %app%\\main.exe  <-  [getfile] file1 (app.pak: main.exe)",
           "  %app%\\说明.txt  <-  [Copyfile] file1 (files/说明.txt); kept on an upgrade once "
           "%app%\\dbpack\\Lumbrix.VPT exists",
           "  Start menu\\Programs\\示例\\示例产品.lnk  ->  %app%\\main.exe",
           "  Desktop\\示例产品.lnk  ->  %app%\\main.exe",
           "  [Program] 示例",
           "  LVER = 2.0",
       }) {
    EXPECT_TRUE(HasLine(r.out, line)) << line << "\n" << r.out;
  }
  // The same mistakes as folder, with nothing written either.
  MakeDescription(Replaced(kIni, "file1=%app%\\说明.txt", "file1=%app%说明.txt"));
  const Result bad = Run("check " + P("desc"));
  EXPECT_EQ(bad.code, 9);
  // The listing is printed only when the checks pass; a partial one could be taken for what would
  // be installed.
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("[orderFile] file1"), std::string::npos) << bad.err;
}

// [System] maker, key, uninstall and publisher: the product's own registry
// identity and its Programs-and-Features entry. setup.ini is written in GBK
// and taken with --raw-config, so that these cases run against the Windows
// build under Wine as well.
class ProductIdentityTest : public DescriptionRulesTest {
 protected:
  // Converts the UTF-8 of the test source to GBK. A character GBK does not have makes iconv return
  // -1, which fails the test with the text shown.
  static std::string Gbk(const std::string& utf8) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Roomy enough in any case: a GBK character takes at most 2 bytes and is not longer than its
    // UTF-8 form.
    std::string in = utf8, out(utf8.size() * 2 + 1, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t srcLeft = in.size(), dstLeft = out.size();
    EXPECT_NE(iconv(cd, &src, &srcLeft, &dst, &dstLeft), static_cast<size_t>(-1)) << utf8;
    iconv_close(cd);
    // iconv counts dstLeft down as it writes, so the difference is the number of bytes produced.
    out.resize(out.size() - dstLeft);
    return out;
  }
  // The base description with `system` added to its [System] section.
  void MakeProduct(const std::string& system) {
    // Writes the files together with a UTF-8 setup.ini, which the next statement replaces by the
    // GBK text. The order matters, because MakeDescription empties the directory first.
    MakeDescription(kIni);
    Write("desc/setup.ini", Gbk(Replaced(kIni, "ver=2.0\n", "ver=2.0\n" + system)));
  }
  // The Windows build names the configuration DESC\setup.ini.
  Result Check(const std::string& options = "") const {
    // options is appended as it is, so it has to begin with a blank, as in " --strict".
    Result r = Run("check " + P("desc") + " --raw-config" + options);
    // "desc" has 4 characters, so at + 4 is the backslash. Each round removes one match without
    // changing the length, so the loop ends, and the expected messages can be written with one
    // kind of separator.
    for (size_t at; (at = r.err.find("desc\\setup.ini")) != std::string::npos;) r.err[at + 4] = '/';
    return r;
  }
};

TEST_F(ProductIdentityTest, MakerKeyUninstallAndPublisherAreChecked) {
  const std::string wide64(64, 'k');
  std::string chinese64;
  for (int i = 0; i < 64; ++i) chinese64 += "笔";
  struct Case {
    std::string system;  // added to [System]
    int code;            // 0: passes, and with --strict too, unless `line` is a warning
    std::string line;    // after "setuppack: " and the configuration's path; empty: no word at all
  };
  const std::vector<Case> cases = {
      // Plain registry key names of one level, in any script.
      {"maker=潮汐软件\nkey=笔记\n", 0, ""},
      {"maker=Acme Software, Inc.\nkey=Notes 2.0\n", 0, ""},
      {"key=" + wide64 + "\n", 0, ""},
      {"maker=" + chinese64 + "\n", 0, ""},  // 64 characters, 128 bytes
      {"maker=乗\n", 0, ""},                 // 81 5C: no backslash
      {"uninstall=0\n", 0, ""},
      {"uninstall=1\npublisher=潮汐软件有限公司\n", 0, ""},
      {"maker=\n", 9, "[System] maker = \"\": empty: the setup program refuses it (leave the key out for the default)"},
      {"key=Notes\\2\n", 9,
       "[System] key = \"Notes\\2\": holds \"\\\", which would make it two registry keys, not one"},
      {"key=\\Notes\n", 9, "[System] key = \"\\Notes\": holds \"\\\", which would make it two registry keys, not one"},
      {"maker=Ac\x01me\n", 9,
       "[System] maker = \"Ac\\x01me\": holds a control character, which the setup program refuses in a registry key "
       "name"},
      {"maker=\" Acme\"\n", 9,
       "[System] maker = \" Acme\": has blanks at an end, which the setup program refuses in a registry key name"},
      {"key=\"   \"\n", 9,
       "[System] key = \"   \": has blanks at an end, which the setup program refuses in a registry key name"},
      {"key=..\n", 9, "[System] key = \"..\": is only dots, which names no registry key of its own"},
      {"maker=...\n", 9, "[System] maker = \"...\": is only dots, which names no registry key of its own"},
      {"key=" + wide64 + "k\n", 9,
       "[System] key = \"" + wide64 +
           "k\": is 65 characters long; the setup program takes at most 64 (maker and key are joined into its "
           "Programs-and-Features entry's name)"},
      {"maker=" + chinese64 + "笔\n", 9,
       "[System] maker = \"" + chinese64 +
           "笔\": is 65 characters long; the setup program takes at most 64 (maker and key are joined into its "
           "Programs-and-Features entry's name)"},
      {"maker=microsoft\nkey=Windows\n", 9,
       "[System] maker = \"microsoft\": is a key of Windows' own under HKEY_LOCAL_MACHINE\\SOFTWARE: the product key "
       "would sit among the system's keys, and the removal deletes the product key with all below it"},
      // uninstall is a switch: only 1 turns it on.
      {"uninstall=yes\n", 9,
       "[System] uninstall = \"yes\": must be 0 or 1: the setup program turns the uninstaller and the "
       "Programs-and-Features entry on for 1 alone, so any other value leaves them off"},
      {"uninstall=\n", 9,
       "[System] uninstall = \"\": must be 0 or 1: the setup program turns the uninstaller and the "
       "Programs-and-Features entry on for 1 alone, so any other value leaves them off"},
      {"uninstall=1\npublisher=Acme\tLtd\n", 9,
       "[System] publisher = \"Acme\\x09Ltd\": holds a control character, which the Programs-and-Features entry "
       "would show as it is"},
      // install is auto or absent.
      {"install=auto\n", 0, ""},
      {"install=1\n", 9,
       "[System] install = \"1\": must be auto, the one value the setup program knows: any other leaves a start "
       "without switches refusing the upgrade on a machine without the product"},
      // Warnings: written, but not what was meant.
      {"publisher=潮汐软件\n", 0,
       "warning: [System] publisher = \"潮汐软件\": never shown: only the Programs-and-Features entry shows it, and "
       "that needs uninstall=1"},
  };
  const std::string config = P("desc") + "/setup.ini: ";
  for (const Case& c : cases) {
    MakeProduct(c.system);
    for (const char* strict : {"", " --strict"}) {
      const Result r = Check(strict);
      const bool warning = c.line.rfind("warning: ", 0) == 0;
      const int code = c.code == 0 && warning && *strict ? 9 : c.code;
      EXPECT_EQ(r.code, code) << c.system << strict << "\n" << r.err;
      if (c.line.empty()) {
        EXPECT_EQ(r.err, "") << c.system;
      } else if (warning && *strict) {
        EXPECT_NE(r.err.find(config + c.line.substr(9) + " (an error with --strict)"), std::string::npos) << r.err;
      } else {
        const std::string line =
            warning ? "setuppack: warning: " + config + c.line.substr(9) : "setuppack: " + config + c.line;
        EXPECT_TRUE(HasLine(r.err, line)) << c.system << "\nwanted: " << line << "\ngot:\n" << r.err;
      }
    }
  }
  // size is only a display text until uninstall=1 makes it EstimatedSize.
  MakeProduct("uninstall=1\n");
  Write("desc/setup.ini",
        Gbk(Replaced(Replaced(kIni, "size=1 KB", "size=约 1 KB"), "ver=2.0\n", "ver=2.0\nuninstall=1\n")));
  const Result sized = Check();
  EXPECT_EQ(sized.code, 0) << sized.err;
  EXPECT_TRUE(HasLine(sized.err, "setuppack: warning: " + config +
                                     "[System] size = \"约 1 KB\": no size in bytes, KB, MB or GB (12 MB, 800 KB), so "
                                     "the Programs-and-Features entry gets no EstimatedSize"))
      << sized.err;
  EXPECT_TRUE(HasLine(sized.out, "  EstimatedSize = not written")) << sized.out;
}

// check shows the product's own key, and with uninstall=1 the uninstaller
// copy and every value of the Programs-and-Features entry.
TEST_F(ProductIdentityTest, CheckShowsTheProductsKeyAndItsEntry) {
  MakeProduct("");
  const Result plain = Check(" --strict");
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_TRUE(HasLine(plain.out, "keys (HKEY_LOCAL_MACHINE\\SOFTWARE\\Talvenor\\ZKPV):")) << plain.out;
  EXPECT_EQ(plain.out.find("Uninstall"), std::string::npos) << plain.out;

  MakeProduct("maker=潮汐软件\nkey=潮汐笔记\nuninstall=1\n");
  const Result r = Check(" --strict");
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* line : {
           "keys (HKEY_LOCAL_MACHINE\\SOFTWARE\\潮汐软件\\潮汐笔记):",
           "  %ProgramFiles%\\潮汐软件\\潮汐笔记 Setup\\Setup.exe  <-  the setup program that installs",
           "  %ProgramFiles%\\潮汐软件\\潮汐笔记 Setup\\initconfig  <-  the setup folder's initconfig",
           "Programs and Features (HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
           "潮汐软件_潮汐笔记):",
           "  DisplayName = 示例产品",
           "  DisplayVersion = 2.0",
           "  Publisher = 潮汐软件",  // the maker, when no publisher is given
           "  InstallLocation = %app%",
           "  DisplayIcon = %app%\\main.exe",
           "  UninstallString = \"%ProgramFiles%\\潮汐软件\\潮汐笔记 Setup\\Setup.exe\" /uninstall",
           "  QuietUninstallString = \"%ProgramFiles%\\潮汐软件\\潮汐笔记 Setup\\Setup.exe\" /uninstall /S",
           "  EstimatedSize = 1 (KB)",
           "  NoModify = 1",
           "  NoRepair = 1",
       }) {
    EXPECT_TRUE(HasLine(r.out, line)) << line << "\n" << r.out;
  }
  EXPECT_EQ(r.out.find("Talvenor"), std::string::npos) << r.out;

  // The uninstaller's copy goes outside the install folder: a product file
  // in %app%\Uninstall is the product's own.
  MakeProduct("uninstall=1\n");
  std::string ini = Replaced(kIni, "ver=2.0\n", "ver=2.0\nuninstall=1\n");
  ini = Replaced(ini, "[getfile]\nfile1=app.pak\n[SetupFile]\nfile1=%app%\n",
                 "[getfile]\nfile1=app.pak\nfile2=help.pak\n[SetupFile]\nfile1=%app%\nfile2=%app%\\Uninstall\n");
  ini = Replaced(ini, "file1=%app%\\说明.txt", "file1=%app%\\uninstall\\INITCONFIG");
  MakeDescription(ini);
  Write("desc/setup.ini", Gbk(ini));
  const Result copy = Check(" --strict");
  EXPECT_EQ(copy.code, 0) << copy.err;
}

// [System] size is shown as the product's size: one that is more than twice
// what the packages and loose files expand to, or less than half of it, is
// warned of. Compared in whole KB, as EstimatedSize holds it.
TEST_F(ProductIdentityTest, ASizeTextFarFromThePayloadIsWarnedOf) {
  const std::string payload =
      " bytes that the packages and the loose files take once expanded; the install window "
      "and Programs and Features show it as the product's size";
  struct Case {
    const char* what;
    std::string size;  // the [System] line in place of size=1 KB; empty: no size key
    size_t mainBytes;  // main.exe's size; 0: as MakeDescription writes it (13 bytes of payload in all)
    std::string line;  // after the configuration's path; empty: no word at all
  };
  const std::vector<Case> cases = {
      {"far too large", "size=12 MB\n", 0,
       "[System] size = \"12 MB\": 12582912 bytes, more than twice the 13" + payload},
      {"far too small", "size=1 KB\n", 100000,
       "[System] size = \"1 KB\": 1024 bytes, less than half the 100006" + payload},
      {"twice the payload", "size=2 KB\n", 0, ""},
      {"more than twice", "size=3 KB\n", 0, "[System] size = \"3 KB\": 3072 bytes, more than twice the 13" + payload},
      {"half the payload (98 KB)", "size=49 KB\n", 100000, ""},
      {"less than half", "size=48 KB\n", 100000,
       "[System] size = \"48 KB\": 49152 bytes, less than half the 100006" + payload},
      {"in bytes", "size=100006\n", 100000, ""},
      {"in megabytes, within", "size=0.1 MB\n", 100000, ""},
      {"no size key", "", 100000, ""},
      {"no size in the text", "size=about one\n", 100000, ""},
  };
  const std::string config = P("desc") + "/setup.ini: ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeDescription(kIni);
    Write("desc/setup.ini", Gbk(Replaced(kIni, "size=1 KB\n", c.size)));
    if (c.mainBytes) Write("desc/packages/app.pak/main.exe", "MZ" + std::string(c.mainBytes - 2, 'x'));
    const Result r = Check();
    EXPECT_EQ(r.code, 0) << r.err;
    const Result strict = Check(" --strict");
    if (c.line.empty()) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(strict.code, 0) << strict.err;
      continue;
    }
    EXPECT_TRUE(HasLine(r.err, "setuppack: warning: " + config + c.line)) << r.err;
    EXPECT_EQ(strict.code, 9);
    EXPECT_TRUE(HasLine(strict.err, "setuppack: " + config + c.line + " (an error with --strict)")) << strict.err;
    EXPECT_EQ(strict.out, "");
  }
}

// check --previous DIR: the files that an upgrade from the version DIR
// describes removes, by the setup program's own rule (pack::ObsoleteFiles):
// what that version lands and this one no longer does, inside %app% only,
// never a data file of either, the database pack file or UnInstall.ini.
class PreviousVersionTest : public ProductIdentityTest {
 protected:
  // A description at `rel`: setup.ini in GBK (as Check takes it) and each
  // file, with a content of its own.
  void MakeVersion(const std::string& rel, const std::string& ini, const std::vector<std::string>& files) {
    fs::remove_all(P(rel));
    Write(rel + "/setup.ini", Gbk(ini));
    for (const std::string& f : files) Write(rel + "/" + f, "content of " + f);
  }
  // 1.0: a program and a library, a manual and an index in 帮助, a cache
  // that 2.0 calls data, a database pack file that 2.0 names in dbpack, a
  // control in %sys%, a readme and the customer's database as loose files.
  void MakeBoth() {
    MakeVersion(
        "v1",
        "[System]\ncaption=示例产品\npath=Demo\nsize=12 MB\nprogram=示例\nver=1.0\n"
        "[datafile]\nfile1=%app%\\notes.db\n"
        "[getfile]\nfile1=app.pak\nfile2=help.pak\nfile3=sys.pak\n"
        "[SetupFile]\nfile1=%app%\nfile2=%app%\\帮助\nfile3=%sys%\n"
        "[Copyfile]\nfile1=说明.txt\nfile2=notes.db\n[orderFile]\nfile1=%app%\\说明.txt\nfile2=%app%\\notes.db\n"
        "[shortcut1]\nname1=%app%\\main.exe\n[shortcut2]\nname1=示例产品\n"
        "[desktop]\nname=示例产品\npoint=%app%\\main.exe\n",
        {"packages/app.pak/main.exe", "packages/app.pak/old.dll", "packages/app.pak/cache.db",
         "packages/app.pak/db.vpt", "packages/help.pak/手册.txt", "packages/help.pak/索引.txt",
         "packages/sys.pak/v1ctl.ocx", "files/说明.txt", "files/notes.db"});
    MakeVersion("desc",
                "[System]\ncaption=示例产品\npath=Demo\nsize=1 KB\nprogram=示例\nver=2.0\ndbpack=db.vpt\n"
                "[datafile]\nfile1=%app%\\CACHE.db\n"
                "[getfile]\nfile1=app.pak\nfile2=help.pak\n[SetupFile]\nfile1=%app%\nfile2=%app%\\帮助\n"
                "[Copyfile]\nfile1=新说明.txt\n[orderFile]\nfile1=%app%\\新说明.txt\n"
                "[shortcut1]\nname1=%app%\\Main.exe\n[shortcut2]\nname1=示例产品\n"
                "[desktop]\nname=示例产品\npoint=%app%\\Main.exe\n",
                {"packages/app.pak/Main.exe", "packages/app.pak/new.dll", "packages/help.pak/索引.txt",
                 "files/新说明.txt", "Setup.exe"});
  }
  static std::vector<std::string> Removed(const std::string& out) {
    std::vector<std::string> removed;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
      if (l.find("removed by the upgrade") != std::string::npos) removed.push_back(l);
    }
    return removed;
  }
};

TEST_F(PreviousVersionTest, CheckListsTheFilesAnUpgradeRemoves) {
  MakeBoth();
  // 1.0's own warnings (its size text) are not this run's: it has shipped.
  const Result r = Check(" --previous " + P("v1") + " --strict");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // In 1.0's order. Not listed: main.exe (Main.exe now), the index (still
  // shipped), cache.db (2.0's data), db.vpt (2.0's database pack file),
  // notes.db (1.0's data), v1ctl.ocx (in %sys%, outside the install folder).
  EXPECT_EQ(Removed(r.out), (std::vector<std::string>{
                                "removed by the upgrade: %app%\\old.dll",
                                "removed by the upgrade: %app%\\帮助\\手册.txt",
                                "removed by the upgrade: %app%\\说明.txt",
                                "3 files removed by the upgrade from " + P("v1") + " (1.0)",
                            }))
      << r.out;
  // After the files and their payload, a block of its own before the links.
  const size_t payload = r.out.find("\npayload: ");
  const size_t removed = r.out.find("\nremoved by the upgrade: ");
  const size_t links = r.out.find("\n\nlinks (");
  EXPECT_LT(payload, removed) << r.out;
  EXPECT_LT(removed, links) << r.out;
  EXPECT_NE(r.out.find(P("v1") + " (1.0)\n\nlinks ("), std::string::npos) << r.out;

  // Without --previous, and from a version that installs no file this one
  // does not: not a word more.
  const Result plain = Check();
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_TRUE(Removed(plain.out).empty()) << plain.out;
  const Result same = Check(" --previous " + P("desc"));
  EXPECT_EQ(same.code, 0) << same.err;
  EXPECT_EQ(same.out, plain.out);
  // One file is enough to say so, in the singular.
  MakeVersion("v1",
              "[System]\ncaption=示例产品\npath=Demo\nsize=1 KB\nprogram=示例\nver=1.9\n"
              "[getfile]\nfile1=app.pak\n[SetupFile]\nfile1=%app%\n"
              "[shortcut1]\nname1=%app%\\main.exe\n[shortcut2]\nname1=示例产品\n"
              "[desktop]\nname=示例产品\npoint=%app%\\main.exe\n",
              {"packages/app.pak/main.exe", "packages/app.pak/gone.txt"});
  EXPECT_EQ(Removed(Check(" --previous " + P("v1")).out),
            (std::vector<std::string>{"removed by the upgrade: %app%\\gone.txt",
                                      "1 file removed by the upgrade from " + P("v1") + " (1.9)"}));
}

TEST_F(PreviousVersionTest, APreviousVersionThatCannotBeReadIsAnError) {
  MakeBoth();
  struct Case {
    const char* what;
    std::string options;
    int code;
    std::string text;  // in stderr
  };
  const std::vector<Case> cases = {
      {"no such directory", " --previous " + P("none"), 9, "setuppack: --previous: " + P("none") + ": not a directory"},
      {"a file, not a directory", " --previous " + P("v1/setup.ini"), 9, ": not a directory"},
      {"no setup.ini", " --previous " + P("v1/packages"), 9, "setup.ini: missing (the plain configuration)"},
      {"a package it names is missing", " --previous " + P("v1"), 9, "[getfile] file2 = \"help.pak\": no directory"},
      {"no value", " --previous", 2, "--previous wants a value"},
      {"an empty value", " --previous ''", 2, "--previous wants the previous version's description"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "a package it names is missing") fs::remove_all(P("v1/packages/help.pak"));
    const Result r = Check(c.options);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Only check compares two versions.
  const Result folder = Run("folder " + P("desc") + " " + P("folder") + " --raw-config --previous " + P("v1"));
  EXPECT_EQ(folder.code, 2) << folder.err;
  EXPECT_NE(folder.err.find("--previous goes with check"), std::string::npos) << folder.err;
  EXPECT_FALSE(fs::exists(P("folder")));
}

// The setup program reads the stored configuration as GBK: setup.ini is
// converted from the code page it is written in (--codepage; UTF-8 without
// it), and a character GBK lacks is refused by name, line and key.
TEST_F(DescriptionRulesTest, TheConfigurationIsStoredAsGbkFromItsOwnCodePage) {
  const std::string latin =
      "[System]\ncaption=Demo\npath=Demo\nsize=1 KB\nprogram=Demo\nver=2.0\n"
      "[getfile]\nfile1=app.pak\n[SetupFile]\nfile1=%app%\n"
      "[shortcut1]\nname1=%app%\\main.exe\n[shortcut2]\nname1=Demo\n"
      "[desktop]\nname=Demo\npoint=%app%\\main.exe\n";
  const std::string noForm = "has no form in GBK, the code page the setup program reads its configuration in";
  struct Case {
    std::string from, to;  // made in `latin`, in the bytes of the file
    std::string options;
    int code;
    std::string expect;  // code 0: the stored line; else the error after the path
  };
  const std::vector<Case> cases = {
      // Characters GBK has, from UTF-8 and from CP1252.
      {"caption=Demo", "caption=Caf\xC3\xA9 \xC3\xBC", "", 0, "caption=Caf\xA8\xA6 \xA8\xB9"},
      {"caption=Demo", "caption=Caf\xE9 \xFC", " --codepage CP1252", 0, "caption=Caf\xA8\xA6 \xA8\xB9"},
      {"caption=Demo", "caption=\x80 5", " --codepage CP1252", 0, "caption=\x80 5"},  // the euro sign
      {"caption=Demo", "caption=\xE7\xA4\xBA\xE4\xBE\x8B", "", 0, "caption=\xCA\xBE\xC0\xFD"},  // 示例
      {"caption=Demo", "caption=\xCA\xBE\xC0\xFD", " --codepage GBK", 0, "caption=\xCA\xBE\xC0\xFD"},
      // Characters GBK lacks: named, with their line and key.
      {"caption=Demo", "caption=Espa\xC3\xB1ol", "", 9, ": line 2: [System] caption: U+00F1 \"\xC3\xB1\" " + noForm},
      {"caption=Demo", "caption=Stra\xDF" "e", " --codepage CP1252", 9,
       ": line 2: [System] caption: U+00DF \"\xC3\x9F\" " + noForm},
      {"name1=Demo", "name1 = Se\xF1or", " --codepage CP1252", 9,
       ": line 14: [shortcut2] name1: U+00F1 \"\xC3\xB1\" " + noForm},
      {"[getfile]", "; \xF0\x9F\x98\x80\n[getfile]", "", 9, ": line 7: U+1F600 \"\xF0\x9F\x98\x80\" " + noForm},
      // Bytes that are no text of the code page named.
      {"caption=Demo", "caption=Caf\xE9", "", 9,
       ": line 2: not UTF-8 text (--codepage names the code page setup.ini is written in; --raw-config takes it "
       "byte for byte as GBK)"},
      // The old way: CP1252 taken as the stored code page would have been
      // accepted and shown as something else; now it is a code page to read.
      {"caption=Demo", "caption=Caf\xE9", " --codepage NO-SUCH-CP", 2, "unknown code page \"NO-SUCH-CP\""},
  };
  for (const Case& c : cases) {
    MakeDescription(Replaced(latin, c.from, c.to));
    const Result r = Run("folder " + P("desc") + " " + P("folder") + c.options);
    EXPECT_EQ(r.code, c.code) << c.to << "\n" << r.err;
    if (c.code != 0) {
      EXPECT_NE(r.err.find(c.expect), std::string::npos) << c.to << "\n" << r.err;
      EXPECT_FALSE(fs::exists(P("folder/initconfig"))) << c.to;
      continue;
    }
    const std::string packed = Read(P("folder/initconfig"));
    pack::SpanSource source(std::span(reinterpret_cast<const uint8_t*>(packed.data()), packed.size()));
    std::string text;
    ASSERT_EQ(pack::UnpackConfig(source, [&](const uint8_t* p, size_t n) {
                text.append(reinterpret_cast<const char*>(p), n);
              }).status,
              pack::UnpackStatus::Ok);
    EXPECT_TRUE(HasLine(text, c.expect)) << c.to << "\n" << text;
    fs::remove_all(P("folder"));
  }
}

// [System] dbpack names the database pack file inside the install folder:
// a plain relative path, joined to the folder as it is.
TEST_F(DescriptionRulesTest, TheDatabasePackIsAPathInsideTheInstallFolder) {
  struct Case {
    std::string dbpack;
    std::string line;  // after "setuppack: " and the configuration's path; empty: no word at all
  };
  const std::vector<Case> cases = {
      {"数据\\库.vpt", ""},
      {"db.vpt", ""},
      {"", "[System] dbpack = \"\": empty: name the file inside the install folder whose presence keeps the "
           "customer's data (leave the key out for dbpack\\Lumbrix.VPT)"},
      {"%app%\\db.vpt", "[System] dbpack = \"%app%\\db.vpt\": %app% is not replaced in [System] dbpack (no "
                        "placeholder is)"},
      {"C:\\db.vpt", "[System] dbpack = \"C:\\db.vpt\": names a drive; it must be a path inside the install folder"},
      {"\\db.vpt",
       "[System] dbpack = \"\\db.vpt\": begins at the root of a drive; it must be a path inside the install folder"},
      {"..\\db.vpt", "[System] dbpack = \"..\\db.vpt\": \"..\" would leave the install folder"},
      {"data\\..\\..\\db.vpt", "[System] dbpack = \"data\\..\\..\\db.vpt\": \"..\" would leave the install folder"},
      {"data\\\\db.vpt",
       "[System] dbpack = \"data\\\\db.vpt\": has an empty name between backslashes, or one at an end"},
      {"data\\", "[System] dbpack = \"data\\\": has an empty name between backslashes, or one at an end"},
      {"data\\a?.vpt", "[System] dbpack = \"data\\a?.vpt\": \"a?.vpt\" "},
  };
  const std::string config = P("desc") + "/setup.ini: ";
  for (const Case& c : cases) {
    MakeDescription(Replaced(kIni, "ver=2.0\n", "ver=2.0\ndbpack=" + c.dbpack + "\n"));
    const Result r = Run("check " + P("desc") + " --strict");
    EXPECT_EQ(r.code, c.line.empty() ? 0 : 9) << c.dbpack << "\n" << r.err;
    if (c.line.empty()) {
      EXPECT_EQ(r.err, "") << c.dbpack;
    } else {
      EXPECT_NE(r.err.find("setuppack: " + config + c.line), std::string::npos) << c.dbpack << "\n" << r.err;
    }
  }
}

// An upgrade copies the loose files only while the database pack file is
// absent: a [datafile] file that a loose file lands on is the customer's
// data copied over by every upgrade, unless a file of the description
// delivers the pack file.
TEST_F(DescriptionRulesTest, DataThatEveryUpgradeWouldReplaceIsFound) {
  const std::string replaced = " would be replaced by every upgrade: a loose file lands on it, and no package or loose "
                               "file delivers ";
  struct Case {
    const char* what;
    std::string datafile, system;  // [datafile] file1; added to [System]
    std::string warning;           // after the path; empty: no word at all
  };
  const std::vector<Case> cases = {
      {"nothing delivers the default pack file", "%app%\\说明.txt", "",
       "[datafile] file1 = \"%app%\\说明.txt\": the customer's data in %app%\\说明.txt" + replaced +
           "%app%\\dbpack\\Lumbrix.VPT, whose presence alone makes an upgrade keep the loose files"},
      {"letter case aside", "%app%\\说明.TXT", "",
       "[datafile] file1 = \"%app%\\说明.TXT\": the customer's data in %app%\\说明.TXT" + replaced +
           "%app%\\dbpack\\Lumbrix.VPT, whose presence alone makes an upgrade keep the loose files"},
      {"nothing delivers the named pack file", "%app%\\说明.txt", "dbpack=data\\x.vpt\n",
       "[datafile] file1 = \"%app%\\说明.txt\": the customer's data in %app%\\说明.txt" + replaced +
           "%app%\\data\\x.vpt, whose presence alone makes an upgrade keep the loose files"},
      {"the loose file is the pack file itself", "%app%\\说明.txt", "dbpack=说明.txt\n", ""},
      {"a package delivers the pack file", "%app%\\说明.txt", "dbpack=MAIN.EXE\n", ""},
      {"the data file is no loose file's target", "%app%\\notes.db", "", ""},
  };
  const std::string config = P("desc") + "/setup.ini: ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeDescription(Replaced(Replaced(kIni, "ver=2.0\n", "ver=2.0\n" + c.system), "[getfile]",
                             "[datafile]\nfile1=" + c.datafile + "\n[getfile]"));
    const Result r = Run("check " + P("desc"));
    EXPECT_EQ(r.code, 0) << r.err;
    if (c.warning.empty()) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(Run("check " + P("desc") + " --strict").code, 0);
      continue;
    }
    EXPECT_TRUE(HasLine(r.err, "setuppack: warning: " + config + c.warning)) << r.err;
    const Result strict = Run("folder " + P("desc") + " " + P("folder") + " --strict");
    EXPECT_EQ(strict.code, 9);
    EXPECT_NE(strict.err.find(config + c.warning + " (an error with --strict)"), std::string::npos) << strict.err;
    EXPECT_FALSE(fs::exists(P("folder")));
  }
  // check names the pack file that keeps the loose files.
  MakeDescription(Replaced(kIni, "ver=2.0\n", "ver=2.0\ndbpack=main.exe\n"));
  const Result shown = Run("check " + P("desc"));
  EXPECT_TRUE(HasLine(shown.out,
                      "  %app%\\说明.txt  <-  [Copyfile] file1 (files/说明.txt); kept on an upgrade once "
                      "%app%\\main.exe exists"))
      << shown.out;
}

// check weighs the payload as the customer's disk gets it: a package once
// for each [getfile] entry that expands it, a loose file once for each
// target, beside what [System] size says.
TEST_F(DescriptionRulesTest, CheckWeighsThePayloadAgainstTheSizeText) {
  // main.exe is 7 bytes, 说明.txt 6; size=1 KB.
  const std::string sized = "; [System] size = \"1 KB\" is 1024 bytes";
  struct Case {
    const char* what;
    std::string ini;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"one package and one loose file", kIni,
       "payload: 13 bytes once expanded (the packages and the loose files)" + sized},
      {"a package expanded into two folders",
       Replaced(Replaced(kIni, "file1=app.pak\n", "file1=app.pak\nfile2=app.pak\n"), "file1=%app%\n",
                "file1=%app%\nfile2=%app%\\copy\n"),
       "payload: 20 bytes once expanded (the packages and the loose files)" + sized},
      {"a loose file copied to two places",
       Replaced(Replaced(kIni, "file1=说明.txt\n", "file1=说明.txt\nfile2=说明.txt\n"), "file1=%app%\\说明.txt\n",
                "file1=%app%\\说明.txt\nfile2=%app%\\说明2.txt\n"),
       "payload: 19 bytes once expanded (the packages and the loose files)" + sized},
      {"no size in the size text", Replaced(kIni, "size=1 KB", "size=about one"),
       "payload: 13 bytes once expanded (the packages and the loose files)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeDescription(c.ini);
    const Result r = Run("check " + P("desc"));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(HasLine(r.out, c.line)) << r.out;
  }
}

// --verbose progress: figures in a unit that shows them, never falling back.
TEST_F(DescriptionRulesTest, VerboseProgressCountsForward) {
  MakeDescription(kIni);
  // Many entries in one package: the figures must add up across them.
  for (int i = 0; i < 12; ++i)
    WriteBytes("desc/packages/app.pak/f" + std::to_string(i) + ".bin", RandomBytes(40000, i));
  const Result r = Run("folder " + P("desc") + " " + P("folder") + " --verbose");
  ASSERT_EQ(r.code, 0) << r.err;
  // The sizes here are well below a megabyte, so figures in MiB would be rounded down to nothing.
  EXPECT_EQ(r.err.find("0/0 MiB"), std::string::npos) << r.err;
  // last starts below 0 so that a first line of 0% is accepted.
  int last = -1, lines = 0;
  std::istringstream err(r.err);
  for (std::string l; std::getline(err, l);) {
    const size_t pct = l.find('%');
    // Progress lines have their percent sign among the first five characters; other lines, also
    // those that hold a % further on, are passed over.
    if (pct == std::string::npos || pct > 4) continue;
    const int percent = std::stoi(l.substr(0, pct));
    // Equal figures are allowed, smaller ones are not: a count that began again with each entry
    // would fall back here.
    EXPECT_GE(percent, last) << r.err;
    last = percent;
    ++lines;
    EXPECT_NE(l.find(" KiB"), std::string::npos) << l;
  }
  EXPECT_GE(lines, 5) << r.err;
  EXPECT_EQ(last, 100) << r.err;
  EXPECT_NE(r.out.find("1 package, 1 loose file,"), std::string::npos) << r.out;
  const Result one = Run("verify " + P("folder/app.pak"));
  // main.exe and the 12 generated files.
  EXPECT_NE(one.out.find("ok: 13 entries"), std::string::npos) << one.out;
  Write("one/a.txt", "a");
  ASSERT_EQ(Run("package " + P("one.pak") + " " + P("one")).code, 0);
  EXPECT_NE(Run("verify " + P("one.pak")).out.find("ok: 1 entry,"), std::string::npos);
}

// The docs' worked example is the repository's docs/example: it passes every
// check once the control the docs tell to add is in, it makes a setup folder,
// and the docs show its setup.ini byte for byte.
TEST_F(DescriptionRulesTest, TheDocsWorkedExampleIsTheRepositorysAndPasses) {
  const fs::path example = fs::path(SETUP_SOURCE_DIR) / "docs" / "example";
  fs::copy(example, P("desc"), fs::copy_options::recursive);
  Write("desc/Setup.exe", "MZ setup");
  const Result without = Run("check " + P("desc") + " --strict");
  EXPECT_EQ(without.code, 9);
  EXPECT_NE(without.err.find("[regcomment] name1 = \"%app%\\CellCtrl5.ocx\": no file of this description lands there"),
            std::string::npos)
      << without.err;
  AddControl();
  const Result r = Run("check " + P("desc") + " --strict");
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* line : {
           "  %app%\\帮助\\模板\\周报.txt  <-  [getfile] file3 (模板.pak: 周报.txt)",
           "  %app%\\dbpack\\Lumbrix.VPT  <-  [Copyfile] file1 (files/Lumbrix.VPT); kept on an upgrade once "
           "%app%\\dbpack\\Lumbrix.VPT exists",
           "  Start menu\\Programs\\潮汐笔记\\潮汐笔记 使用手册.lnk  ->  %app%\\帮助\\使用手册.txt",
           "ok: 9 files, 3 links, 0 warnings",
       }) {
    EXPECT_TRUE(HasLine(r.out, line)) << line << "\n" << r.out;
  }
  const Result made = Run("folder " + P("desc") + " " + P("folder") + " --strict");
  ASSERT_EQ(made.code, 0) << made.err;
  for (const char* f :
       {"Setup.exe", "initconfig", "程序.pak", "帮助.pak", "模板.pak", "数据.pak", "Lumbrix.VPT", "说明.txt"})
    EXPECT_TRUE(fs::exists(P(std::string("folder/") + f))) << f;

  const std::string doc = Read((fs::path(SETUP_SOURCE_DIR) / "docs" / "setuppack.md").string());
  const std::string ini = Read((example / "setup.ini").string());
  ASSERT_FALSE(ini.empty());
  EXPECT_NE(doc.find("```ini\n" + ini + "```\n"), std::string::npos)
      << "docs/setuppack.md must show docs/example/setup.ini as it is";
}

// The docs' product of its own: the worked example with the [System]
// section the docs show, checked as the docs say, and the docs' excerpt of
// check's output is what check prints, line for line and in order.
TEST_F(DescriptionRulesTest, TheDocsOwnProductExampleIsWhatCheckShows) {
  const std::string doc = Read((fs::path(SETUP_SOURCE_DIR) / "docs" / "setuppack.md").string());
  const std::string section = "## A product of its own";
  const size_t own = doc.find(section);
  ASSERT_NE(own, std::string::npos);
  const size_t iniAt = doc.find("```ini\n[System]\n", own);
  ASSERT_NE(iniAt, std::string::npos);
  const std::string system = doc.substr(iniAt + 7, doc.find("```\n", iniAt + 7) - iniAt - 7);
  const size_t outAt = doc.find("```\nkeys (", iniAt);
  ASSERT_NE(outAt, std::string::npos);
  const std::string shown = doc.substr(outAt + 4, doc.find("```\n", outAt + 4) - outAt - 4);

  const fs::path example = fs::path(SETUP_SOURCE_DIR) / "docs" / "example";
  fs::copy(example, P("desc"), fs::copy_options::recursive);
  Write("desc/Setup.exe", "MZ setup");
  AddControl();
  std::string ini = Read((example / "setup.ini").string());
  const size_t from = ini.find("[System]\n");
  ASSERT_NE(from, std::string::npos);
  ini.replace(from, ini.find("\n\n", from) + 1 - from, system);
  Write("desc/setup.ini", ini);

  const Result r = Run("check " + P("desc") + " --strict");
  ASSERT_EQ(r.code, 0) << r.err;
  std::istringstream want(shown);
  size_t at = 0;
  for (std::string line; std::getline(want, line);) {
    at = r.out.find(line + "\n", at);
    EXPECT_NE(at, std::string::npos) << "not printed, or not in this order: " << line << "\n" << r.out;
    if (at == std::string::npos) break;
  }
  EXPECT_TRUE(HasLine(r.out, "ok: 9 files, 3 links, 0 warnings")) << r.out;
  EXPECT_EQ(Run("folder " + P("desc") + " " + P("folder") + " --strict").code, 0);
}

// The docs' upgrade example: docs/upgrade/v1 and v2, shown byte for byte,
// each a description that passes, and check --previous prints for them
// what the docs show, line for line.
TEST_F(DescriptionRulesTest, TheDocsUpgradeExampleIsWhatCheckShows) {
  const std::string doc = Read((fs::path(SETUP_SOURCE_DIR) / "docs" / "setuppack.md").string());
  const fs::path upgrade = fs::path(SETUP_SOURCE_DIR) / "docs" / "upgrade";
  Write("Setup.exe", "MZ setup");
  const std::string program = " --program " + P("Setup.exe");
  for (const char* v : {"v1", "v2"}) {
    const std::string ini = Read((upgrade / v / "setup.ini").string());
    ASSERT_FALSE(ini.empty()) << v;
    EXPECT_NE(doc.find("`docs/upgrade/" + std::string(v) + "/setup.ini`:\n\n```ini\n" + ini + "```\n"),
              std::string::npos)
        << "docs/setuppack.md must show docs/upgrade/" << v << "/setup.ini as it is";
    const Result alone = Run("check " + (upgrade / v).string() + program + " --strict");
    EXPECT_EQ(alone.code, 0) << v << "\n" << alone.err;
  }

  const std::string command =
      "$ setuppack check docs/upgrade/v2 --previous docs/upgrade/v1 --program build/win32/bin/Setup.exe\n";
  const size_t at = doc.find(command);
  ASSERT_NE(at, std::string::npos);
  const size_t from = at + command.size();
  std::string shown = doc.substr(from, doc.find("```\n", from) - from);
  const std::string docsProgram = "setup program: build/win32/bin/Setup.exe\n";
  ASSERT_NE(shown.find(docsProgram), std::string::npos) << shown;
  shown.replace(shown.find(docsProgram), docsProgram.size(), "setup program: " + P("Setup.exe") + "\n");
  const Result r = Run("check docs/upgrade/v2 --previous docs/upgrade/v1" + program + " --strict", SETUP_SOURCE_DIR);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, shown);

  // The excerpt under **check** is the same run's.
  const size_t excerpt = doc.find("```\nremoved by the upgrade: ");
  ASSERT_NE(excerpt, std::string::npos);
  std::istringstream lines(doc.substr(excerpt + 4, doc.find("```\n", excerpt + 4) - excerpt - 4));
  for (std::string line; std::getline(lines, line);) EXPECT_TRUE(HasLine(r.out, line)) << line;
}

// The signing options: refused before anything is written when they do not
// go together or name no file. (The round trip itself, with osslsigncode
// and Wine, is tests/e2e/signed_setup_test.sh.)
TEST_F(DescriptionRulesTest, SigningOptionsAreCheckedBeforeAnythingIsWritten) {
  MakeDescription(kIni);
  Write("pass", "secret");
  struct Case {
    std::string options;
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"--sign " + P("none.pfx"), 2, "--sign wants --sign-pass-file FILE"},
      {"--sign-pass-file " + P("pass"), 2, "go with --sign CERT.pfx"},
      {"--sign " + P("none.pfx") + " --sign-pass-file " + P("pass"), 10, "no such certificate file"},
      {"--sign " + P("pass") + " --sign-pass-file " + P("none"), 10, "no such password file"},
  };
  for (const char* command : {"folder", "exe"}) {
    for (const Case& c : cases) {
      const Result r = Run(std::string(command) + " " + P("desc") + " " + P("out") + " --quiet " + c.options);
      EXPECT_EQ(r.code, c.code) << command << " " << c.options << "\n" << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(P("out"))) << command << " " << c.options;
      size_t top = 0;
      for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++top;
      EXPECT_EQ(top, 2u) << command << ": only the description and the password file";
    }
  }
}

}  // namespace
