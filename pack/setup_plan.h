// The configuration (the plain text that initconfig packs) described once:
// its sections, which of them are numbered lists and which list counts a
// companion's entries, which placeholders each key takes; and the plan read
// from it, the packages with their folders, the loose files, the servers,
// the data files, the links and [System]. The setup program follows the
// plan and setuppack checks the same plan, so a rule holds in both or in
// neither.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pack/paths.h"

namespace pack {

// The section names, with the capitals the configuration has always used
// (the names are compared without regard to ASCII case).
inline constexpr const char* kSystemSection = "System";
inline constexpr const char* kDataFileSection = "datafile";
inline constexpr const char* kGetFileSection = "getfile";
inline constexpr const char* kSetupFileSection = "SetupFile";
inline constexpr const char* kRegCommentSection = "regcomment";
inline constexpr const char* kCopyFileSection = "Copyfile";
inline constexpr const char* kOrderFileSection = "orderFile";
inline constexpr const char* kShortcut1Section = "shortcut1";
inline constexpr const char* kShortcut2Section = "shortcut2";
inline constexpr const char* kDesktopSection = "desktop";

// Which placeholders the setup program replaces in a key's value.
enum class Places { None, AppOnly, All };

struct KeySchema {
  const char* key;  // for a list: the prefix of its numbered keys
  Places places;
};

struct SectionSchema {
  const char* name;
  std::vector<KeySchema> keys;
  bool list = false;           // keys prefix1 .. prefixN
  const char* lead = nullptr;  // a list's companion: counted by this section
  // The section whose key count gives the list's length (itself or its lead).
  const char* CountedBy() const { return lead ? lead : name; }
};

// Every section the setup program reads (in this order, which also decides
// between names equally near a misspelt one).
const std::vector<SectionSchema>& ConfigSchema();
// The section's schema (its name in any ASCII case), or null.
const SectionSchema* SchemaOf(std::string_view section);

// ASCII letters compared without regard to case, as section and key names are.
bool EqualsNoCase(std::string_view a, std::string_view b);

// Where a plan's values come from: the key names of a section in file
// order (each once) and a key's value, the empty text when it is missing.
// The setup program reads through the system's profile functions, setuppack
// and the tests through ConfigText.
class ConfigReader {
 public:
  virtual ~ConfigReader() = default;
  virtual std::vector<std::string> Keys(const std::string& section) const = 0;
  virtual std::string Get(const std::string& section, const std::string& key) const = 0;

  bool Has(const std::string& section, const std::string& key) const;
  // The values prefix1 .. prefixN of `section`, N being the key count of
  // the section that counts it (see SectionSchema::CountedBy).
  std::vector<std::string> List(const std::string& section) const;
  std::vector<std::string> Companion(const std::string& section, const std::string& prefix, size_t n) const;
};

// Plain configuration text with the rules of the system's profile
// functions: section and key names without regard to ASCII case, the first
// section of a name wins, a missing key reads as empty, values lose blanks
// and then one pair of quotes at their ends.
class ConfigText final : public ConfigReader {
 public:
  explicit ConfigText(const std::string& text);

  std::vector<std::string> Keys(const std::string& section) const override;
  std::string Get(const std::string& section, const std::string& key) const override;

  // What the profile functions read past without a word: a section or a key
  // that comes again (only the first counts), with its line.
  struct Repeat {
    size_t line;
    std::string section;
    std::string key;  // empty: the section itself
    std::string value;
  };
  const std::vector<Repeat>& Repeats() const { return repeats_; }
  // Section names in the order of the text, as written.
  std::vector<std::string> Sections() const;

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
  };
  const Section* Find(const std::string& name) const;
  std::vector<Section> sections_;
  std::vector<Repeat> repeats_;
};

// [System] as written; maker and key are empty optionals when left out
// (the defaults apply), and a written empty value is an empty text. (Every
// member has its initializer, so that a designated list may leave some out.)
struct PlanSystem {
  std::string caption{};
  std::string path{};  // the install directory's last part
  std::string size{};
  std::string program{};  // the Start-menu group
  std::string ver{};
  std::string uninstall{};
  std::string install{};
  std::string publisher{};
  std::optional<std::string> maker{};
  std::optional<std::string> key{};
  std::optional<std::string> dbpack{};  // relative to the install folder
  bool operator==(const PlanSystem&) const = default;
};

// The file whose presence in the install folder makes an upgrade keep the
// loose files and leave the [datafile] records alone: [System] dbpack, or
// the one products have always shipped when it is left out or empty.
inline constexpr const char* kDefaultDatabasePack = "dbpack\\Lumbrix.VPT";
std::string DatabasePackOf(const PlanSystem& system);

// An item of a list and its companion entry: a package ([getfile]) and its
// folder ([SetupFile]), a loose file ([Copyfile]) and its target
// ([orderFile]), a link's target ([shortcut1]) and its name ([shortcut2]).
struct PlanPackage {
  std::string file;
  std::string folder;
  bool operator==(const PlanPackage&) const = default;
};
struct PlanLooseFile {
  std::string file;
  std::string target;
  bool operator==(const PlanLooseFile&) const = default;
};
struct PlanLink {
  std::string name;
  std::string target;
  bool operator==(const PlanLink&) const = default;
};

struct SetupPlan {
  PlanSystem system;
  std::vector<std::string> dataFiles;  // [datafile]
  std::vector<PlanPackage> packages;
  std::vector<std::string> servers;  // [regcomment]
  std::vector<PlanLooseFile> looseFiles;
  std::vector<PlanLink> links;  // the program group's
  PlanLink desktop;             // [desktop] name and point

  // The same plan with every value that takes placeholders expanded by its
  // key's rule (see ConfigSchema): what the setup program writes.
  SetupPlan Expanded(const BaseDirs& dirs) const;
  bool operator==(const SetupPlan&) const = default;
};

// Lists are counted, never named: entry K of a list is key prefixK, K from 1
// to the key count of the section that counts it.
SetupPlan ReadSetupPlan(const ConfigReader& config);

}  // namespace pack
