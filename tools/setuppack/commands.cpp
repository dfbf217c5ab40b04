#include "commands.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <set>

#include "codec.h"
#include "fsys.h"
#include "names.h"
#include "pack/config.h"
#include "pack/error.h"
#include "pack/package.h"
#include "pipeline.h"
#include "progress.h"
#include "rules.h"

namespace setuppack {

using pack::ErrorKind;
using pack::FormatError;

namespace {

// Set ahead of the work on each file, so that an error which names no file can still be reported
// against the right one.
std::string currentFile;
// Not owned: points at the codec held inside UseCodePage. While it is null, DisplayName returns
// the stored bytes unconverted.
const NameCodec* currentCodec = nullptr;

}  // namespace

const NameCodec& UseCodePage(const Options& o) { return UseCodePage(o.codePage); }

const NameCodec& UseCodePage(const std::string& codePage) {
  static std::unique_ptr<NameCodec> codec;
  try {
    codec = std::make_unique<NameCodec>(codePage);
  } catch (const std::invalid_argument& e) {
    throw UsageError(e.what());
  }
  currentCodec = codec.get();
  return *codec;
}

void NeedArgs(const Options& o, size_t n, const char* usage) {
  if (o.args.size() != n) throw UsageError(std::string("usage: setuppack ") + usage);
}

// A negative level selects the fallback, while 0 is a real level and is kept. With fallback 6 and
// max 9, -1 gives 6 and 10 throws.
int LevelOr(const Options& o, int fallback, int max) {
  const int level = o.level < 0 ? fallback : o.level;
  if (level > max) throw UsageError("level " + std::to_string(level) + " is beyond " + std::to_string(max));
  return level;
}

void SetCurrentFile(const std::string& path) { currentFile = path; }
const std::string& CurrentFile() { return currentFile; }
std::string DisplayName(const std::string& stored) { return currentCodec ? currentCodec->Display(stored) : stored; }

int List(const Options& o) {
  NeedArgs(o, 1, "list PACKAGE");
  const NameCodec& names = UseCodePage(o);
  SetCurrentFile(o.args[0]);
  pack::FileSource source(o.args[0]);
  pack::PackageReader reader(source, names.leadTest());
  if (!reader.ReadHeader()) throw FormatError(ErrorKind::NotPackage, "no package header", 0);
  pack::EntryName name;
  while (reader.NextName(name)) {
    const pack::EntryContent content = reader.NextContent();
    const std::string shown = names.Display(name.stored);
    // A name with no content after it is the last thing in the package; it is shown with "-" in
    // place of a length.
    if (!content.follows) {
      std::printf("-\t%s\n", shown.c_str());
      break;
    }
    // List needs only the length that NextContent gave, so nothing is expanded between these two
    // calls; they step the reader past the content before the next NextName.
    reader.BeginContent();
    std::printf("%" PRId32 "\t%s\n", content.length, shown.c_str());
    reader.ContentDone(0);
  }
  return 0;
}

namespace {

int RunExtract(const Options& o, const std::string& dir) {
  const NameCodec& names = UseCodePage(o);
  SetCurrentFile(o.args[0]);
  pack::FileSource source(o.args[0]);
  ExtractOptions options;
  options.dir = dir;
  options.threads = o.threads;
  options.names = &names;
  const bool verify = dir.empty();
  // Captures locals by reference, so it may be called only while ExtractOrVerify runs below.
  options.onEntry = [&](const EntryReport& r) {
    // A negative packed size marks an entry whose content is missing, so it must be handled before
    // the figures are printed.
    if (r.packed < 0) {
      std::fprintf(stderr, "setuppack: %s: note: the package ends before the content of \"%s\"; no file for it\n",
                   o.args[0].c_str(), r.stored.c_str());
      return;
    }
    if (verify && r.windowsProblem) {
      // The product would write it all the same: a vendor's mistake to
      // mend, not damage.
      std::fprintf(stderr, "setuppack: %s: warning: entry \"%s\" %s\n", o.args[0].c_str(), r.stored.c_str(),
                   r.windowsProblem);
    }
    if (verify) {
      std::printf("%" PRIu64 "\t%" PRId64 "\t%s\n", r.expanded, r.packed, r.stored.c_str());
    } else if (o.verbose) {
      std::printf("%s\n", r.path.c_str());
    }
  };
  if (!verify) MakeDirectories(dir);
  const ExtractSummary s = ExtractOrVerify(source, options);
  // The product stops at the end of the file as at -1, but a package that
  // setuppack wrote always ends with -1: without it, it was cut at an entry
  // boundary, which only the vendor's check can still notice.
  if (verify && !s.endMarker) {
    throw FormatError(ErrorKind::Truncated, "the entry list ends without its end marker (-1)", s.size);
  }
  if (o.verbose)
    std::fprintf(stderr, "setuppack: %s\n", Count(static_cast<uint64_t>(s.threads), "thread", "threads").c_str());
  if (verify) {
    // Reached only after the end marker check, so "ok" also vouches for a complete entry list.
    std::printf("ok: %s, %" PRIu64 " bytes packed, %" PRIu64 " bytes expanded\n",
                Count(s.entries, "entry", "entries").c_str(), s.packed, s.expanded);
  }
  return 0;
}

}  // namespace

int Verify(const Options& o) {
  NeedArgs(o, 1, "verify PACKAGE");
  return RunExtract(o, {});
}

int Extract(const Options& o) {
  NeedArgs(o, 2, "extract PACKAGE DIR");
  // RunExtract takes an empty directory as a request to verify; without this check an empty DIR
  // would report success and extract nothing.
  if (o.args[1].empty()) throw UsageError("the output directory is empty");
  return RunExtract(o, o.args[1]);
}

namespace {

// One input line of a --list file: "SOURCE" or "SOURCE<TAB>STORED NAME".
std::vector<std::pair<std::string, std::string>> ReadListFile(const std::string& path) {
  SetCurrentFile(path);
  const std::string text = ReadSmallFile(path);
  std::vector<std::pair<std::string, std::string>> out;
  // Relative sources are resolved against the list file's own directory, not the current one.
  const std::string base = ParentOf(path);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // The last line may lack a newline; pos then becomes text.size() + 1, which ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    std::string file = line.substr(0, tab);
    // An empty stored name tells CollectInputs to use the source's base name. "a.txt<TAB>b.txt"
    // stores a.txt as b.txt; "a.txt" alone keeps its name.
    std::string stored = tab == std::string::npos ? std::string() : line.substr(tab + 1);
    // A leading slash or backslash, or a colon in second place as in "C:\a.txt", counts as
    // absolute. The size test keeps one-letter names from being read past their end.
    const bool absolute = file[0] == '/' || file[0] == '\\' || (file.size() > 1 && file[1] == ':');
    out.emplace_back(absolute ? file : JoinFs(base, file), stored);
  }
  return out;
}

}  // namespace

