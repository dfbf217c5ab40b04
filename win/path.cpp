/*
 * Path helpers that work on the text alone, handing pack's functions the lead-byte test that suits
 * UTF-8.
 */
#include "win/path.h"
#include "pack/paths.h"
#include "win/text.h"

namespace win {

std::string FolderPart(std::string_view path) { return pack::DirectoryPart(path, pack::IsNeverLeadByte); }

std::string ParentFolder(std::string_view path) { return WithoutFinalBackslash(FolderPart(path)); }

std::string JoinPath(std::string_view dir, std::string_view name) {
  return pack::JoinPath(dir, name, pack::IsNeverLeadByte);
}

bool EndsWithBackslash(std::string_view path) { return pack::EndsWithBackslash(path, pack::IsNeverLeadByte); }

std::string WithFinalBackslash(std::string_view path) { return pack::WithFinalBackslash(path, pack::IsNeverLeadByte); }

std::string WithoutFinalBackslash(std::string_view path) {
  // Takes off one backslash only: "C:\a\\" keeps the other.
  if (EndsWithBackslash(path)) path.remove_suffix(1);
  return std::string(path);
}

std::string PathKey(std::string_view path) { return Lower(std::string(path)); }

// Compares spelling, not files: "C:\a" and "C:\a\" differ, as do a short name and its long form.
bool SamePath(std::string_view a, std::string_view b) { return PathKey(a) == PathKey(b); }

}  // namespace win
