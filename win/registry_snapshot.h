// A registry key with everything under it as one line of text, and the key
// put back exactly as the text has it: for a change that must be undone
// whatever it did to the key (a registration that a server's own code
// makes, say).
//
// The text: one ';'-terminated item per key ("k" + hex of its path below
// the key) and per value ("v" + hex path ":" hex name ":" type in decimal
// ":" hex data), a key before its values and its values before its
// subkeys; "-" for a key that is missing. Stored texts are read back by
// later versions, so it never changes.
#pragma once
#include <windows.h>

#include <string>

namespace win {

// The bytes as lower-case hex digits, two per byte, and back (the digits
// as ToHex writes them).
std::string ToHex(const std::string& bytes);
std::string FromHex(const std::string& hex);

std::string KeySnapshot(HKEY root, const std::string& key);
// Whatever is at key now goes first; then the snapshot's keys and values
// are made. The registry's error, or 0.
DWORD RestoreKeySnapshot(HKEY root, const std::string& key, const std::string& snapshot);

}  // namespace win
