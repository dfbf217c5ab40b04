// The manifest that each built Setup.exe carries names the machine the PE
// is for: Windows refuses to start a 64-bit program whose manifest says x86
// ("side-by-side configuration is incorrect"), and Wine does not check. The
// PE is read here byte by byte (headers, sections, resource directory),
// not through the system's loader, so the test sees the file as Windows does.
#include "setup_folder.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <regex>
#include <string>

namespace {

constexpr uint16_t kMachineI386 = 0x14c;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint32_t kResourceTypeManifest = 24;

// A PE's machine and its manifest resource, or why they cannot be read.
struct PeManifest {
  uint16_t machine = 0;
  std::string manifest;
  std::string error;
};

class Bytes {
 public:
  explicit Bytes(const std::string& b) : b_(b) {}
  bool Has(uint64_t at, uint64_t n) const { return at <= b_.size() && n <= b_.size() - at; }
  uint32_t U16(uint64_t at) const { return Has(at, 2) ? Get(at, 2) : 0; }
  uint32_t U32(uint64_t at) const { return Has(at, 4) ? Get(at, 4) : 0; }
  std::string Slice(uint64_t at, uint64_t n) const { return Has(at, n) ? b_.substr(at, n) : std::string(); }

 private:
  uint32_t Get(uint64_t at, int n) const {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b_[at + i]);
    return v;
  }
  const std::string& b_;
};

PeManifest ReadPeManifest(const std::string& file) {
  PeManifest out;
  const Bytes b(file);
  if (b.U16(0) != 0x5A4D) return {0, {}, "no MZ header"};
  const uint32_t pe = b.U32(0x3C);
  if (!b.Has(pe, 24) || b.Slice(pe, 4) != std::string("PE\0\0", 4)) return {0, {}, "no PE header"};
  out.machine = static_cast<uint16_t>(b.U16(pe + 4));
  const uint32_t sections = b.U16(pe + 6);
  const uint32_t optionalSize = b.U16(pe + 20);
  const uint64_t opt = pe + 24;
  const uint32_t magic = b.U16(opt);
  if (magic != 0x10b && magic != 0x20b) return {out.machine, {}, "unknown optional header"};
  const uint64_t dirs = opt + (magic == 0x10b ? 96 : 112);
  const uint32_t dirCount = b.U32(opt + (magic == 0x10b ? 92 : 108));
  if (dirCount < 3 || !b.Has(dirs + 16, 8)) return {out.machine, {}, "no resource directory entry"};
  const uint32_t resourceRva = b.U32(dirs + 16);
  // RVA to file offset through the section table.
  const uint64_t table = opt + optionalSize;
  auto fileOffset = [&](uint32_t rva) -> std::optional<uint64_t> {
    for (uint32_t s = 0; s < sections; ++s) {
      const uint64_t h = table + 40ull * s;
      if (!b.Has(h, 40)) return std::nullopt;
      const uint32_t va = b.U32(h + 12), rawSize = b.U32(h + 16), raw = b.U32(h + 20);
      if (rva >= va && rva - va < rawSize) return raw + (rva - va);
    }
    return std::nullopt;
  };
  const std::optional<uint64_t> root = fileOffset(resourceRva);
  if (!resourceRva || !root) return {out.machine, {}, "no resource section"};
  // The entry of a directory (at an offset from the root) with this id, or
  // with any id when id is 0: its offset field.
  auto find = [&](uint64_t dir, uint32_t id) -> std::optional<uint32_t> {
    const uint64_t at = *root + dir;
    const uint32_t named = b.U16(at + 12), ids = b.U16(at + 14);
    for (uint32_t k = 0; k < named + ids; ++k) {
      const uint64_t e = at + 16 + 8ull * k;
      if (!b.Has(e, 8)) return std::nullopt;
      const uint32_t name = b.U32(e);
      if (!(name & 0x80000000u) && (id == 0 || name == id)) return b.U32(e + 4);
    }
    return std::nullopt;
  };
  const std::optional<uint32_t> type = find(0, kResourceTypeManifest);
  if (!type || !(*type & 0x80000000u)) return {out.machine, {}, "no manifest resource"};
  const std::optional<uint32_t> name = find(*type & 0x7FFFFFFFu, 1);
  if (!name || !(*name & 0x80000000u)) return {out.machine, {}, "no manifest resource 1"};
  const std::optional<uint32_t> language = find(*name & 0x7FFFFFFFu, 0);
  if (!language || (*language & 0x80000000u)) return {out.machine, {}, "no manifest data"};
  const uint64_t entry = *root + *language;
  const std::optional<uint64_t> data = fileOffset(b.U32(entry));
  const uint32_t size = b.U32(entry + 4);
  if (!data || !b.Has(*data, size)) return {out.machine, {}, "manifest data outside the file"};
  out.manifest = b.Slice(*data, size);
  return out;
}

