// Conversion of stored names between the package's code page and the file
// system: natively through iconv (GBK unless told otherwise, file names in
// UTF-8), on Windows none at all (names are ANSI bytes both ways).
#pragma once

#include <string>

#include "pack/paths.h"

namespace setuppack {

class NameCodec {
 public:
  // Throws std::invalid_argument for a code page iconv does not know.
  explicit NameCodec(const std::string& codePage);
  ~NameCodec();
  NameCodec(const NameCodec&) = delete;
  NameCodec& operator=(const NameCodec&) = delete;

  // Stored bytes to a file-system name; false if they do not convert.
  bool ToFs(const std::string& stored, std::string& out) const;
  // File-system name to stored bytes; false if it has no form in the code page.
  bool FromFs(const std::string& fsName, std::string& out) const;
  // For messages and listings: converted, or with \xNN for what does not.
  std::string Display(const std::string& stored) const;

  pack::LeadByteTest leadTest() const { return lead_; }
  // The double-byte rule of file-system names: the ANSI code page's on
  // Windows (names are not converted there), none for UTF-8 natively (no
  // byte of a multi-byte UTF-8 character is ASCII).
  pack::LeadByteTest fsLeadTest() const;
  const std::string& codePage() const { return codePage_; }

 private:
  std::string codePage_;
  pack::LeadByteTest lead_;
  void* toFs_ = nullptr;
  void* fromFs_ = nullptr;
};

}  // namespace setuppack
