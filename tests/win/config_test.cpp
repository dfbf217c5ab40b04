// Expanding the packed configuration into its plain file: the whole text or
// a failure's text, never an escaped error and never a "success" for a file
// that was not written whole. Wine will not fill a disk or fail an
// allocation on demand, so those writes go through the writer seam.
#include "app/Main.h"
#include "pack/config.h"
#include "setup_folder.h"
#include "test_util.h"
#include "win/error.h"
#include "win/handles.h"

#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

// More than two reads of the unpacker, so that a failure can come part-way.
std::string PlainText() {
  std::string s = "[System]\r\ncaption=名称\r\n[filler]\r\n";
  for (int i = 0; s.size() < 40000; ++i) s += "key" + std::to_string(i) + "=一些文字 some text\r\n";
  return s;
}

std::string Packed(const std::string& plain) {
  auto v = pack::PackConfig({reinterpret_cast<const uint8_t*>(plain.data()), plain.size()});
  return std::string(v.begin(), v.end());
}

TEST(ExpandConfig, WholeTextOrTheFailuresText) {
  struct Case {
    const char* name;
    bool damaged;
    bool plainInUse;                     // a plain file that another program holds open
    int failAtChunk;                     // the writer fails at this chunk (1-based); 0: never
    bool allocationFails;                // ... by std::bad_alloc instead of a write error
    std::optional<std::string> failure;  // a text the failure's text holds
  };
  const Case cases[] = {
      {"written whole", false, false, 0, false, std::nullopt},
      {"a write fails part-way (disk full)", false, false, 2, false, "no space"},
      {"an allocation fails part-way", false, false, 2, true, "bad_alloc"},
      {"the plain file cannot be replaced", false, true, 0, false, "Cannot create file"},
      {"damaged data", true, false, 0, false, "Error"},
  };
  const std::string plain = PlainText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    std::string packed = Packed(plain);
    if (c.damaged) packed[packed.size() / 2] ^= 0x5A;
    testutil::WriteFileBytes(dir / "initconfig", packed);
    const std::string out = dir / "tempfile.Dat";
    // Held without sharing, the file cannot be replaced. (A read-only file
    // would not do: Wine run as root writes over it.)
    win::UniqueFile held;
    if (c.plainInUse) {
      testutil::WriteFileBytes(out, "stale");
      held.reset(CreateFileW(testutil::Wide(out).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(held);
    }
    int chunks = 0;
    auto writer = [&](win::ReplacingFile& file, const uint8_t* data, size_t n) {
      if (++chunks == c.failAtChunk) {
        if (c.allocationFails) throw std::bad_alloc();
        throw win::Error("no space left on the disk", ERROR_DISK_FULL);
      }
      Main::WriteConfigChunk(file, data, n);
    };
    std::optional<std::string> failure;
    ASSERT_NO_THROW(failure = Main::ExpandConfig(dir / "initconfig", out, writer));
    if (!c.failure) {
      EXPECT_EQ(failure, std::nullopt);
      EXPECT_EQ(testutil::ReadFileBytes(out), plain);
      EXPECT_GT(chunks, 2);
    } else {
      ASSERT_TRUE(failure.has_value());
      EXPECT_NE(failure->find(*c.failure), std::string::npos) << *failure;
    }
    if (c.plainInUse) {
      held.reset();
      EXPECT_EQ(testutil::ReadFileBytes(out), "stale");
    }
    // A failure leaves no part of the text, under plain's name or another.
    const bool plainThere = !c.failure || c.plainInUse;
    EXPECT_EQ(testutil::ListDir(dir.path()), plainThere ? (std::vector<std::string>{"initconfig", "tempfile.Dat"})
                                                        : std::vector<std::string>{"initconfig"});
  }
}

// The product's identity, read from the expanded configuration before the
// start proper: maker and key in any letter case, as the profile functions
// read every other key; without them, the default product.
TEST(ReadProductIdentity, MakerAndKeyInAnyLetterCase) {
  const struct {
    const char* system;  // the [System] lines
    const char* maker;
    const char* key;
    bool refused;
  } cases[] = {
      {"maker=潮汐软件\r\nkey=潮汐笔记\r\n", "潮汐软件", "潮汐笔记", false},
      {"Maker=潮汐软件\r\nKEY=潮汐笔记\r\n", "潮汐软件", "潮汐笔记", false},
      {"MAKER=潮汐软件\r\n", "潮汐软件", setupwork::kDefaultKey, false},
      {"kEy=潮汐笔记\r\n", setupwork::kDefaultMaker, "潮汐笔记", false},
      {"Maker=潮汐\\软件\r\n", "潮汐\\软件", setupwork::kDefaultKey, true},
      {"caption=名称\r\n", setupwork::kDefaultMaker, setupwork::kDefaultKey, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.system);
    testutil::TempDir temp;
    const std::string plain = temp / "config.ini";  // as the start expands it
    testutil::WriteFileBytes(plain, testutil::Gbk(std::string("[System]\r\n") + c.system));
    const Main::IdentityRead read = Main::ReadProductIdentity(plain);
    EXPECT_EQ(read.product.maker, c.maker);
    EXPECT_EQ(read.product.key, c.key);
    EXPECT_EQ(!read.error.empty(), c.refused) << read.error;
  }
}

}  // namespace