// The processorArchitecture of the manifest's own identity (the first
// assemblyIdentity; dependencies come after it).
std::string ManifestArchitecture(const std::string& manifest) {
  static const std::regex identity(R"(<assemblyIdentity\b[^>]*\bprocessorArchitecture\s*=\s*"([^"]*)\")");
  std::smatch m;
  return std::regex_search(manifest, m, identity) ? m[1].str() : std::string();
}

struct Build {
  const char* name;
  const char* path;  // the Setup.exe of a build tree (Linux path)
  uint16_t machine;
};
void PrintTo(const Build& b, std::ostream* os) { *os << b.name; }

// This tree's build, and the other width's tree beside it when it was built.
const Build kBuilds[] = {
    {"ThisTree", SETUP_EXE, sizeof(void*) == 8 ? kMachineAmd64 : kMachineI386},
    {"OtherWidth", SETUP_EXE_OTHER_WIDTH, sizeof(void*) == 8 ? kMachineI386 : kMachineAmd64},
};

class ManifestOfEachWidth : public ::testing::TestWithParam<Build> {};

TEST_P(ManifestOfEachWidth, NamesThePeMachine) {
  const Build& build = GetParam();
  const std::string path = testutil::WinePath(build.path);
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << build.path << " is not built";
  const PeManifest pe = ReadPeManifest(testutil::ReadFileBytes(path));
  ASSERT_TRUE(pe.error.empty()) << pe.error;
  EXPECT_EQ(pe.machine, build.machine);
  const std::string expected = pe.machine == kMachineAmd64 ? "amd64" : pe.machine == kMachineI386 ? "x86" : "?";
  const std::string arch = ManifestArchitecture(pe.manifest);
  EXPECT_TRUE(arch == expected || arch == "*") << "processorArchitecture=\"" << arch << "\" in a PE for " << expected;
  // Still the program's manifest: it asks for administrator rights.
  EXPECT_NE(pe.manifest.find("requireAdministrator"), std::string::npos);
  // Scaled by the program itself at every DPI: per-monitor v2 first, and
  // the system-wide awareness that Windows 7 and 8 read.
  static const std::regex awareness(R"(<dpiAwareness\b[^>]*>\s*PerMonitorV2\b)");
  static const std::regex aware(R"(<dpiAware\b[^>]*>\s*(true|true/pm)\s*<)");
  EXPECT_TRUE(std::regex_search(pe.manifest, awareness)) << pe.manifest;
  EXPECT_TRUE(std::regex_search(pe.manifest, aware)) << pe.manifest;
}

INSTANTIATE_TEST_SUITE_P(Setup, ManifestOfEachWidth, ::testing::ValuesIn(kBuilds),
                         [](const auto& info) { return std::string(info.param.name); });

// The reader itself, on PEs it must refuse rather than misread.
TEST(PeManifestReader, RefusesWhatIsNoPeWithAManifest) {
  EXPECT_FALSE(ReadPeManifest("").error.empty());
  EXPECT_FALSE(ReadPeManifest("MZ" + std::string(100, '\0')).error.empty());
  const std::string setup = testutil::ReadFileBytes(testutil::WinePath(SETUP_EXE));
  ASSERT_TRUE(ReadPeManifest(setup).error.empty());
  // Cut inside the headers, and at half: never a manifest read from outside the file.
  for (size_t n : {size_t{0x40}, size_t{0x200}, setup.size() / 2}) {
    const PeManifest cut = ReadPeManifest(setup.substr(0, n));
    EXPECT_TRUE(!cut.error.empty() || cut.manifest.size() < n) << n;
  }
}

}  // namespace
