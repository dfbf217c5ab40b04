// Authenticode signing of the Setup.exe that `folder` writes, by Debian's
// osslsigncode: a setup program without a signature meets SmartScreen on
// every customer's machine.
#pragma once

#include <string>

#include "commands.h"

namespace setuppack {

// Before anything is written: the certificate, the password file and the
// signing tool are there (UsageError or DescriptionError otherwise).
void CheckSigning(const Options& o);

// A signed copy of `program` in a private temporary directory, made before
// the setup folder is written so that a signature that fails leaves no
// half-made folder; removed with the object. The password goes to the tool
// as the name of its file, never as text on a command line; the tool runs
// from an argument vector, without a shell. Throws SignError.
class SignedCopy {
 public:
  SignedCopy(const Options& o, const std::string& program);
  ~SignedCopy();
  SignedCopy(const SignedCopy&) = delete;
  SignedCopy& operator=(const SignedCopy&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

}  // namespace setuppack
