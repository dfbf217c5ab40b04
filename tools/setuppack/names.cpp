/*
 * Converts names between a package's code page and the file system's form, and picks the test for
 * double-byte lead bytes. On POSIX the constructor opens one iconv descriptor for each direction,
 * and ToFs and FromFs run them through Convert; on Windows names pass unchanged. The methods are
 * const, yet a descriptor holds conversion state, so one NameCodec must not convert on two threads
 * at once.
 */
#include "names.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace setuppack {

namespace {

#ifndef _WIN32
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool IsShiftJisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
#endif

#ifdef _WIN32
bool IsAnsiLead(unsigned char c) { return IsDBCSLeadByte(c) != 0; }
#endif

// Matches parts of the upper-cased name, so "cp936" gets the GBK test and "Shift_JIS" the
// Shift-JIS one; a name that matches nothing is taken to have no lead bytes. On Windows the
// system's ANSI code page decides instead.
pack::LeadByteTest LeadTestFor(const std::string& codePage) {
#ifdef _WIN32
  (void)codePage;
  return IsAnsiLead;
#else
  const std::string cp = Upper(codePage);
  if (cp.find("SJIS") != std::string::npos || cp.find("SHIFT") != std::string::npos ||
      cp.find("932") != std::string::npos)
    return IsShiftJisLead;
  for (const char* dbcs : {"GBK", "936", "GB2312", "GB18030", "BIG5", "950", "949", "EUC-KR", "UHC"}) {
    if (cp.find(dbcs) != std::string::npos) return pack::IsGbkLeadByte;
  }
  return pack::IsNeverLeadByte;
#endif
}

#ifndef _WIN32
// Succeeds only if all of the input converts; on failure out keeps its old content. A null
// descriptor stands for UTF-8 and copies the bytes unchecked.
bool Convert(void* cd, const std::string& in, std::string& out) {
  if (!cd) {
    out = in;
    return true;
  }
  auto* handle = static_cast<iconv_t>(cd);
  // Back to the initial state, as an earlier failed call may have stopped midway.
  iconv(handle, nullptr, nullptr, nullptr, nullptr);
  // A 10-byte name gets 56 bytes. A result that does not fit makes the conversion fail rather than
  // being cut.
  std::vector<char> buf(in.size() * 4 + 16);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = buf.data();
  size_t dstLeft = buf.size();
  if (iconv(handle, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) return false;
  if (iconv(handle, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1)) return false;
  out.assign(buf.data(), dst);
  return true;
}
#endif

}  // namespace

NameCodec::NameCodec(const std::string& codePage) : codePage_(codePage), lead_(LeadTestFor(codePage)) {
#ifndef _WIN32
  if (Upper(codePage) == "UTF-8" || Upper(codePage) == "UTF8") return;
  iconv_t to = iconv_open("UTF-8", codePage.c_str());
  iconv_t from = iconv_open(codePage.c_str(), "UTF-8");
  // iconv_open reports failure as -1, not null. A constructor that throws gets no destructor call,
  // so a descriptor that did open is closed here.
  if (to == reinterpret_cast<iconv_t>(-1) || from == reinterpret_cast<iconv_t>(-1)) {
    if (to != reinterpret_cast<iconv_t>(-1)) iconv_close(to);
    if (from != reinterpret_cast<iconv_t>(-1)) iconv_close(from);
    throw std::invalid_argument("unknown code page \"" + codePage + "\"");
  }
  toFs_ = to;
  fromFs_ = from;
#endif
}

NameCodec::~NameCodec() {
#ifndef _WIN32
  if (toFs_) iconv_close(static_cast<iconv_t>(toFs_));
  if (fromFs_) iconv_close(static_cast<iconv_t>(fromFs_));
#endif
}

pack::LeadByteTest NameCodec::fsLeadTest() const {
#ifdef _WIN32
  return lead_;
#else
  return pack::IsNeverLeadByte;
#endif
}

bool NameCodec::ToFs(const std::string& stored, std::string& out) const {
#ifdef _WIN32
  out = stored;
  return true;
#else
  return Convert(toFs_, stored, out);
#endif
}

bool NameCodec::FromFs(const std::string& fsName, std::string& out) const {
#ifdef _WIN32
  out = fsName;
  return true;
#else
  return Convert(fromFs_, fsName, out);
#endif
}

// A control character in the converted name also leads to the escaped form, so it cannot break up
// a listing: a tab is shown as \x09.
std::string NameCodec::Display(const std::string& stored) const {
  std::string out;
  if (ToFs(stored, out)) {
    bool printable = std::none_of(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    if (printable) return out;
  }
  out.clear();
  for (const char c : stored) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out;
}

}  // namespace setuppack
