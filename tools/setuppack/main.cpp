// setuppack: makes and inspects the files of a setup folder.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "codec.h"
#include "commands.h"
#include "exit_code.h"
#include "fsys.h"
#include "pack/error.h"

namespace setuppack {
namespace {

// Run prints this text for --help, -h and help. Nothing ties it to the code: a new option or
// command has to be added here as well as in ParseOptions or Run.
const char kHelp[] =
    "usage: setuppack COMMAND ARGS [OPTIONS]\n"
    "\n"
    "  list PACKAGE              entries: packed size and stored name\n"
    "  verify PACKAGE            expand every entry in memory and check it\n"
    "  extract PACKAGE DIR       expand every entry into DIR\n"
    "  package OUT DIR           pack the files of DIR, in byte-wise name order\n"
    "  package OUT --list FILE   pack the files listed in FILE (SOURCE[<TAB>NAME] a line)\n"
    "  pack-config PLAIN PACKED  pack a plain configuration into \"initconfig\" form\n"
    "  unpack-config PACKED PLAIN\n"
    "  folder DESCRIPTION OUTDIR make a setup folder from a product description\n"
    "  exe DESCRIPTION OUT.exe   the whole setup as one program file: Setup.exe and\n"
    "                            its payload (configuration, packages, loose files)\n"
    "  check DESCRIPTION         every check of folder, nothing written; lists what\n"
    "                            would land where on the customer's machine\n"
    "\n"
    "options:\n"
    "  --level N       compression level (package, folder, exe: 0 stores; pack-config: 0..9)\n"
    "  --threads N     worker threads (default: all cores)\n"
    "  --codepage CP   package, list, extract: code page of stored names (default GBK);\n"
    "                  folder, exe, check: code page setup.ini is written in (default\n"
    "                  UTF-8; stored as GBK, the setup program's)\n"
    "  --raw-config    folder, exe, check: setup.ini is GBK already, taken as it is\n"
    "  --program FILE  folder, exe: the setup program to put in\n"
    "  --strict        folder, exe, check: warnings are errors\n"
    "  --previous DIR  check: also list the files that an upgrade from the version\n"
    "                  described in DIR removes\n"
    "  --sign CERT.pfx folder, exe: Authenticode-sign the program (osslsigncode)\n"
    "  --sign-pass-file FILE   the certificate's password, from a file\n"
    "  --sign-timestamp URL    an RFC 3161 time-stamping server\n"
    "  --verbose, --quiet\n"
    "\n"
    "docs/setuppack.md has the details and the formats.\n";

// Turns the kind of a format fault into the process's exit code. The switch has no default, so a
// compiler that warns about unhandled enumerators points here when ErrorKind gains a value.
ExitCode ExitFor(pack::ErrorKind kind) {
  switch (kind) {
    case pack::ErrorKind::NotPackage:
      return ExitCode::kNotPackage;
    case pack::ErrorKind::Truncated:
      return ExitCode::kTruncated;
    case pack::ErrorKind::Corrupt:
      return ExitCode::kCorrupt;
    case pack::ErrorKind::BadName:
      return ExitCode::kBadName;
    case pack::ErrorKind::CannotRead:
      return ExitCode::kCannotRead;
    case pack::ErrorKind::CannotWrite:
      return ExitCode::kCannotWrite;
  }
  return ExitCode::kInternal;
}

// Accepts a whole decimal number from min to max, both included, or throws UsageError with the
// range. With 1 to 256, "8" gives 8, while "8x", "0" and "300" are refused.
int ParseNumber(const std::string& option, const std::string& value, int min, int max) {
  char* end = nullptr;
  // strtol answers a number too large for long with LONG_MAX or LONG_MIN, which the range test
  // below refuses as long as the limits stay short of them.
  const long n = std::strtol(value.c_str(), &end, 10);
  // The empty string needs its own test: strtol returns 0 for it and leaves end at the terminating
  // zero, which would pass where min is 0.
  if (value.empty() || *end != '\0' || n < min || n > max) {
    throw UsageError(option + " wants a number from " + std::to_string(min) + " to " + std::to_string(max) +
                     ", not \"" + value + "\"");
  }
  return static_cast<int>(n);
}

// Sorts what follows the command into options and positional arguments, which may be mixed in any
// order. Scanning starts at 2 because argv[1] is the command. A repeated option keeps its last
// value, and the number of arguments is not checked here.
Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as it stands and moves the loop's i past it, so each option may call
    // it only once. In "--list --strict", --strict becomes the value of --list.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(a + " wants a value");
      return argv[++i];
    };
    if (a == "--level") {
      o.level = ParseNumber(a, value(), 0, MaxLevel());
    } else if (a == "--threads") {
      o.threads = ParseNumber(a, value(), 1, 256);
    } else if (a == "--codepage") {
      o.codePage = value();
      o.codePageGiven = true;
    } else if (a == "--list") {
      o.list = value();
    } else if (a == "--program") {
      o.program = value();
    } else if (a == "--sign") {
      o.sign = value();
    } else if (a == "--sign-pass-file") {
      o.signPassFile = value();
    } else if (a == "--sign-timestamp") {
      o.signTimestamp = value();
    } else if (a == "--previous") {
      o.previous = value();
      // Run tells whether --previous was given by testing the string for emptiness, so an empty
      // value has to be refused here or it would look like no option at all.
      if (o.previous.empty()) throw UsageError("--previous wants the previous version's description");
    } else if (a == "--strict") {
      o.strict = true;
    } else if (a == "--raw-config") {
      o.rawConfig = true;
    } else if (a == "--verbose" || a == "-v") {
      o.verbose = true;
    } else if (a == "--quiet" || a == "-q") {
      o.quiet = true;
    } else if (a == "--") {
      // Everything after "--" is positional, which lets a file name begin with a dash. The inner
      // loop leaves i at argc, so the outer one ends too.
      for (++i; i < argc; ++i) o.args.push_back(argv[i]);
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError("unknown option " + a);
    } else {
      o.args.push_back(a);
    }
  }
  return o;
}

