// Path helpers over the program's UTF-8 paths. No byte of a UTF-8 character
// is a backslash or a colon, so every byte is a character of its own here;
// ANSI text of a double-byte code page (GBK) goes through pack/paths.h with
// its own lead-byte test instead.
#pragma once

#include <string>
#include <string_view>

namespace win {

// Everything up to and including the last "\" or ":" (empty if none):
// "C:\a\b.txt" gives "C:\a\".
std::string FolderPart(std::string_view path);
// The folder holding path, without its final backslash: "C:\a\b.txt" gives
// "C:\a", "C:\b.txt" gives "C:".
std::string ParentFolder(std::string_view path);
// dir and name with exactly one backslash between them (pack::JoinPath).
std::string JoinPath(std::string_view dir, std::string_view name);
bool EndsWithBackslash(std::string_view path);
// One final backslash added unless there is one; an empty path stays empty.
std::string WithFinalBackslash(std::string_view path);
// One final backslash taken off where there is one (a drive's root too).
std::string WithoutFinalBackslash(std::string_view path);
// The path with its letters folded as the system folds them (Lower): two
// paths that name one file on a case-blind file system give the same key.
std::string PathKey(std::string_view path);
bool SamePath(std::string_view a, std::string_view b);

}  // namespace win