std::vector<PackInput> CollectInputs(const std::vector<std::pair<std::string, std::string>>& files,
                                     const NameCodec& names) {
  std::vector<PackInput> inputs;
  // Case-folded file name parts of the entries accepted so far, so "A.TXT" after "a.txt" is
  // refused.
  std::set<std::string> seen;
  for (const auto& [path, storedUtf] : files) {
    SetCurrentFile(path);
    if (!IsRegularFile(path)) {
      throw FormatError(IsDirectory(path) ? ErrorKind::BadName : ErrorKind::CannotRead,
                        IsDirectory(path) ? "is a directory; packages hold files only" : "no such file", 0);
    }
    PackInput input;
    input.path = path;
    const std::string fsName = storedUtf.empty() ? BaseName(path) : storedUtf;
    if (!names.FromFs(fsName, input.stored)) {
      throw FormatError(ErrorKind::BadName, "name \"" + fsName + "\" has no form in code page " + names.codePage(), 0);
    }
    // The lead-byte test matters here: in GBK the second byte of a character can equal the
    // backslash, which must not be taken for a separator.
    const std::string fileName = pack::FileNamePart(input.stored, names.leadTest());
    if (input.stored.size() > static_cast<size_t>(pack::kMaxStoredName) || pack::IsUnsafeFileName(fileName)) {
      throw FormatError(ErrorKind::BadName, "cannot store the name \"" + fsName + "\"", 0);
    }
    if (const char* problem = pack::WindowsNameProblem(fileName, names.leadTest())) {
      throw FormatError(ErrorKind::BadName, "the name \"" + fsName + "\" " + problem, 0);
    }
    // Windows file names ignore the case of ASCII letters: two such entries
    // would land on one file.
    if (!seen.insert(pack::FoldAsciiCase(fileName, names.leadTest())).second) {
      throw FormatError(ErrorKind::BadName, "a second entry would be written as \"" + fsName + "\"", 0);
    }
    pack::FileSource probe(path);
    // Package adds these sizes up for the progress total, and PackFiles turns them into offsets.
    input.size = probe.Size();
    inputs.push_back(std::move(input));
  }
  return inputs;
}

