/*
 * Checks that pack::ReadSetupPlan turns configuration text into the expected SetupPlan, and that
 * Expanded replaces placeholders only where a key takes them. PlanCases pairs each text with its
 * plan and the repeats its ConfigText should report, and the first test reads each text and
 * compares both. Members a case leaves unset are compared too, so stray entries fail it. The
 * second test reads one text that puts placeholders in many sections and compares the expanded
 * plan member by member.
 */
#include <gtest/gtest.h>

#include "pack/setup_plan.h"

namespace {

using pack::ConfigText;
using pack::PlanLink;
using pack::PlanLooseFile;
using pack::PlanPackage;
using pack::SetupPlan;

// A repeat as the reader reports it: line, section, key (empty: the section).
struct Repeat {
  // Counted from 1, with section and key spelled as the text spells them.
  size_t line;
  std::string section;
  std::string key;
};

struct PlanCase {
  const char* what;
  std::string text;
  SetupPlan plan;
  std::vector<Repeat> repeats;
};

// The lists and the desktop link stay at their defaults, so a case built this way also fails when
// the reader fills one of them.
SetupPlan WithSystem(pack::PlanSystem system) {
  SetupPlan plan;
  plan.system = std::move(system);
  return plan;
}

std::vector<PlanCase> PlanCases() {
  std::vector<PlanCase> cases;

  {
    SetupPlan p;
    p.system = {.caption = "潮汐笔记",
                .path = "潮汐笔记",
                .size = "12 MB",
                .program = "潮汐",
                .ver = "2.0",
                .uninstall = "1",
                .install = "auto",
                .publisher = "潮汐公司",
                .maker = "Tide",
                .key = "Notes"};
    p.dataFiles = {"%app%\\dbpack\\a.db"};
    // Entry N joins fileN of [getfile] with fileN of [SetupFile]: 帮助.pak and %app%\help are both
    // file2.
    p.packages = {{"程序.pak", "%app%"}, {"帮助.pak", "%app%\\help"}};
    p.servers = {"%app%\\CellCtrl5.ocx"};
    p.looseFiles = {{"说明.txt", "%app%\\说明.txt"}};
    // The link's name comes from [shortcut2] and its target from [shortcut1], the section that
    // sets the count.
    p.links = {{"潮汐笔记", "%app%\\潮汐笔记.exe"}};
    p.desktop = {"潮汐", "%app%\\潮汐笔记.exe"};
    cases.push_back({"every section",
                     "[System]\ncaption=潮汐笔记\npath=潮汐笔记\nsize=12 MB\nprogram=潮汐\nver=2.0\nuninstall=1\n"
                     "install=auto\npublisher=潮汐公司\nmaker=Tide\nkey=Notes\n"
                     "[datafile]\nfile1=%app%\\dbpack\\a.db\n"
                     "[getfile]\nfile1=程序.pak\nfile2=帮助.pak\n"
                     "[SetupFile]\nfile1=%app%\nfile2=%app%\\help\n"
                     "[regcomment]\nname1=%app%\\CellCtrl5.ocx\n"
                     "[Copyfile]\nfile1=说明.txt\n"
                     "[orderFile]\nfile1=%app%\\说明.txt\n"
                     "[shortcut1]\nname1=%app%\\潮汐笔记.exe\n"
                     "[shortcut2]\nname1=潮汐笔记\n"
                     "[desktop]\nname=潮汐\npoint=%app%\\潮汐笔记.exe\n",
                     p,
                     {}});
  }
  cases.push_back({"nothing at all", "", SetupPlan{}, {}});
  cases.push_back({"names in any letter case, CR LF lines",
                   "[SYSTEM]\r\nCaption=A\r\nVER=1\r\n[GetFile]\r\nFILE1=a.pak\r\n[setupfile]\r\nFile1=%app%\r\n",
                   [] {
                     SetupPlan p = WithSystem({.caption = "A", .ver = "1"});
                     p.packages = {{"a.pak", "%app%"}};
                     return p;
                   }(),
                   {}});
  // The blanks inside the caption's quotes stay, since trimming comes before the quotes are taken
  // off and is not repeated. The value of ver keeps both marks because they do not match.
  cases.push_back({"blanks around names and values go, then one pair of quotes",
                   "  [ System ]  \ncaption =  \" 潮 汐 \"  \npath='x'\nver=\"2'\nprogram=\"\"\n",
                   WithSystem({.caption = " 潮 汐 ", .path = "x", .program = "", .ver = "\"2'"}),
                   {}});
  // The bare caption line must not count as a first occurrence: caption=yes is then the value
  // read, and no repeat is reported.
  cases.push_back({"comments and lines without = are read past",
                   "; a comment\n[System]\n;caption=no\ncaption\ncaption=yes\n",
                   WithSystem({.caption = "yes"}),
                   {}});
  cases.push_back({"maker and key left out, or written empty", "[System]\nmaker=\n", WithSystem({.maker = ""}), {}});
  cases.push_back({"the database pack file as written", "[System]\ndbpack=数据\\库.vpt\n",
                   WithSystem({.dbpack = "数据\\库.vpt"}), {}});
  cases.push_back(
      {"keys before any section belong to none", "caption=x\n[System]\nver=1\n", WithSystem({.ver = "1"}), {}});
  // [getfile] has two keys, so file1 and file2 are read. There is no file2, which gives the empty
  // name; c.pak under file3 is never reached, nor is the third folder.
  cases.push_back({"a list is counted, not named: a gap reads as an empty entry",
                   "[getfile]\nfile1=a.pak\nfile3=c.pak\n[SetupFile]\nfile1=%app%\nfile2=%app%\\b\nfile3=%app%\\c\n",
                   [] {
                     SetupPlan p;
                     p.packages = {{"a.pak", "%app%"}, {"", "%app%\\b"}};
                     return p;
                   }(),
                   {}});
  // [shortcut2] stands here without [shortcut1], so the count is zero and no link comes out.
  cases.push_back({"a companion longer than its lead is read to the lead's count",
                   "[Copyfile]\nfile1=a.txt\n[orderFile]\nfile1=%app%\\a.txt\nfile2=%app%\\b.txt\n"
                   "[shortcut2]\nname1=x\n",
                   [] {
                     SetupPlan p;
                     p.looseFiles = {{"a.txt", "%app%\\a.txt"}};
                     return p;
                   }(),
                   {}});
  cases.push_back({"a companion shorter than its lead gives empty entries",
                   "[shortcut1]\nname1=%app%\\a.exe\nname2=%app%\\b.exe\n[shortcut2]\nname1=A\n",
                   [] {
                     SetupPlan p;
                     p.links = {{"A", "%app%\\a.exe"}, {"", "%app%\\b.exe"}};
                     return p;
                   }(),
                   {}});
  // Two keys make two entries, name1 and name2. As name2 does not exist, the second entry is empty
  // and b.ocx is not picked up.
  cases.push_back({"any key of a lead section counts",
                   "[regcomment]\nname1=%sys%\\a.ocx\nother=b.ocx\n",
                   [] {
                     SetupPlan p;
                     p.servers = {"%sys%\\a.ocx", ""};
                     return p;
                   }(),
                   {}});
  cases.push_back({"a repeated section is lost whole, a repeated key reads its first value",
                   "[desktop]\nname=A\nNAME=B\n[System]\nver=1\n[Desktop]\npoint=%app%\\a.exe\n[datafile]\nfile1=d\n",
                   [] {
                     SetupPlan p = WithSystem({.ver = "1"});
                     p.desktop = {"A", ""};
                     p.dataFiles = {"d"};
                     return p;
                   }(),
                   {{3, "desktop", "NAME"}, {6, "Desktop", ""}}});
  return cases;
}

TEST(SetupPlan, ReadFromDescriptions) {
  for (const PlanCase& c : PlanCases()) {
    SCOPED_TRACE(c.what);
    const ConfigText text(c.text);
    const SetupPlan plan = pack::ReadSetupPlan(text);
    EXPECT_EQ(plan.system, c.plan.system);
    EXPECT_EQ(plan.dataFiles, c.plan.dataFiles);
    EXPECT_EQ(plan.packages, c.plan.packages);
    EXPECT_EQ(plan.servers, c.plan.servers);
    EXPECT_EQ(plan.looseFiles, c.plan.looseFiles);
    EXPECT_EQ(plan.links, c.plan.links);
    EXPECT_EQ(plan.desktop, c.plan.desktop);
    // An assertion, because the loop below indexes Repeats() by the expected count. A mismatch
    // ends the whole test, so later cases do not run.
    ASSERT_EQ(text.Repeats().size(), c.repeats.size());
    for (size_t i = 0; i < c.repeats.size(); ++i) {
      EXPECT_EQ(text.Repeats()[i].line, c.repeats[i].line);
      EXPECT_EQ(text.Repeats()[i].section, c.repeats[i].section);
      EXPECT_EQ(text.Repeats()[i].key, c.repeats[i].key);
    }
  }
}

// What the setup program writes: each value's placeholders replaced by its
// own key's rule, and no other.
TEST(SetupPlan, ExpandedByEachKeysRule) {
  // The first folder ends in a backslash and the other two do not, yet each expanded path below
  // has a single backslash at the join.
  const pack::BaseDirs dirs{"D:\\潮汐\\", "C:\\Windows", "C:\\Windows\\system32"};
  // The ConfigText is a temporary that is gone after this statement, so the plan must not refer
  // back to its text.
  const SetupPlan plan =
      pack::ReadSetupPlan(ConfigText("[System]\npath=%app%\\x\nprogram=%win%\n"
                                     "[datafile]\nfile1=%app%\\a.db\nfile2=%win%\\b.db\nfile3=%sys%\\c.db\n"
                                     "[getfile]\nfile1=%app%\\a.pak\n[SetupFile]\nfile1=%sys%\\drivers\n"
                                     "[regcomment]\nname1=%sys%\\a.ocx\nname2=%APP%\\b.ocx\n"
                                     "[Copyfile]\nfile1=%app%\\a.txt\n[orderFile]\nfile1=%win%\\a.txt\n"
                                     "[shortcut1]\nname1=%app%\\a.exe\n[shortcut2]\nname1=%app%\n"
                                     "[desktop]\nname=%app%\npoint=%win%\\notepad.exe\n"));
  const SetupPlan out = plan.Expanded(dirs);
  EXPECT_EQ(out.system, plan.system);  // [System] takes no placeholder
  // Data files take %app% alone; the other two placeholders come through as written.
  EXPECT_EQ(out.dataFiles, (std::vector<std::string>{"D:\\潮汐\\a.db", "%win%\\b.db", "%sys%\\c.db"}));
  // Only the target folder is expanded. The package's name keeps its %app%, as do the loose file's
  // source and the link names below.
  EXPECT_EQ(out.packages, (std::vector<PlanPackage>{{"%app%\\a.pak", "C:\\Windows\\system32\\drivers"}}));
  // Placeholders are written in lower case.
  EXPECT_EQ(out.servers, (std::vector<std::string>{"C:\\Windows\\system32\\a.ocx", "%APP%\\b.ocx"}));
  EXPECT_EQ(out.looseFiles, (std::vector<PlanLooseFile>{{"%app%\\a.txt", "C:\\Windows\\a.txt"}}));
  EXPECT_EQ(out.links, (std::vector<PlanLink>{{"%app%", "D:\\潮汐\\a.exe"}}));
  EXPECT_EQ(out.desktop, (PlanLink{"%app%", "C:\\Windows\\notepad.exe"}));
}

}  // namespace
