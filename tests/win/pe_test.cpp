// Every PE that ships loads its DLLs from System32 only: a DLL planted beside
// Setup.exe (a Downloads folder) must never load, and static imports load
// before WinMain can restrict the search. Read from the built files: the
// load configuration's dependent-load flag, and imports of KnownDLLs only
// (the flag is ignored before Windows 10 1607; a KnownDLL always comes from
// the system).
#include "setup_folder.h"
#include "test_util.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// KnownDLLs of every Windows from 7 on (the smaller list of the two).
const std::set<std::string> kKnownDlls = {
    "advapi32.dll", "comdlg32.dll", "gdi32.dll",    "imagehlp.dll", "imm32.dll",  "kernel32.dll", "msvcrt.dll",
    "normaliz.dll", "ole32.dll",    "oleaut32.dll", "psapi.dll",    "rpcrt4.dll", "sechost.dll",  "setupapi.dll",
    "shell32.dll",  "shlwapi.dll",  "user32.dll",   "wldap32.dll",  "ws2_32.dll"};

struct PeFacts {
  bool valid = false;
  bool hasLoadConfig = false;
  unsigned dependentLoadFlags = 0;
  std::vector<std::string> imports;  // lower case, delay-loaded ones included
};

class PeReader {
 public:
  explicit PeReader(const std::string& bytes) : b_(bytes) {}

  PeFacts Read() {
    PeFacts facts;
    if (b_.size() < 0x40 || b_.compare(0, 2, "MZ") != 0) return facts;
    const size_t pe = U32(0x3c);
    if (pe + 24 > b_.size() || std::memcmp(b_.data() + pe, "PE\0\0", 4) != 0) return facts;
    const size_t sections = U16(pe + 6);
    const size_t optional = pe + 24;
    const size_t optionalSize = U16(pe + 20);
    const bool plus = U16(optional) == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    const size_t directories = optional + (plus ? 112 : 96);
    const size_t directoryCount = U32(directories - 4);
    for (size_t s = 0; s < sections; ++s) {
      const size_t h = optional + optionalSize + s * 40;
      sections_.push_back({U32(h + 12), U32(h + 8), U32(h + 20), U32(h + 16)});
    }
    auto directory = [&](size_t i) -> size_t { return i < directoryCount ? U32(directories + i * 8) : 0; };
    if (size_t at = Offset(directory(IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG))) {
      facts.hasLoadConfig = true;
      const size_t field = plus ? offsetof(IMAGE_LOAD_CONFIG_DIRECTORY64, Reserved1)
                                : offsetof(IMAGE_LOAD_CONFIG_DIRECTORY32, Reserved1);
      if (U32(at) >= field + 2) facts.dependentLoadFlags = U16(at + field);
    }
    for (size_t at = Offset(directory(IMAGE_DIRECTORY_ENTRY_IMPORT)); at && U32(at + 12); at += 20)
      facts.imports.push_back(Name(U32(at + 12)));
    for (size_t at = Offset(directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT)); at && U32(at + 4); at += 32)
      facts.imports.push_back(Name(U32(at + 4)));
    facts.valid = true;
    return facts;
  }

 private:
  struct Section {
    size_t rva, size, raw, rawSize;
  };
  size_t U16(size_t at) const { return at + 2 <= b_.size() ? (uint8_t(b_[at]) | uint8_t(b_[at + 1]) << 8) : 0; }
  size_t U32(size_t at) const { return at + 4 <= b_.size() ? (U16(at) | U16(at + 2) << 16) : 0; }
  size_t Offset(size_t rva) const {
    if (!rva) return 0;
    for (const Section& s : sections_)
      if (rva >= s.rva && rva < s.rva + std::max(s.size, s.rawSize)) return rva - s.rva + s.raw;
    return 0;
  }
  std::string Name(size_t rva) const {
    std::string name;
    for (size_t at = Offset(rva); at && at < b_.size() && b_[at]; ++at)
      name += static_cast<char>(b_[at] >= 'A' && b_[at] <= 'Z' ? b_[at] - 'A' + 'a' : b_[at]);
    return name;
  }

  const std::string b_;
  std::vector<Section> sections_;
};

class ShippedPe : public ::testing::TestWithParam<const char*> {};

TEST_P(ShippedPe, LoadsItsDllsFromSystem32Only) {
  const PeFacts pe = PeReader(testutil::ReadFileBytes(testutil::WinePath(GetParam()))).Read();
  ASSERT_TRUE(pe.valid) << GetParam();
  EXPECT_TRUE(pe.hasLoadConfig);
  EXPECT_EQ(pe.dependentLoadFlags, unsigned{LOAD_LIBRARY_SEARCH_SYSTEM32});
  // The reader found the import every program has.
  EXPECT_NE(std::find(pe.imports.begin(), pe.imports.end(), "kernel32.dll"), pe.imports.end());
  for (const std::string& dll : pe.imports) EXPECT_TRUE(kKnownDlls.count(dll)) << dll << " is no KnownDLL";
}

INSTANTIATE_TEST_SUITE_P(Shipped, ShippedPe, ::testing::Values(SETUP_EXE, CELLCTRL_OCX, SETUPPACK_EXE),
                         [](const auto& info) {
                           std::string name = info.param;
                           name = name.substr(name.find_last_of('/') + 1);
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