std::vector<std::pair<std::string, std::string>> FilesOfDirectory(const std::string& dir, const std::string& skip) {
  SetCurrentFile(dir);
  std::vector<std::pair<std::string, std::string>> files;
  for (const DirItem& item : ListDirectory(dir)) {
    // Temporary files of an interrupted run of ours are not product files.
    int pid = 0;
    if (ParseTempName(item.name, pid)) continue;
    const std::string path = JoinFs(dir, item.name);
    if (!skip.empty() && SameFile(path, skip)) continue;
    files.emplace_back(path, std::string());
  }
  return files;
}

PackSummary PackFiles(const std::vector<PackInput>& inputs, const std::string& out, const Options& o,
                      const NameCodec& names, Progress* progress, uint64_t base) {
  PackOptions options;
  options.level = LevelOr(o, DefaultLevel(), MaxLevel());
  options.threads = o.threads;
  options.leadTest = names.leadTest();
  // The pipeline counts bytes within an entry: the entries before it come
  // first, or the figures would fall back at each new entry.
  std::vector<uint64_t> before(inputs.size());
  // Running sums: sizes 10, 20, 30 give offsets 0, 10, 30. Starting at 1 keeps before[0] at 0 and
  // skips empty or single inputs.
  for (size_t i = 1; i < inputs.size(); ++i) before[i] = before[i - 1] + inputs[i - 1].size;
  options.onProgress = [&](const PackInput& input, uint64_t done) {
    // The index comes from the element's address, so the pipeline must pass a reference into this
    // very vector, not a copy. With base 100 and the offsets 0, 10, 30, 5 bytes into the third
    // entry report 135.
    const size_t index = static_cast<size_t>(&input - inputs.data());
    if (progress) progress->Update(base + before[index] + done, BaseName(out) + ": " + BaseName(input.path));
  };
  SetCurrentFile(out);
  return WritePackage(inputs, out, options);
}

int Package(const Options& o) {
  const NameCodec& names = UseCodePage(o);
  std::vector<std::pair<std::string, std::string>> files;
  if (!o.list.empty()) {
    NeedArgs(o, 1, "package OUT --list LISTFILE");
    files = ReadListFile(o.list);
  } else {
    NeedArgs(o, 2, "package OUT DIR");
    // A package written into the directory it packs is not one of its files.
    files = FilesOfDirectory(o.args[1], o.args[0]);
  }
  // Every name is checked before PackFiles starts on the output, so a bad entry stops the command
  // before any packing.
  const std::vector<PackInput> inputs = CollectInputs(files, names);
  uint64_t total = 0;
  for (const auto& i : inputs) total += i.size;
  Progress progress(total, !o.quiet && (o.verbose || total >= kProgressThreshold));
  const PackSummary s = PackFiles(inputs, o.args[0], o, names, &progress, 0);
  progress.Done();
  if (o.verbose) {
    std::printf("%s, %" PRIu64 " bytes in, %" PRIu64 " bytes out, %s\n", Count(s.entries, "entry", "entries").c_str(),
                s.input, s.output, Count(static_cast<uint64_t>(s.threads), "thread", "threads").c_str());
  }
  return 0;
}

int PackConfigCommand(const Options& o) {
  NeedArgs(o, 2, "pack-config PLAIN PACKED");
  SetCurrentFile(o.args[0]);
  const std::string plain = ReadSmallFile(o.args[0]);
  const std::vector<uint8_t> packed =
      pack::PackConfig(std::span(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()), LevelOr(o, 9, 9));
  // From here on, failures concern the output file.
  SetCurrentFile(o.args[1]);
  AtomicFile out(o.args[1]);
  out.Write(packed.data(), packed.size());
  out.Commit();
  return 0;
}

int UnpackConfigCommand(const Options& o) {
  NeedArgs(o, 2, "unpack-config PACKED PLAIN");
  SetCurrentFile(o.args[0]);
  pack::FileSource source(o.args[0]);
  // Filled while the stream is still being expanded; both throws below leave before Commit, so
  // damaged or cut input is never committed as PLAIN.
  AtomicFile out(o.args[1]);
  const pack::UnpackResult r = pack::UnpackConfig(source, [&](const uint8_t* data, size_t n) { out.Write(data, n); });
  if (r.status == pack::UnpackStatus::Corrupt) {
    throw FormatError(ErrorKind::Corrupt, "damaged zlib stream (" + r.message + ")", r.offset);
  }
  if (r.status == pack::UnpackStatus::Truncated) {
    throw FormatError(ErrorKind::Truncated, "the zlib stream is cut short", r.offset);
  }
  SetCurrentFile(o.args[1]);
  out.Commit();
  return 0;
}

}  // namespace setuppack
