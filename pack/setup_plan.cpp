#include "pack/setup_plan.h"

namespace pack {

const std::vector<SectionSchema>& ConfigSchema() {
  static const std::vector<SectionSchema> schema = {
      {kSystemSection,
       {{"caption", Places::None},
        {"path", Places::None},
        {"size", Places::None},
        {"program", Places::None},
        {"ver", Places::None},
        {"maker", Places::None},
        {"key", Places::None},
        {"uninstall", Places::None},
        {"publisher", Places::None},
        {"install", Places::None},
        {"dbpack", Places::None}}},
      {kDataFileSection, {{"file", Places::AppOnly}}, true},
      {kGetFileSection, {{"file", Places::None}}, true},
      {kSetupFileSection, {{"file", Places::All}}, true, kGetFileSection},
      {kRegCommentSection, {{"name", Places::All}}, true},
      {kCopyFileSection, {{"file", Places::None}}, true},
      {kOrderFileSection, {{"file", Places::All}}, true, kCopyFileSection},
      {kShortcut1Section, {{"name", Places::All}}, true},
      {kShortcut2Section, {{"name", Places::None}}, true, kShortcut1Section},
      {kDesktopSection, {{"name", Places::None}, {"point", Places::All}}},
  };
  return schema;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

const SectionSchema* SchemaOf(std::string_view section) {
  for (const SectionSchema& s : ConfigSchema()) {
    if (EqualsNoCase(s.name, section)) return &s;
  }
  return nullptr;
}

bool ConfigReader::Has(const std::string& section, const std::string& key) const {
  for (const std::string& k : Keys(section)) {
    if (EqualsNoCase(k, key)) return true;
  }
  return false;
}

std::vector<std::string> ConfigReader::List(const std::string& section) const {
  const SectionSchema* schema = SchemaOf(section);
  if (!schema || !schema->list) return {};
  return Companion(section, schema->keys[0].key, Keys(schema->CountedBy()).size());
}

std::vector<std::string> ConfigReader::Companion(const std::string& section, const std::string& prefix,
                                                 size_t n) const {
  std::vector<std::string> out;
  for (size_t k = 1; k <= n; ++k) out.push_back(Get(section, prefix + std::to_string(k)));
  return out;
}

namespace {

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// The profile functions drop one pair of matching quotes around a value,
// which is how a value keeps blanks at its ends.
std::string Unquote(const std::string& s) {
  if (s.size() >= 2 && (s[0] == '"' || s[0] == '\'') && s.back() == s[0]) return s.substr(1, s.size() - 2);
  return s;
}

}  // namespace

ConfigText::ConfigText(const std::string& text) {
  Section* current = nullptr;
  size_t pos = 0, lineNumber = 0;
  while (pos <= text.size()) {
    ++lineNumber;
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      const std::string name = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      // Later sections of the same name are not seen, as with the system's
      // profile functions.
      if (Find(name)) {
        repeats_.push_back({lineNumber, name, {}, {}});
        current = nullptr;
      } else {
        sections_.push_back(Section{name, {}});
        current = &sections_.back();
      }
      continue;
    }
    const size_t eq = line.find('=');
    // Keys of a repeated section are all lost: the section says so once.
    if (!current || eq == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Unquote(Trim(line.substr(eq + 1)));
    bool seen = false;
    for (const auto& kv : current->keys) seen = seen || EqualsNoCase(kv.first, key);
    if (seen) {
      repeats_.push_back({lineNumber, current->name, key, value});
    } else {
      current->keys.emplace_back(key, value);
    }
  }
}

const ConfigText::Section* ConfigText::Find(const std::string& name) const {
  for (const auto& s : sections_) {
    if (EqualsNoCase(s.name, name)) return &s;
  }
  return nullptr;
}

std::vector<std::string> ConfigText::Sections() const {
  std::vector<std::string> out;
  for (const auto& s : sections_) out.push_back(s.name);
  return out;
}

std::vector<std::string> ConfigText::Keys(const std::string& section) const {
  std::vector<std::string> out;
  if (const Section* s = Find(section)) {
    for (const auto& kv : s->keys) out.push_back(kv.first);
  }
  return out;
}

std::string ConfigText::Get(const std::string& section, const std::string& key) const {
  if (const Section* s = Find(section)) {
    for (const auto& kv : s->keys) {
      if (EqualsNoCase(kv.first, key)) return kv.second;
    }
  }
  return {};
}

std::string DatabasePackOf(const PlanSystem& system) {
  return system.dbpack && !system.dbpack->empty() ? *system.dbpack : kDefaultDatabasePack;
}

SetupPlan ReadSetupPlan(const ConfigReader& config) {
  SetupPlan plan;
  PlanSystem& s = plan.system;
  const std::string system = kSystemSection;
  for (auto [key, value] : {std::pair<const char*, std::string*>{"caption", &s.caption},
                            {"path", &s.path},
                            {"size", &s.size},
                            {"program", &s.program},
                            {"ver", &s.ver},
                            {"uninstall", &s.uninstall},
                            {"install", &s.install},
                            {"publisher", &s.publisher}})
    *value = config.Get(system, key);
  for (auto [key, value] : {std::pair<const char*, std::optional<std::string>*>{"maker", &s.maker},
                            {"key", &s.key},
                            {"dbpack", &s.dbpack}}) {
    if (config.Has(system, key)) *value = config.Get(system, key);
  }

  plan.dataFiles = config.List(kDataFileSection);
  plan.servers = config.List(kRegCommentSection);
  const std::vector<std::string> packages = config.List(kGetFileSection);
  const std::vector<std::string> folders = config.List(kSetupFileSection);
  for (size_t k = 0; k < packages.size(); ++k) plan.packages.push_back({packages[k], folders[k]});
  const std::vector<std::string> loose = config.List(kCopyFileSection);
  const std::vector<std::string> targets = config.List(kOrderFileSection);
  for (size_t k = 0; k < loose.size(); ++k) plan.looseFiles.push_back({loose[k], targets[k]});
  const std::vector<std::string> links = config.List(kShortcut1Section);
  const std::vector<std::string> names = config.List(kShortcut2Section);
  for (size_t k = 0; k < links.size(); ++k) plan.links.push_back({names[k], links[k]});
  plan.desktop = {config.Get(kDesktopSection, "name"), config.Get(kDesktopSection, "point")};
  return plan;
}

namespace {

Places PlacesOf(const char* section, const char* key) {
  for (const KeySchema& k : SchemaOf(section)->keys) {
    if (EqualsNoCase(k.key, key)) return k.places;
  }
  return Places::None;
}

std::string ExpandedAs(const char* section, const char* key, const std::string& value, const BaseDirs& dirs) {
  switch (PlacesOf(section, key)) {
    case Places::None:
      return value;
    case Places::AppOnly:
      return ExpandPlaceholders(value, PlaceholderRules::AppOnly, dirs);
    case Places::All:
      break;
  }
  return ExpandPlaceholders(value, PlaceholderRules::All, dirs);
}

}  // namespace

SetupPlan SetupPlan::Expanded(const BaseDirs& dirs) const {
  SetupPlan out = *this;
  for (std::string& d : out.dataFiles) d = ExpandedAs(kDataFileSection, "file", d, dirs);
  for (std::string& s : out.servers) s = ExpandedAs(kRegCommentSection, "name", s, dirs);
  for (PlanPackage& p : out.packages) {
    p.file = ExpandedAs(kGetFileSection, "file", p.file, dirs);
    p.folder = ExpandedAs(kSetupFileSection, "file", p.folder, dirs);
  }
  for (PlanLooseFile& f : out.looseFiles) {
    f.file = ExpandedAs(kCopyFileSection, "file", f.file, dirs);
    f.target = ExpandedAs(kOrderFileSection, "file", f.target, dirs);
  }
  for (PlanLink& l : out.links) {
    l.name = ExpandedAs(kShortcut2Section, "name", l.name, dirs);
    l.target = ExpandedAs(kShortcut1Section, "name", l.target, dirs);
  }
  out.desktop.name = ExpandedAs(kDesktopSection, "name", out.desktop.name, dirs);
  out.desktop.target = ExpandedAs(kDesktopSection, "point", out.desktop.target, dirs);
  return out;
}

}  // namespace pack
