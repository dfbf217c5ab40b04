// The mark that a file came from the Internet: Explorer gives every file
// unpacked from a downloaded zip a "Zone.Identifier" stream, and CopyFile
// copies the streams, so a copied help file then opens blank and a program
// warns at every start.
#pragma once
#include <string>

namespace win {

inline constexpr const char* kZoneIdentifierStream = ":Zone.Identifier";

// Removes the file's Zone.Identifier stream: true when it is gone or was
// never there (or the file system has no streams), false otherwise
// (GetLastError() tells why).
bool DropZoneIdentifier(const std::string& path);

}  // namespace win
