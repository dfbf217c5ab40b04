/*
 * Splits, checks, folds and joins path strings, and fills in directory placeholders. Scans for
 * separators and forbidden characters go through ForEachCharStart, which visits only the first
 * byte of each character, so a second byte of 0x5C is not mistaken for a backslash. That holds
 * only if the caller passes the lead-byte test of the encoding the string is in. The functions
 * keep no state between calls.
 */
#include "pack/paths.h"

namespace pack {

bool IsGbkLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
// Fits UTF-8 too: the bytes of its multi-byte characters are all 0x80 or above, so none equals a
// separator.
bool IsNeverLeadByte(unsigned char) { return false; }

namespace {

// Calls f(index) for the first byte of every character, double-byte
// characters taken whole; a lead byte at the very end stands alone.
template <typename F>
void ForEachCharStart(std::string_view s, LeadByteTest isLead, F f) {
  // With the GBK test, the bytes 95 5C 41 give f(0) and f(2): the 5C is passed over as the second
  // half of a character.
  for (size_t i = 0; i < s.size(); ++i) {
    f(i);
    if (isLead(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ++i;
  }
}

// Index after the last separator character from `seps`, or 0.
size_t AfterLastSeparator(std::string_view s, std::string_view seps, LeadByteTest isLead) {
  // For "C:\a\b.txt" the matches at 1, 2 and 4 leave 5, where "b.txt" starts.
  size_t after = 0;
  ForEachCharStart(s, isLead, [&](size_t i) {
    if (seps.find(s[i]) != std::string_view::npos) after = i + 1;
  });
  return after;
}

// The cast keeps bytes from 0x80 up, negative where char is signed, from counting as control
// bytes.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace

std::string FileNamePart(std::string_view name, LeadByteTest isLead) {
  return std::string(name.substr(AfterLastSeparator(name, "\\:/", isLead)));
}

namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string FoldAsciiCase(std::string_view name, LeadByteTest isLead) {
  std::string out(name);
  ForEachCharStart(name, isLead, [&](size_t i) {
    out[i] = AsciiLower(name[i]);  // a lead byte is never an ASCII letter
  });
  return out;
}

bool IsReservedDeviceName(std::string_view name, LeadByteTest isLead) {
  // Windows takes the part before the first dot, without trailing blanks,
  // as the device.
  size_t end = name.size();
  // Only the first dot passes i < end, since later indices lie beyond it. "CON .log" gives end 4,
  // the blank brings it to 3, and "con" matches.
  ForEachCharStart(name, isLead, [&](size_t i) {
    if (name[i] == '.' && i < end) end = i;
  });
  while (end > 0 && name[end - 1] == ' ') --end;
  const std::string base = FoldAsciiCase(name.substr(0, end), isLead);
  if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
  // The size test comes first so that base[3] exists; "com10" has five bytes and is not reserved.
  return base.size() == 4 && (base.rfind("com", 0) == 0 || base.rfind("lpt", 0) == 0) && base[3] >= '1' &&
         base[3] <= '9';
}

const char* WindowsNameProblem(std::string_view name, LeadByteTest isLead) {
  if (IsReservedDeviceName(name, isLead)) return "is a reserved device name on Windows";
  const char* problem = nullptr;
  size_t last = 0;
  ForEachCharStart(name, isLead, [&](size_t i) {
    last = i;
    if (!problem && std::string_view("*?\"<>|").find(name[i]) != std::string_view::npos) {
      problem = "holds a character Windows does not allow in file names (* ? \" < > |)";
    }
  });
  if (problem) return problem;
  // An empty name has no last character to look at, and gets null.
  if (!name.empty() && (name[last] == '.' || name[last] == ' ')) return "ends in a dot or a blank, which Windows drops";
  return nullptr;
}

std::string DirectoryPart(std::string_view path, LeadByteTest isLead) {
  return std::string(path.substr(0, AfterLastSeparator(path, "\\:", isLead)));
}

bool EndsWithBackslash(std::string_view path, LeadByteTest isLead) {
  bool last = false;
  ForEachCharStart(path, isLead, [&](size_t i) { last = path[i] == '\\' && i + 1 == path.size(); });
  return last;
}

std::string WithFinalBackslash(std::string_view path, LeadByteTest isLead) {
  std::string out(path);
  if (!out.empty() && !EndsWithBackslash(out, isLead)) out += '\\';
  return out;
}

bool IsPlainName(std::string_view name, LeadByteTest isLead) {
  if (name.empty() || name == "." || name == "..") return false;
  bool plain = true;
  ForEachCharStart(name, isLead, [&](size_t i) {
    if (name[i] == '\\' || name[i] == '/' || name[i] == ':') plain = false;
  });
  return plain;
}

std::string JoinPath(std::string_view dir, std::string_view name, LeadByteTest isLead) {
  if (dir.empty()) return std::string(name);
  const bool dirSep = EndsWithBackslash(dir, isLead);
  const bool nameSep = !name.empty() && name.front() == '\\';
  std::string out(dir);
  if (!dirSep && !nameSep) {
    out += '\\';
    out += name;
  } else if (dirSep && nameSep) {
    std::string_view rest = name.substr(1);
    while (!rest.empty() && IsBlankOrControl(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && IsBlankOrControl(rest.back())) rest.remove_suffix(1);
    out += rest;
  } else {
    out += name;
  }
  return out;
}

namespace {

std::string ReplaceHead(const std::string& value, const std::string& base, size_t cut) {
  // substr throws when the start lies past the end, so a bare "%app%" (5 bytes, cut 6) yields the
  // base alone.
  return base + (value.size() > cut ? value.substr(cut) : std::string());
}

}  // namespace

std::string ExpandPlaceholders(std::string_view value, PlaceholderRules rules, const BaseDirs& dirs) {
  std::string out(value);
  // The separator after %app% is dropped because installDir ends with one.
  if (out.find("%app%") != std::string::npos) out = ReplaceHead(out, dirs.installDir, 6);
  if (rules == PlaceholderRules::All) {
    // Cutting 5 keeps the backslash that the directory lacks: with "C:\Windows", "%win%\x.ini"
    // becomes "C:\Windows\x.ini".
    if (out.find("%win%") != std::string::npos) out = ReplaceHead(out, dirs.windowsDir, 5);
    if (out.find("%sys%") != std::string::npos) out = ReplaceHead(out, dirs.systemDir, 5);
  }
  return out;
}

}  // namespace pack