// Runs one command and returns its exit code; usage and format faults leave as exceptions for
// main. Help is answered before ParseOptions, so whatever follows it on the command line is
// ignored.
int Run(int argc, char** argv) {
  if (argc < 2) throw UsageError("no command");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  const Options o = ParseOptions(argc, argv);
  // Only check compares two versions; elsewhere it would be dropped unseen.
  if (!o.previous.empty() && command != "check") throw UsageError("--previous goes with check");
  if (command == "list") return List(o);
  if (command == "verify") return Verify(o);
  if (command == "extract") return Extract(o);
  if (command == "package") return Package(o);
  if (command == "pack-config") return PackConfigCommand(o);
  if (command == "unpack-config") return UnpackConfigCommand(o);
  if (command == "folder") return Folder(o);
  if (command == "exe") return Exe(o);
  if (command == "check") return Check(o);
  throw UsageError("unknown command \"" + command + "\"");
}

}  // namespace
}  // namespace setuppack

// Gives each kind of failure one message on stderr and one exit code. Handlers are tried from top
// to bottom, so std::exception has to stay last: above bad_alloc it would take that one too.
int main(int argc, char** argv) {
  using namespace setuppack;
  // Comes before Run, so the handlers are in place before a command can create a temporary file.
  RemoveTempFilesOnSignals();
  try {
    const int code = Run(argc, argv);
    // Listings are the output of list and verify: one lost to a full disk
    // or a closed pipe is a failure.
    errno = 0;
    // fflush reports what was still buffered, ferror a write that failed earlier. In the second
    // case errno may still be 0, and the message falls back to "write error".
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      const int error = errno;
      std::fprintf(stderr, "setuppack: cannot write the output: %s\n", error ? std::strerror(error) : "write error");
      return static_cast<int>(ExitCode::kCannotWrite);
    }
    return code;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "setuppack: %s (setuppack --help lists the commands)\n", e.what());
    return static_cast<int>(ExitCode::kUsage);
  } catch (const pack::FormatError& e) {
    // Name the file the command was working on when the error does not,
    // and show the entry in a readable form.
    const pack::FormatError shown(e.kind(), e.message(), e.offset(), DisplayName(e.entry()),
                                  e.file().empty() ? CurrentFile() : e.file());
    std::fprintf(stderr, "setuppack: %s\n", shown.what());
    return static_cast<int>(ExitFor(e.kind()));
  } catch (const DescriptionError& e) {
    std::fprintf(stderr, "setuppack: %s\n", e.what());
    return static_cast<int>(ExitCode::kBadDescription);
  } catch (const SignError& e) {
    std::fprintf(stderr, "setuppack: %s\n", e.what());
    return static_cast<int>(ExitCode::kSignFailed);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "setuppack: out of memory\n");
    return static_cast<int>(ExitCode::kInternal);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "setuppack: internal error: %s\n", e.what());
    return static_cast<int>(ExitCode::kInternal);
  }
}
