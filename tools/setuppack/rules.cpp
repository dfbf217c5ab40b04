/*
 * Judges a parsed setup configuration and collects what it finds as errors and warnings in
 * Findings, going on after a fault so that one run can show several. CheckConfiguration makes a
 * Checker, whose Run goes through the text itself (repeats, unknown names) and then through the
 * values and the plan made from it. The checks share the code page's lead-byte test, since a
 * double-byte character may end in the byte of a backslash. Placeholders, FolderName and LinkName
 * serve several sections. The functions at the end supply defaults, nearest names and counted
 * nouns for messages.
 */
#include "rules.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <set>

#include "pack/number.h"
#include "pack/package.h"
#include "pack/paths.h"
#include "pack/setup_plan.h"

namespace setuppack {

namespace {

using pack::EqualsNoCase;
using pack::Places;
using pack::SectionSchema;

// Changes byte for byte, so a position found in the result is valid in the original, which
// Placeholders relies on. The cast matters: tolower is undefined for the negative values that a
// plain char can hold above 0x7f.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Edit distance with swapped neighbours as one edit ("destkop").
size_t Distance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i bytes of a and the first j of b; the first row and
  // column are pure insertions and deletions.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // For "destkop" against "desktop" the swap is found at i = j = 5, where d[3][3] + 1 gives 1;
      // without this step the two letters would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// Splits a value at the backslashes and slashes that are characters of
// their own.
std::vector<std::string> Components(const std::string& value, pack::LeadByteTest lead) {
  // Starts with one empty part, so an empty value gives one empty part, not none. A separator at
  // an end, or two in a row, give empty parts too; "data\maps" gives "data" and "maps".
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    // A lead byte takes the byte after it along, even when that one is 0x5C, the backslash. The
    // i++ below and the loop's ++i step over both; a lead byte at the very end is taken alone.
    if (lead(c) && i + 1 < value.size()) {
      parts.back() += value.substr(i++, 2);
    } else if (c == '\\' || c == '/') {
      parts.emplace_back();
    } else {
      parts.back() += static_cast<char>(c);
    }
  }
  return parts;
}

bool IsDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "2.0", "v2.0.1": digits and single dots after an optional letter.
bool IsVersion(const std::string& v) {
  // "v2.0" is judged as "2.0". A bare "v", "v.5", "2." and "2..0" fail the test of the rest, and
  // "2.0b" the test of its bytes.
  size_t i = 0;
  if (!v.empty() && std::isalpha(static_cast<unsigned char>(v[0]))) i = 1;
  const std::string rest = v.substr(i);
  if (rest.empty() || rest.front() == '.' || rest.back() == '.' || rest.find("..") != std::string::npos) return false;
  return std::all_of(rest.begin(), rest.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// Each is five bytes long, and Placeholders cuts and compares with that length; a longer name
// would need changes there.
const char* const kPlaceholders[] = {"%app%", "%win%", "%sys%"};

// Holds references to the caller's objects, so it must not outlive the call that made it. Findings
// are appended to found_, and what it held before stays.
class Checker {
 public:
  Checker(const std::string& where, const pack::ConfigText& profile, const pack::SetupPlan& plan,
          const NameCodec& names, Findings& found)
      : where_(where), profile_(profile), plan_(plan), names_(names), lead_(names.leadTest()), found_(found) {}

  void Run() {
    Repeats();
    UnknownNames();
    System();
    Lists();
    Links();
    Folders();
  }

 private:
  std::string Key(const std::string& section, const std::string& key, const std::string& value) const {
    return where_ + ": [" + section + "] " + key + " = \"" + names_.Display(value) + "\": ";
  }
  void Error(const std::string& section, const std::string& key, const std::string& value, const std::string& why) {
    found_.errors.push_back(Key(section, key, value) + why);
  }

  void Repeats() {
    for (const pack::ConfigText::Repeat& r : profile_.Repeats()) {
      if (r.key.empty()) {
        found_.errors.push_back(where_ + ": line " + std::to_string(r.line) + ": [" + r.section +
                                "] comes a second time; the setup program reads only the first, so the keys "
                                "under this one are lost");
      } else {
        found_.errors.push_back(where_ + ": line " + std::to_string(r.line) + ": [" + r.section + "] " + r.key +
                                " = \"" + names_.Display(r.value) +
                                "\": the key comes a second time in its section; the setup program reads only "
                                "the first");
      }
    }
  }

  // Unknown names are only warnings. A list section goes to ListKeys instead, because its keys are
  // a prefix with a number and cannot be looked up in a fixed set of names.
  void UnknownNames() {
    std::vector<std::string> sectionNames;
    for (const SectionSchema& r : pack::ConfigSchema()) sectionNames.push_back(r.name);
    for (const std::string& section : profile_.Sections()) {
      const SectionSchema* rule = pack::SchemaOf(section);
      if (!rule) {
        const std::string near = NearestName(section, sectionNames);
        found_.warnings.push_back(where_ + ": [" + section + "] is no section the setup program reads" +
                                  (near.empty() ? std::string() : "; did you mean [" + near + "]?"));
        continue;
      }
      const std::vector<std::string> keys = profile_.Keys(section);
      if (rule->list) {
        ListKeys(*rule, section, keys);
        continue;
      }
      std::vector<std::string> known;
      for (const pack::KeySchema& k : rule->keys) known.push_back(k.key);
      for (const std::string& key : keys) {
        if (std::any_of(known.begin(), known.end(), [&](const std::string& k) { return EqualsNoCase(k, key); }))
          continue;
        const std::string near = NearestName(key, known);
        found_.warnings.push_back(where_ + ": [" + section + "] " + key + " is no key the setup program reads" +
                                  (near.empty() ? std::string() : "; did you mean " + near + "?"));
      }
    }
  }

  // A list's keys are counted, never named: in a lead section every key is
  // an entry, so one not named prefix1 .. prefixN makes the setup program
  // read an entry that is not there. A companion's other keys are not read.
  void ListKeys(const SectionSchema& rule, const std::string& section, const std::vector<std::string>& keys) {
    const std::string prefix = rule.keys[0].key;
    // CountedBy names the section whose keys give the length. rule.lead is null when that is the
    // section itself, and names the counting section for a companion.
    const size_t n = profile_.Keys(rule.CountedBy()).size();
    for (const std::string& key : keys) {
      const std::string number = key.size() > prefix.size() ? key.substr(prefix.size()) : std::string();
      // Numbers are matched as text, since Lists asks for "file1", not "file01": a leading zero,
      // "file0" and a bare "file" all fail.
      const bool numbered = key.size() > prefix.size() && EqualsNoCase(key.substr(0, prefix.size()), prefix) &&
                            IsDigits(number) && number[0] != '0';
      // The length test comes before stoul, which would throw on a number too large for unsigned
      // long; six digits or more count as out of range unread.
      const bool inRange = numbered && number.size() < 6 && std::stoul(number) <= n;
      if (inRange) continue;
      // The nearest well-formed name: the same number, or the first one.
      const std::string digits = key.substr(key.find_last_not_of("0123456789") + 1);
      // "flie3" keeps its 3 and is compared with "file3", one swap away, so that becomes the hint.
      // A key with no digits at its end, such as "file", is compared with "file1".
      const std::string near = NearestName(key, {prefix + (IsDigits(digits) ? digits : "1")});
      const std::string hint = !numbered && !near.empty() ? " (did you mean " + near + "?)" : "";
      if (!rule.lead) {
        found_.errors.push_back(where_ + ": [" + section + "] " + key + hint + ": the setup program counts the " +
                                Count(n, "key", "keys") + " of [" + section + "] and reads " + prefix + "1 .. " +
                                prefix + std::to_string(n) + ", so the keys must be named exactly so");
      } else {
        found_.warnings.push_back(where_ + ": [" + section + "] " + key + hint + " is never read: [" + rule.lead +
                                  "] has " + Count(n, "key", "keys") + ", so [" + section + "] is read as " + prefix +
                                  "1 .. " + prefix + std::to_string(n));
      }
    }
  }

  // Checks the single values of the product: first the three that must not be empty, then the form
  // of each. program may be empty; dbpack is an optional, so that left out and written empty stay
  // apart.
  void System() {
    const pack::PlanSystem& sys = plan_.system;
    const char* const kSystem = pack::kSystemSection;
    for (auto [key, value] : {std::pair<const char*, const std::string*>{"caption", &sys.caption},
                              {"path", &sys.path},
                              {"ver", &sys.ver}}) {
      if (value->empty()) {
        const char* why = std::string(key) == "path"
                              ? "empty: the product would be installed into the Program Files folder itself"
                          : std::string(key) == "ver" ? "empty: the installed version (LVER) would be empty"
                                                      : "empty: the wizards would show no product name";
        Error(kSystem, key, "", why);
      }
    }
    if (!sys.ver.empty() && !IsVersion(sys.ver)) {
      found_.warnings.push_back(Key(kSystem, "ver", sys.ver) +
                                "not digits and dots after an optional letter (2.0, v2.0.1); it is stored as LVER "
                                "as it is");
    }
    Placeholders(kSystem, "path", sys.path, Places::None);
    // Every level of the path is judged by itself. An empty path was reported above, and the test
    // keeps the one empty part that Components returns for it from being judged again.
    for (const std::string& part : Components(sys.path, lead_)) {
      if (!sys.path.empty()) FolderName(kSystem, "path", sys.path, part);
    }
    Placeholders(kSystem, "program", sys.program, Places::None);
    if (!sys.program.empty()) LinkName(kSystem, "program", sys.program, "a folder name");
    Placeholders(kSystem, "caption", sys.caption, Places::None);
    Placeholders(kSystem, "size", sys.size, Places::None);
    if (sys.dbpack) DatabasePack(*sys.dbpack);
    Identity();
  }

  // dbpack names a file inside the install folder, which the setup program
  // tests for by joining it to that folder as it is.
  void DatabasePack(const std::string& value) {
    const char* const kSystem = pack::kSystemSection;
    if (value.empty()) {
      Error(kSystem, "dbpack", value,
            std::string("empty: name the file inside the install folder whose presence keeps the customer's data "
                        "(leave the key out for ") +
                pack::kDefaultDatabasePack + ")");
      return;
    }
    // Placeholders returns nothing, so the error count tells whether it found fault. Stopping then
    // keeps the checks below from judging the same value a second time.
    const size_t errors = found_.errors.size();
    Placeholders(kSystem, "dbpack", value, Places::None);
    if (found_.errors.size() != errors) return;
    if (value[0] == '\\' || value[0] == '/') {
      Error(kSystem, "dbpack", value, "begins at the root of a drive; it must be a path inside the install folder");
      return;
    }
    // Catches "C:\data" and also "C:data", which has no backslash but still names a drive.
    if (value.size() > 1 && value[1] == ':' && std::isalpha(static_cast<unsigned char>(value[0]))) {
      Error(kSystem, "dbpack", value, "names a drive; it must be a path inside the install folder");
      return;
    }
    for (const std::string& part : Components(value, lead_)) {
      // Both "data\" and "data\\db" give an empty part. A single "." has no message of its own
      // here and is left to FolderName.
      if (part.empty()) {
        Error(kSystem, "dbpack", value, "has an empty name between backslashes, or one at an end");
      } else if (part == "..") {
        Error(kSystem, "dbpack", value, "\"..\" would leave the install folder");
      } else {
        FolderName(kSystem, "dbpack", value, part);
      }
    }
  }

  // maker= and key= name a registry key of one level each; the setup
  // program refuses, before it changes anything, what cannot be one. A key
  // left out is the default; one written empty is refused.
  void Identity() {
    const pack::PlanSystem& sys = plan_.system;
    const char* const kSystem = pack::kSystemSection;
    for (auto [key, value] :
         {std::pair<const char*, const std::optional<std::string>*>{"maker", &sys.maker}, {"key", &sys.key}}) {
      if (!*value) continue;
      if (const std::string why = IdentityNameProblem(**value); !why.empty()) Error(kSystem, key, **value, why);
    }
    // The removal deletes the product key with everything below it: among
    // Windows' own keys it could name one of the system's.
    const std::string maker = sys.maker.value_or("");
    // Letter case is ignored because registry key names do not distinguish it. A maker left out
    // has become "", which equals none of these.
    for (const char* own : {"Classes", "Clients", "Microsoft", "Policies", "RegisteredApplications", "WOW6432Node"}) {
      if (!EqualsNoCase(maker, own)) continue;
      Error(kSystem, "maker", maker,
            "is a key of Windows' own under HKEY_LOCAL_MACHINE\\SOFTWARE: the product key would sit among the "
            "system's keys, and the removal deletes the product key with all below it");
    }
    const std::string& uninstall = sys.uninstall;
    // Has keeps a key left out apart from one written empty: "uninstall=" without a value is an
    // error, no such line is none. install is treated the same way below.
    if (profile_.Has(kSystem, "uninstall") && uninstall != "0" && uninstall != "1") {
      Error(kSystem, "uninstall", uninstall,
            "must be 0 or 1: the setup program turns the uninstaller and the Programs-and-Features entry on for 1 "
            "alone, so any other value leaves them off");
    }
    if (profile_.Has(kSystem, "install") && sys.install != "auto") {
      Error(kSystem, "install", sys.install,
            "must be auto, the one value the setup program knows: any other leaves a start without switches "
            "refusing the upgrade on a machine without the product");
    }
    const std::string& publisher = sys.publisher;
    if (HasControl(publisher)) {
      Error(kSystem, "publisher", publisher,
            "holds a control character, which the Programs-and-Features entry would show as it is");
    } else if (!publisher.empty() && uninstall != "1") {
      found_.warnings.push_back(Key(kSystem, "publisher", publisher) +
                                "never shown: only the Programs-and-Features entry shows it, and that needs "
                                "uninstall=1");
    }
    // The setup program reads it by the same rule for EstimatedSize.
    if (uninstall == "1" && !pack::SizeTextKb(sys.size)) {
      found_.warnings.push_back(Key(kSystem, "size", sys.size) +
                                "no size in bytes, KB, MB or GB (12 MB, 800 KB), so the Programs-and-Features "
                                "entry gets no EstimatedSize");
    }
  }

  // True for a byte below 0x20, or 0x7f, that stands as a character of its own, a tab included.
  // The second byte of a double-byte character is stepped over untested; a lead byte at the very
  // end is tested like any other.
  bool HasControl(const std::string& value) const {
    for (size_t i = 0; i < value.size(); ++i) {
      const auto c = static_cast<unsigned char>(value[i]);
      if (lead_(c) && i + 1 < value.size()) {
        ++i;
      } else if (c < 0x20 || c == 0x7f) {
        return true;
      }
    }
    return false;
  }

  // The same rule as the setup program's, in the code page: a double-byte
  // character is one character and its second byte no backslash.
  std::string IdentityNameProblem(const std::string& value) const {
    // The function answers with the first problem found, or an empty string for none. The empty
    // value has to go first, because front() and back() below are undefined for it.
    if (value.empty()) return "empty: the setup program refuses it (leave the key out for the default)";
    size_t characters = 0;
    bool backslash = false;
    // A double-byte character counts once: three of them are six bytes but count as 3 against
    // kMaxIdentityName. Its second byte is skipped and so is never taken for a backslash.
    for (size_t i = 0; i < value.size(); ++i, ++characters) {
      if (lead_(static_cast<unsigned char>(value[i])) && i + 1 < value.size()) {
        ++i;
      } else if (value[i] == '\\') {
        backslash = true;
      }
    }
    if (backslash) return "holds \"\\\", which would make it two registry keys, not one";
    if (HasControl(value)) return "holds a control character, which the setup program refuses in a registry key name";
    if (value.front() == ' ' || value.back() == ' ') {
      return "has blanks at an end, which the setup program refuses in a registry key name";
    }
    if (value.find_first_not_of('.') == std::string::npos) {
      return "is only dots, which names no registry key of its own";
    }
    if (characters > kMaxIdentityName) {
      return "is " + std::to_string(characters) + " characters long; the setup program takes at most " +
             std::to_string(kMaxIdentityName) +
             " (maker and key are joined into its Programs-and-Features entry's name)";
    }
    return {};
  }

  // Every entry of every list: not empty where the setup program uses it,
  // its placeholders where they work, its names ones Windows can create.
  void Lists() {
    for (const SectionSchema& rule : pack::ConfigSchema()) {
      if (!rule.list) continue;
      const std::string prefix = rule.keys[0].key;
      // With file1 and file3 as the only keys of a lead section, n is 2: file2 reads as empty and
      // is reported here, file3 by ListKeys.
      const size_t n = profile_.Keys(rule.CountedBy()).size();
      for (size_t k = 1; k <= n; ++k) {
        const std::string key = prefix + std::to_string(k);
        const std::string value = profile_.Get(rule.name, key);
        // getfile and Copyfile name files of the description: `folder`
        // says more about those.
        if (value.empty() && !EqualsNoCase(rule.name, pack::kGetFileSection) &&
            !EqualsNoCase(rule.name, pack::kCopyFileSection)) {
          Error(rule.name, key, value, EmptyEntry(rule.name));
          continue;
        }
        Placeholders(rule.name, key, value, rule.keys[0].places);
        // Places other than None mark the values that are paths on the customer's machine, so only
        // those are split and checked as names.
        if (rule.keys[0].places != Places::None) TargetNames(rule.name, key, value);
      }
    }
    // [desktop] name and point: the link's name, and the path it leads to.
    for (const pack::KeySchema& k : pack::SchemaOf(pack::kDesktopSection)->keys) {
      const bool target = k.places != Places::None;
      const std::string value = profile_.Get(pack::kDesktopSection, k.key);
      if (value.empty()) {
        Error(pack::kDesktopSection, k.key, value,
              std::string("empty: the setup program always makes the desktop link") +
                  (target ? ", and this one would lead nowhere" : ", and this one would be named \".lnk\""));
        continue;
      }
      Placeholders(pack::kDesktopSection, k.key, value, k.places);
      if (target) TargetNames(pack::kDesktopSection, k.key, value);
    }
  }

  static std::string EmptyEntry(const std::string& section) {
    if (EqualsNoCase(section, pack::kSetupFileSection))
      return "empty: the package's files would land in the current folder";
    if (EqualsNoCase(section, pack::kOrderFileSection)) return "empty: the loose file has nowhere to go";
    if (EqualsNoCase(section, pack::kShortcut2Section)) return "empty: the link would be named \".lnk\"";
    return "empty (a gap in the key numbers reads as an empty value)";
  }

  // The setup program replaces a placeholder by cutting the value at a fixed
  // byte (7 for %app%, 6 for the others), wherever the placeholder stands:
  // only a placeholder at the start and followed by a backslash or by the
  // end gives the path that was meant.
  void Placeholders(const std::string& section, const std::string& key, const std::string& value, Places places) {
    // The search runs on the lower-case copy so that "%App%" is found too and can be reported as
    // miswritten; the written form is then cut from the value at the same position.
    const std::string lower = Lower(value);
    int found = 0;
    for (const char* p : kPlaceholders) {
      for (size_t at = lower.find(p); at != std::string::npos; at = lower.find(p, at + 1)) {
        ++found;
        const std::string written = value.substr(at, 5);
        // Where a placeholder works depends on the key: None allows none, AppOnly just %app%, All
        // each of the three. One occurrence gets one message, the first that applies.
        const bool replaced = places == Places::All || (places == Places::AppOnly && std::string(p) == "%app%");
        if (!replaced) {
          Error(section, key, value,
                written + " is not replaced in [" + section + "] " + key +
                    (places == Places::AppOnly ? " (only %app% is)" : " (no placeholder is)"));
        } else if (written != p) {
          Error(section, key, value, "\"" + written + "\" is not replaced: placeholders are written in lower case");
        } else if (at != 0) {
          Error(section, key, value,
                written + " must begin the value: the setup program puts the folder in place of the first " +
                    (written == "%app%" ? "6" : "5") + " bytes, wherever the placeholder stands");
        } else if (value.size() > 5 && value[5] != '\\') {
          // The position is 0 here, so value[5] is the byte after the placeholder: "%app%" and
          // "%app%\bin" pass, "%app%bin" does not.
          Error(section, key, value,
                written +
                    " must be followed by a backslash or end the value: the setup program drops the byte "
                    "after it, which would cut \"" +
                    names_.Display(value.substr(5)) + "\"");
        }
      }
    }
    // With Places::None each placeholder already has its error from the loop, so the count would
    // add nothing.
    if (found > 1 && places != Places::None) {
      Error(section, key, value, "holds more than one placeholder; only the first can be replaced");
    }
  }

  // The names in a path that the setup program makes: after a leading
  // placeholder or drive, each must be one Windows can create.
  void TargetNames(const std::string& section, const std::string& key, const std::string& value) {
    std::vector<std::string> parts = Components(value, lead_);
    // "%app%\bin" and "D:\bin" are judged from "bin" on, since their first part is no name to be
    // created. A value without such a start is judged from its first part.
    const bool rooted = !parts.empty() && (parts[0].rfind('%', 0) == 0 || (parts[0].size() == 2 && parts[0][1] == ':'));
    for (size_t i = rooted ? 1 : 0; i < parts.size(); ++i) {
      // Empty parts pass, so a backslash at the end of a folder is allowed here, unlike in dbpack.
      if (parts[i].empty()) continue;
      FolderName(section, key, value, parts[i]);
    }
  }

  void FolderName(const std::string& section, const std::string& key, const std::string& value,
                  const std::string& part) {
    std::string quoted(1, '"');
    quoted += names_.Display(part);
    quoted += "\" ";
    // "." and ".." are tested by hand and come before WindowsNameProblem, which answers null for a
    // name without a problem and otherwise the text that completes the message.
    if (part == "." || part == ".." || !pack::IsPlainName(part, lead_)) {
      Error(section, key, value, quoted + "is no plain name of a file or folder");
    } else if (const char* problem = pack::WindowsNameProblem(part, lead_)) {
      Error(section, key, value, quoted + problem);
    }
  }

  void LinkName(const std::string& section, const std::string& key, const std::string& value, const char* what) {
    // The value is one name and is not split, so a separator in it is itself the error.
    if (!pack::IsPlainName(value, lead_)) {
      Error(section, key, value, std::string("holds \\, / or :, which ") + what + " cannot hold");
    } else if (const char* problem = pack::WindowsNameProblem(value, lead_)) {
      Error(section, key, value, problem);
    }
  }

  // Link names: files in the program group and on the desktop.
  void Links() {
    std::map<std::string, std::string> seen;  // folded name -> key
    for (size_t k = 0; k < plan_.links.size(); ++k) {
      const std::string key = "name" + std::to_string(k + 1);
      const std::string& name = plan_.links[k].name;
      // Lists reports empty names; skipped here, two of them do not also count as the same link.
      if (name.empty()) continue;
      LinkName(pack::kShortcut2Section, key, name, "a link name");
      // emplace leaves an existing entry alone, so a third link of the same name is also compared
      // with the first, whose key the message gives. "Help" and "help" fold to one name.
      const auto [it, fresh] = seen.emplace(pack::FoldAsciiCase(name, lead_), key);
      if (!fresh) {
        Error(pack::kShortcut2Section, key, name,
              std::string("the same link name as [") + pack::kShortcut2Section + "] " + it->second +
                  " (letter case aside): one link would replace the other");
      }
    }
    const std::string& desktop = plan_.desktop.name;
    if (!desktop.empty()) LinkName(pack::kDesktopSection, "name", desktop, "a link name");
  }

  // The setup program makes only the last level of a package's folder, and
  // copying a loose file makes none: each folder must be the install folder
  // or one that an earlier package makes.
  void Folders() {
    const std::string app = "%app%";
    // Holds folded folders without a backslash at the end, so that "%app%\Data" and "%app%\data\"
    // are one. The install folder counts as made from the start.
    std::set<std::string> made = {app};
    auto folded = [&](std::string dir) {
      while (pack::EndsWithBackslash(dir, lead_)) dir.pop_back();
      return pack::FoldAsciiCase(dir, lead_);
    };
    auto parentOf = [&](const std::string& path) {
      std::string dir = pack::DirectoryPart(path, lead_);
      return folded(dir);
    };
    for (size_t k = 0; k < plan_.packages.size(); ++k) {
      const std::string key = "file" + std::to_string(k + 1);
      const std::string& dir = plan_.packages[k].folder;
      // The install folder itself, or a folder not ours to judge.
      if (dir.rfind(app + "\\", 0) != 0 || folded(dir) == app) continue;
      // For "%app%\data\maps" the parent is "%app%\data", which an earlier package must have put
      // in made.
      const std::string parent = parentOf(folded(dir));
      if (!made.count(parent)) {
        Error(pack::kSetupFileSection, key, dir,
              "the setup program makes only the last folder level, and no package before it goes into \"" +
                  names_.Display(parent) + "\"");
      }
      // Added even after an error, so packages further down in this folder are not reported for
      // the same gap. The insertion follows the test because only earlier packages count.
      made.insert(folded(dir));
    }
    // Loose files are tested against the folders of all packages, so this loop has to run after
    // the one above. "%app%\readme.txt" has the install folder as its parent and passes.
    for (size_t k = 0; k < plan_.looseFiles.size(); ++k) {
      const std::string key = "file" + std::to_string(k + 1);
      const std::string& target = plan_.looseFiles[k].target;
      if (target.rfind(app + "\\", 0) != 0) continue;
      const std::string parent = parentOf(target);
      if (!made.count(parent)) {
        Error(pack::kOrderFileSection, key, target,
              "no package goes into \"" + names_.Display(parent) + "\", and copying a loose file makes no folder");
      }
    }
  }

  const std::string& where_;
  const pack::ConfigText& profile_;
  const pack::SetupPlan& plan_;
  const NameCodec& names_;
  pack::LeadByteTest lead_;
  Findings& found_;
};

}  // namespace

ProductIdentity IdentityOf(const pack::PlanSystem& system) {
  ProductIdentity id;
  id.maker = system.maker.value_or("");
  id.key = system.key.value_or("");
  // An empty value written out is an error of its own; for what is shown,
  // it is the default.
  if (id.maker.empty()) id.maker = "Talvenor";
  if (id.key.empty()) id.key = "ZKPV";
  id.uninstall = system.uninstall == "1";
  return id;
}

std::string NearestName(const std::string& name, const std::vector<std::string>& known) {
  std::string best;
  size_t bestDistance = 0;
  for (const std::string& k : known) {
    const size_t d = Distance(Lower(name), Lower(k));
    // Strictly less, so of several equally near names the first in known wins.
    if (best.empty() || d < bestDistance) {
      best = k;
      bestDistance = d;
    }
  }
  // Close enough to be a slip of the fingers, not another word.
  const size_t limit = std::max<size_t>(1, std::min<size_t>(3, name.size() / 3));
  // The limit grows with the name: one edit up to five bytes, two from six, three from nine. A
  // distance of 0 gives no name, since the two then differ in letter case at most.
  return !best.empty() && bestDistance > 0 && bestDistance <= limit ? best : std::string();
}

std::string Count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Appends to found and keeps what is in it, so one Findings can gather the results of several
// checks.
void CheckConfiguration(const std::string& where, const pack::ConfigText& profile, const pack::SetupPlan& plan,
                        const NameCodec& names, Findings& found) {
  Checker(where, profile, plan, names, found).Run();
}

}  // namespace setuppack
