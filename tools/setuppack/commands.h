// The commands of setuppack. Each throws pack::FormatError, UsageError or
// DescriptionError; main turns them into one line on stderr and an exit code.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "names.h"
#include "pipeline.h"

namespace setuppack {

class Progress;

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A product description that is incomplete or inconsistent.
struct DescriptionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The signing tool failed or is missing.
struct SignError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Options {
  std::vector<std::string> args;  // positional arguments after the command
  std::string codePage = "GBK";
  bool codePageGiven = false;  // folder, exe, check: --codepage names setup.ini's
  int level = -1;  // -1: the command's default
  int threads = 0;
  std::string list;           // package --list FILE
  std::string program;        // folder, exe --program FILE
  bool rawConfig = false;     // folder: setup.ini already in the code page
  std::string sign;           // folder --sign CERT.pfx
  std::string signPassFile;   // folder --sign-pass-file FILE
  std::string signTimestamp;  // folder --sign-timestamp URL
  bool strict = false;        // folder, check: warnings are errors
  std::string previous;       // check --previous DIR: the version an upgrade replaces
  bool verbose = false;
  bool quiet = false;
};

int List(const Options& o);
int Verify(const Options& o);
int Extract(const Options& o);
int Package(const Options& o);
int PackConfigCommand(const Options& o);
int UnpackConfigCommand(const Options& o);
int Folder(const Options& o);
int Exe(const Options& o);
int Check(const Options& o);

// Shared by package and folder: files to pack with their stored names
// (checked, unique), a directory's files in byte-wise order, and the packing
// itself with progress counted from `base`.
std::vector<PackInput> CollectInputs(const std::vector<std::pair<std::string, std::string>>& files,
                                     const NameCodec& names);
// `skip`, if given, is a path whose file is left out wherever it lies.
std::vector<std::pair<std::string, std::string>> FilesOfDirectory(const std::string& dir, const std::string& skip = {});
PackSummary PackFiles(const std::vector<PackInput>& inputs, const std::string& out, const Options& o,
                      const NameCodec& names, Progress* progress, uint64_t base);

// The code page of this run, for its names and its messages; lives until
// the program ends so that error messages can still use it.
const NameCodec& UseCodePage(const Options& o);
// The same for a description: its names are stored in the setup program's
// code page, whatever --codepage says of setup.ini.
const NameCodec& UseCodePage(const std::string& codePage);

void NeedArgs(const Options& o, size_t n, const char* usage);
int LevelOr(const Options& o, int fallback, int max);

// The file a failure is to be reported against when its error names none.
void SetCurrentFile(const std::string& path);
const std::string& CurrentFile();
// Converts a stored name for messages, with the code page of the command.
std::string DisplayName(const std::string& stored);

}  // namespace setuppack
