// Round trips through the built setuppack, and its answers to damaged input.
#include <gtest/gtest.h>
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

using namespace packtest;
namespace fs = std::filesystem;

namespace {

// The program under test: the native build, or one that is run the same way
// through a command (SETUPPACK_UNDER_TEST: the Windows build under Wine).
std::string Program() {
  const char* other = std::getenv("SETUPPACK_UNDER_TEST");
  return other && *other ? other : SETUPPACK_EXE;
}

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
    const std::string cmd = Program() + " " + args + " >" + outFile + " 2>" + errFile;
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
  // A stored deflate block cut off after declaring 65535 bytes: libdeflate
  // calls it "no room", but nothing in it is larger than the limit.
  Bytes cutStored = Header();
  PutEntry(cutStored, "one.txt", Encode(one));
  Bytes block;
  PutLE32(block, 14);
  Put(block, Bytes{0x38, 0x11, 0xF0, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x01, 0xC6, 0xFF, 0xFF, 0xFF});
  Put(block, EndBlock());
  PutEntry(cutStored, "two.txt", block);
  cases["cut-stored-block"] = cutStored;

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
    Write(name + "/two.txt", "old");
    for (const char* command : {"extract", "verify"}) {
      const std::string out = std::string(command) == "extract" ? " " + P(name) : "";
      const Result r = Run(std::string(command) + " " + P(name + ".pak") + out);
      EXPECT_EQ(r.code, d.exitCode) << name << " " << command << ": " << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_NE(r.err.find(P(name + ".pak")), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("offset "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(d.entry), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(d.message), std::string::npos) << r.err;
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
  ASSERT_EQ(
      pack::UnpackConfig(source, [&](const uint8_t* p, size_t n) { text.append(reinterpret_cast<const char*>(p), n); })
          .status,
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
    Write("desc/setup.ini", c.ini);
    const Result r = Run("folder " + P("desc") + " " + P("folder") + " --quiet");
    EXPECT_EQ(r.code, 9) << c.ini << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(P("folder"))) << "nothing written for " << c.ini;
  }
}

// What an output path names before the run: it must be the same after it.
enum class Node { LinkToFile, DanglingLink, Fifo, Directory, Device };

std::string Describe(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "missing";
  if (S_ISLNK(st.st_mode)) {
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
  const std::vector<std::string> commands = {"package OUT " + P("in"), "pack-config " + P("in/a.txt") + " OUT",
                                             "unpack-config " + P("packed") + " OUT"};
  for (const auto& [kind, name] : kinds) {
    for (size_t c = 0; c < commands.size(); ++c) {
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
  EXPECT_EQ(Read(P("real.txt")), "the file a link points to");
  EXPECT_FALSE(fs::exists(P("nowhere")));
}

// Temporary names are ASCII whatever the target's name (a cut double-byte
// character is no valid name on Windows); a run removes the leftovers of
// runs that are gone, not those of a running process.
TEST_F(SetuppackTest, LeftoversOfRunsThatAreGoneAreRemoved) {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  const std::string dead = ".setuppack-" + std::to_string(child) + "-0.tmp";
  const std::string alive = ".setuppack-" + std::to_string(getpid()) + "-0.tmp";
  Write("in/a.txt", "alpha");
  Write("out/" + dead, "left by a killed run");
  Write("out/" + alive, "being written by a running one");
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
  const std::string target = std::string("乗表乗表乗表乗表乗表乗表乗表乗表乗表乗表乗表乗表.pak");
  for (const Interrupt& i : {Interrupt{SIGINT, "SIGINT"}, Interrupt{SIGTERM, "SIGTERM"}, Interrupt{SIGHUP, "SIGHUP"}}) {
    const std::string outDir = P(std::string("out-") + i.name);
    fs::create_directories(outDir);
    const std::string out = outDir + "/" + target;
    const std::string in = P("in");
    std::vector<std::string> args = {SETUPPACK_EXE, "package", out, in, "--level", "12", "--threads", "1", "--quiet"};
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
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ), 0);
    posix_spawnattr_destroy(&attr);
    std::string temp;
    for (int wait = 0; wait < 20000 && temp.empty(); ++wait) {
      for (const auto& e : fs::directory_iterator(outDir)) temp = e.path().filename().string();
      if (temp.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(temp.empty()) << i.name << ": no temporary file appeared";
    EXPECT_TRUE(std::all_of(temp.begin(), temp.end(), [](char c) { return c > 0x20 && c < 0x7F; })) << temp;
    kill(pid, i.signal);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << i.name << ": the run ended before the signal; make the input larger";
    EXPECT_EQ(WTERMSIG(status), i.signal);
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
  Write("src/a.txt", "alpha");
  Write("src/b.txt", "beta");
  const std::vector<NameCase> cases = {
      {"丄.txt", "乤.txt", 0},  // 81 41 and 81 61: no ASCII letters in them
      {"丄.TXT", "丄.txt", 6},   {"X.txt", "x.TXT", 6},     {"a.txt", "CON", 6},
      {"a.txt", "nul.txt", 6},   {"a.txt", "Lpt1.log", 6},  {"a.txt", "trailing.", 6},
      {"a.txt", "trailing ", 6}, {"a.txt", "what?.txt", 6}, {"a.txt", "pipe|.txt", 6},
  };
  for (const NameCase& c : cases) {
    Write("list.txt", "src/a.txt\t" + c.first + "\nsrc/b.txt\t" + c.second + "\n");
    const Result r = Run("package " + P("n.pak") + " --list " + P("list.txt"));
    EXPECT_EQ(r.code, c.code) << c.first << " / " << c.second << ": " << r.err;
    EXPECT_EQ(fs::exists(P("n.pak")), c.code == 0) << c.second;
    fs::remove(P("n.pak"));
  }
}

// A package from elsewhere may hold such names: verify says so, the
// product would write them all the same.
TEST_F(SetuppackTest, VerifyWarnsOfNamesWindowsCannotCreate) {
  Bytes pkg = Header();
  PutEntry(pkg, "con.txt", Encode(ToBytes("a")));
  PutEntry(pkg, "fine.txt", Encode(ToBytes("b")));
  PutEntry(pkg, "dir\\x.", Encode(ToBytes("c")));
  PutLE32(pkg, -1);
  WriteBytes("w.pak", pkg);
  const Result r = Run("verify " + P("w.pak"));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  EXPECT_NE(r.err.find("\"con.txt\": a reserved device name"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\"dir\\x.\": ends in a dot"), std::string::npos) << r.err;
}

TEST_F(SetuppackTest, ListingsToAFullOutputFail) {
  MakeInputs("in");
  ASSERT_EQ(Run("package " + P("a.pak") + " " + P("in")).code, 0);
  for (const char* command : {"list", "verify"}) {
    const std::string cmd = std::string(SETUPPACK_EXE) + " " + command + " " + P("a.pak") + " >/dev/full 2>/dev/null";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 8) << command;
  }
}

TEST_F(SetuppackTest, ThreadsAreClampedToTheCores) {
  Write("in/a.txt", "alpha");
  const Result r = Run("package " + P("a.pak") + " " + P("in") + " --threads 256 --verbose --quiet");
  ASSERT_EQ(r.code, 0) << r.err;
  const size_t at = r.out.find(" threads");
  ASSERT_NE(at, std::string::npos) << r.out;
  const int used = std::stoi(r.out.substr(r.out.rfind(' ', at - 1) + 1));
  EXPECT_GE(used, 1);
  EXPECT_LE(used, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
}

TEST_F(SetuppackTest, PackageLeavesItsOwnOutputOut) {
  Write("dir/a.txt", "alpha");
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
  if (mkdir(parent.c_str(), 0755) == 0) {
    rmdir(parent.c_str());
    GTEST_SKIP() << "/sys takes new directories here";
  }
  const int cause = errno;
  if (cause == ENOENT) GTEST_SKIP() << "mkdir in /sys fails with ENOENT here";
  MakeInputs("in");
  ASSERT_EQ(Run("package " + P("a.pak") + " " + P("in")).code, 0);
  const Result r = Run("extract " + P("a.pak") + " " + parent + "/out");
  EXPECT_EQ(r.code, 8) << r.err;
  EXPECT_NE(r.err.find(std::strerror(cause)), std::string::npos) << r.err;
}

}  // namespace
