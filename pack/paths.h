// Path rules of the setup program over ANSI byte strings: the file-name and
// directory parts of a path, joining with one backslash, and the %app%,
// %win%, %sys% placeholders. Double-byte characters are taken whole, using
// the lead-byte test of the code page the strings are written in.
#pragma once

#include <string>
#include <string_view>

namespace pack {

using LeadByteTest = bool (*)(unsigned char);

// GBK (code page 936): 0x81..0xFE. For native tools and tests; the Windows
// program passes the system's IsDBCSLeadByte instead.
bool IsGbkLeadByte(unsigned char c);
// Every byte a character of its own.
bool IsNeverLeadByte(unsigned char c);

// The bytes after the last "\", ":" or "/" that is a character of its own.
std::string FileNamePart(std::string_view name, LeadByteTest isLead);

// CON, PRN, AUX, NUL, COM1..9 or LPT1..9, with or without an extension
// ("nul.txt", "CON .log"): Windows opens the device, not a file.
bool IsReservedDeviceName(std::string_view name, LeadByteTest isLead);

// Why Windows cannot create the file name as it is meant, or null: a
// reserved device name (CON, PRN, AUX, NUL, COM1..9, LPT1..9, with or
// without an extension), a last character that is a dot or a blank (Windows
// drops it), or one of * ? " < > |.
const char* WindowsNameProblem(std::string_view name, LeadByteTest isLead);

// `name` with the ASCII letters of single-byte characters in lower case, the
// bytes of double-byte characters untouched: how Windows file names compare
// for ASCII letters.
std::string FoldAsciiCase(std::string_view name, LeadByteTest isLead);

// Everything up to and including the last "\" or ":" (empty if none).
std::string DirectoryPart(std::string_view path, LeadByteTest isLead);

// True when the last character (not merely the last byte) is "\".
bool EndsWithBackslash(std::string_view path, LeadByteTest isLead);

// `path` with one final backslash added unless its last character is one;
// an empty path stays empty.
std::string WithFinalBackslash(std::string_view path, LeadByteTest isLead);

// True for a name that stays one component when joined to a folder: not
// empty, no "\", "/" or ":" character, and neither "." nor "..". Names that
// come from a file are joined into paths only when plain.
bool IsPlainName(std::string_view name, LeadByteTest isLead);

// `dir` and `name` with exactly one backslash between them. An empty `dir`
// gives `name` unchanged.
std::string JoinPath(std::string_view dir, std::string_view name, LeadByteTest isLead);

enum class PlaceholderRules { AppOnly, All };

struct BaseDirs {
  std::string installDir;  // ends with a backslash
  std::string windowsDir;  // no trailing backslash (unless a drive root)
  std::string systemDir;   // no trailing backslash (unless a drive root)
};

// Replaces a value holding "%app%" by installDir + the value from its seventh
// byte on, then "%win%" / "%sys%" by their directory + the value from its
// sixth byte on. Case-sensitive; the cut ignores where the placeholder was.
std::string ExpandPlaceholders(std::string_view value, PlaceholderRules rules, const BaseDirs& dirs);

}  // namespace pack
