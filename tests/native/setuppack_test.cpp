// Round trips through the built setuppack, and its answers to damaged input.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "fixtures.h"
#include "pack/config.h"
#include "pack/package.h"

using namespace packtest;
namespace fs = std::filesystem;

namespace {

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

class SetuppackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/setuppack_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string P(const std::string& rel) const { return (dir_ / rel).string(); }

  Result Run(const std::string& args) const {
    const std::string outFile = P(".stdout"), errFile = P(".stderr");
    const std::string cmd = std::string(SETUPPACK_EXE) + " " + args + " >" + outFile + " 2>" + errFile;
    const int status = std::system(cmd.c_str());
    Result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Read(outFile);
    r.err = Read(errFile);
    fs::remove(outFile);
    fs::remove(errFile);
    return r;
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void Write(const std::string& rel, const std::string& content) const {
    fs::create_directories(fs::path(P(rel)).parent_path());
    std::ofstream(P(rel), std::ios::binary) << content;
  }
  void WriteBytes(const std::string& rel, const Bytes& b) const { Write(rel, ToString(b)); }

  // Every regular file under `rel`, relative path -> content.
  std::map<std::string, std::string> Tree(const std::string& rel) const {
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
  for (std::string line; std::getline(lines, line);) names.push_back(line.substr(line.find('\t') + 1));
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
  ASSERT_EQ(Run("package " + P("a.pak") + " " + P("in") + " --level 12").code, 0);
  const std::string pkg = Read(P("a.pak"));
  pack::SpanSource source(std::span(reinterpret_cast<const uint8_t*>(pkg.data()), pkg.size()));
  RecordingTarget target;
  ASSERT_TRUE(pack::ExtractPackage(source, "C:\\X", target, pack::IsGbkLeadByte));
  EXPECT_EQ(target.files.at("C:\\X\\\x81\x5C\xB1\xED.txt"), "double-byte name");
  EXPECT_EQ(target.files.at("C:\\X\\text.txt"), Read(P("in/text.txt")));
  EXPECT_EQ(target.files.at("C:\\X\\random.bin"), Read(P("in/random.bin")));
  EXPECT_EQ(target.files.size(), 5u);
}

TEST_F(SetuppackTest, OutputDoesNotDependOnThreads) {
  WriteBytes("in/big.txt", TextBytes(3 << 20, 34));
  WriteBytes("in/big.bin", RandomBytes(1 << 20, 35));
  for (const char* threads : {"1", "2", "5"}) {
    ASSERT_EQ(Run(std::string("package ") + P(std::string("t") + threads + ".pak") + " " + P("in") + " --threads " +
                  threads).code,
              0);
  }
  EXPECT_EQ(Read(P("t1.pak")), Read(P("t2.pak")));
  EXPECT_EQ(Read(P("t1.pak")), Read(P("t5.pak")));
  ASSERT_EQ(Run("extract " + P("t1.pak") + " " + P("out") + " --threads 3").code, 0);
  EXPECT_EQ(Tree("out"), Tree("in"));
}

struct Damage {
  const char* name;
  int exitCode;
  const char* entry;  // expected in the message ("" for none)
};

// One line naming file, entry and offset; no partial file; the damaged
// entry's old file untouched; no temporary files left.
TEST_F(SetuppackTest, DamagedPackagesFailWithOneLineAndNoPartialFiles) {
  const Bytes one = TextBytes(40000, 36), two = TextBytes(40000, 37);
  Bytes good = Header();
  PutEntry(good, "one.txt", Encode(one));
  const size_t twoAt = good.size();
  PutEntry(good, "two.txt", Encode(two));

  std::map<std::string, Bytes> cases;
  Bytes notPackage = good;
  notPackage[16] = 5;
  cases["not-package"] = notPackage;
  cases["cut"] = Bytes(good.begin(), good.end() - 100);
  Bytes corrupt = good;
  corrupt[twoAt + 4 + 7 + 4 + 4 + 50] ^= 0xFF;
  cases["corrupt"] = corrupt;
  Bytes badName = Header();
  PutEntry(badName, "one.txt", Encode(one));
  PutEntry(badName, "dir\\..", Encode(two));
  cases["bad-name"] = badName;
  Bytes overLimit = Header();
  PutEntry(overLimit, "one.txt", Encode(one));
  Bytes over;
  PutLE32(over, -20000);
  Put(over, Bytes(20000, 'x'));
  Put(over, EndBlock());
  PutEntry(overLimit, "two.txt", over);
  cases["over-limit"] = overLimit;

  const std::map<std::string, Damage> expect = {
      {"not-package", {"not-package", 3, ""}}, {"cut", {"cut", 4, "two.txt"}},
      {"corrupt", {"corrupt", 5, "two.txt"}},  {"bad-name", {"bad-name", 6, "dir\\.."}},
      {"over-limit", {"over-limit", 5, "two.txt"}}};
  for (const auto& [name, bytes] : cases) {
    const Damage& d = expect.at(name);
    WriteBytes(name + ".pak", bytes);
    Write(name + "/two.txt", "old");
    for (const char* command : {"extract", "verify"}) {
      const std::string out = std::string(command) == "extract" ? " " + P(name) : "";
      const Result r = Run(std::string(command) + " " + P(name + ".pak") + out);
      EXPECT_EQ(r.code, d.exitCode) << name << " " << command << ": " << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_NE(r.err.find(P(name + ".pak")), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("offset "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(d.entry), std::string::npos) << r.err;
    }
    auto tree = Tree(name);
    EXPECT_EQ(tree["two.txt"], "old") << name;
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
  PutEntry(pkg, "..\\..\\up.txt", Encode(ToBytes("a")));
  PutEntry(pkg, "../../up2.txt", Encode(ToBytes("b")));
  PutEntry(pkg, "c:\\windows\\drive.txt", Encode(ToBytes("c")));
  WriteBytes("p.pak", pkg);
  ASSERT_EQ(Run("extract " + P("p.pak") + " " + P("a/b/out")).code, 0);
  EXPECT_EQ(Tree("a"), (std::map<std::string, std::string>{
                           {"b/out/up.txt", "a"}, {"b/out/up2.txt", "b"}, {"b/out/drive.txt", "c"}}));
}

TEST_F(SetuppackTest, CommandLineMistakesExitWithUsage) {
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
  Write("list.txt", "# comment\nsrc/b.txt\tfirst.txt\nsrc/a.txt\n");
  ASSERT_EQ(Run("package " + P("l.pak") + " --list " + P("list.txt")).code, 0);
  const Result list = Run("list " + P("l.pak"));
  // List order; each a stored block (4 + content) and the end marker (4).
  EXPECT_EQ(list.out, "12\tfirst.txt\n13\ta.txt\n");

  Write("dup.txt", "src/a.txt\tX.txt\nsrc/b.txt\tx.TXT\n");
  EXPECT_EQ(Run("package " + P("d.pak") + " --list " + P("dup.txt")).code, 6);
  Write("dots.txt", "src/a.txt\t..\n");
  EXPECT_EQ(Run("package " + P("d.pak") + " --list " + P("dots.txt")).code, 6);
  Write("missing.txt", "src/none.txt\n");
  EXPECT_EQ(Run("package " + P("d.pak") + " --list " + P("missing.txt")).code, 7);
  fs::create_directories(P("withsub/sub"));
  EXPECT_EQ(Run("package " + P("d.pak") + " " + P("withsub")).code, 6);
  EXPECT_FALSE(fs::exists(P("d.pak")));
}

TEST_F(SetuppackTest, ConfigurationPacksAndUnpacks) {
  const Bytes plain = TextBytes(40000, 38);
  WriteBytes("plain.ini", plain);
  ASSERT_EQ(Run("pack-config " + P("plain.ini") + " " + P("initconfig")).code, 0);
  ASSERT_EQ(Run("unpack-config " + P("initconfig") + " " + P("back.ini")).code, 0);
  EXPECT_EQ(Read(P("back.ini")), ToString(plain));

  std::string packed = Read(P("initconfig"));
  Write("cut", packed.substr(0, packed.size() / 2));
  std::string damaged = packed;
  damaged[damaged.size() - 1] ^= 1;
  Write("damaged", damaged);
  const Result cut = Run("unpack-config " + P("cut") + " " + P("cut.ini"));
  EXPECT_EQ(cut.code, 4) << cut.err;
  const Result bad = Run("unpack-config " + P("damaged") + " " + P("damaged.ini"));
  EXPECT_EQ(bad.code, 5) << bad.err;
  EXPECT_NE(bad.err.find(P("damaged")), std::string::npos);
  EXPECT_FALSE(fs::exists(P("cut.ini")));
  EXPECT_FALSE(fs::exists(P("damaged.ini")));
}

TEST_F(SetuppackTest, FolderMakesACompleteSetupFolder) {
  const std::string ini =
      "[System]\ncaption=示例产品\npath=Demo\nsize=12 MB\nprogram=示例\nver=2.0\n"
      "[getfile]\nfile1=app.pak\nfile2=data\\db.pak\n"
      "[SetupFile]\nfile1=%app%\nfile2=%app%data\n"
      "[Copyfile]\nfile1=说明.txt\n[orderFile]\nfile1=%app%说明.txt\n";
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
  ASSERT_EQ(pack::UnpackConfig(source, [&](const uint8_t* p, size_t n) { text.append(
                                   reinterpret_cast<const char*>(p), n); }).status,
            pack::UnpackStatus::Ok);
  EXPECT_NE(text.find("caption=\xCA\xBE\xC0\xFD\xB2\xFA\xC6\xB7"), std::string::npos);  // 示例产品
}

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
  };
  MakeInputs("desc/packages/app.pak");
  for (const Case& c : cases) {
    Write("desc/setup.ini", c.ini);
    const Result r = Run("folder " + P("desc") + " " + P("folder") + " --quiet");
    EXPECT_EQ(r.code, 9) << c.ini << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(P("folder"))) << "nothing written for " << c.ini;
  }
}

}  // namespace
