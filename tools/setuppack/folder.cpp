// `folder DESCRIPTION OUTDIR`: a complete setup folder from a product
// description (docs/setuppack.md describes both layouts).
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <set>

#include "codec.h"
#include "commands.h"
#include "fsys.h"
#include "pack/config.h"
#include "pack/error.h"
#include "pack/package.h"
#include "profile.h"
#include "progress.h"

namespace setuppack {

namespace {

void Warn(const std::string& text) { std::fprintf(stderr, "setuppack: warning: %s\n", text.c_str()); }

// The configuration in the code page, converted line by line so that a
// failure can name its line.
std::string ConfigInCodePage(const std::string& path, const std::string& text, const NameCodec& names, bool raw) {
  if (raw) return text;
  std::string out;
  size_t pos = 0, line = 1;
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) pos = 3;  // a UTF-8 byte order mark is not configuration
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string converted;
    if (!names.FromFs(text.substr(pos, end - pos), converted)) {
      throw DescriptionError(path + ": line " + std::to_string(line) + ": not UTF-8, or has no form in code page " +
                             names.codePage() + " (--raw-config takes the file as it is)");
    }
    out += converted;
    pos = end;
    ++line;
  }
  return out;
}

struct RelativePath {
  std::vector<std::string> fs;      // components as file-system names
  std::vector<std::string> stored;  // ... in the code page, as configured
};

// A configured relative path ("data\\main.pak") as components, refusing
// anything that would leave the setup folder or that Windows cannot create.
RelativePath RelativeComponents(const std::string& what, const std::string& value, const NameCodec& names) {
  std::vector<std::string> parts(1);
  const pack::LeadByteTest lead = names.leadTest();
  for (size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (lead(c) && i + 1 < value.size()) {
      parts.back() += value.substr(i, 2);
      ++i;
    } else if (c == '\\' || c == '/') {
      parts.emplace_back();
    } else {
      parts.back() += static_cast<char>(c);
    }
  }
  RelativePath out;
  for (const std::string& part : parts) {
    std::string fs;
    if (!pack::IsPlainFileName(part, lead) || !names.ToFs(part, fs)) {
      throw DescriptionError(what + " = \"" + names.Display(value) + "\": not a plain path inside the setup folder");
    }
    if (const char* problem = pack::WindowsNameProblem(part, lead)) {
      throw DescriptionError(what + " = \"" + names.Display(value) + "\": \"" + names.Display(part) + "\" " + problem);
    }
    out.fs.push_back(fs);
    out.stored.push_back(part);
  }
  return out;
}

// "=" as a character of its own.
bool HoldsEquals(const std::string& value, pack::LeadByteTest lead) {
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '=') return true;
    if (lead(static_cast<unsigned char>(value[i]))) ++i;
  }
  return false;
}

// Why a value cannot be a key of the uninstall record, where the product
// writes it as "value=" and the removal reads it back, or null.
const char* RecordKeyProblem(const std::string& value, pack::LeadByteTest lead) {
  if (value.empty()) return nullptr;
  if (value[0] == ';' || value[0] == '[') return "begins with \";\" or \"[\" (a comment or a section there)";
  if (HoldsEquals(value, lead)) return "holds \"=\" (it would end the key there)";
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  if (blank(value.front()) || blank(value.back())) return "has blanks at an end (the record would lose them)";
  return nullptr;
}

// The values that the product writes as keys of the uninstall record and
// the removal reads back (or that hold such a path).
void CheckRecordKeys(const std::string& configPath, const Profile& profile, const NameCodec& names) {
  struct Key {
    std::string section, key, value;
  };
  std::vector<Key> keys = {{"System", "program", profile.Get("System", "program")},
                           {"desktop", "name", profile.Get("desktop", "name")}};
  auto list = [&](const char* section, const char* prefix, const std::vector<std::string>& values) {
    for (size_t k = 0; k < values.size(); ++k) keys.push_back({section, prefix + std::to_string(k + 1), values[k]});
  };
  const size_t shortcuts = profile.Keys("shortcut1").size();
  list("shortcut2", "name", profile.Companion("shortcut2", "name", shortcuts));
  list("datafile", "file", profile.NumberedList("datafile", "file"));
  list("SetupFile", "file", profile.Companion("SetupFile", "file", profile.Keys("getfile").size()));
  list("regcomment", "name", profile.NumberedList("regcomment", "name"));
  list("orderFile", "file", profile.Companion("orderFile", "file", profile.Keys("Copyfile").size()));
  for (const Key& k : keys) {
    if (const char* problem = RecordKeyProblem(k.value, names.leadTest())) {
      throw DescriptionError(configPath + ": [" + k.section + "] " + k.key + " = \"" + names.Display(k.value) + "\" " +
                             problem + "; the uninstall record could not hold it");
    }
  }
}

// One file or package that the folder will hold, for the collision check.
struct Output {
  std::string what;                 // for messages
  std::vector<std::string> folded;  // components, ASCII case folded
};

std::vector<std::string> Folded(const std::vector<std::string>& parts, const NameCodec& names) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.push_back(pack::FoldAsciiCase(p, names.leadTest()));
  return out;
}

// Two outputs that are one file on Windows, or one that would have to be a
// directory for the other, would overwrite each other or fail half-way.
void CheckCollisions(const std::string& configPath, const std::vector<Output>& outputs) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    for (size_t j = i + 1; j < outputs.size(); ++j) {
      const auto& a = outputs[i].folded;
      const auto& b = outputs[j].folded;
      const size_t n = std::min(a.size(), b.size());
      if (!std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin())) continue;
      const char* how = a.size() == b.size() ? " are one file in the setup folder"
                                             : " collide: one would have to be a directory holding the other";
      throw DescriptionError(configPath + ": " + outputs[i].what + " and " + outputs[j].what + how);
    }
  }
}

std::string JoinAll(std::string base, const std::vector<std::string>& parts) {
  for (const auto& p : parts) base = JoinFs(base, p);
  return base;
}

std::string Slashed(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) s += (s.empty() ? "" : "/") + p;
  return s;
}

// Every file under `dir`, as paths relative to it with "/".
void WalkFiles(const std::string& dir, const std::string& prefix, std::set<std::string>& out) {
  if (!IsDirectory(dir)) return;
  for (const DirItem& item : ListDirectory(dir)) {
    const std::string rel = prefix.empty() ? item.name : prefix + "/" + item.name;
    if (item.directory) {
      out.insert(rel + "/");
      WalkFiles(JoinFs(dir, item.name), rel, out);
    } else {
      out.insert(rel);
    }
  }
}

struct PackageJob {
  std::string name;  // as configured, for messages
  std::string out;
  std::vector<PackInput> inputs;
  uint64_t size = 0;
};

struct CopyJob {
  std::string from;
  std::string to;
  uint64_t size = 0;
};

}  // namespace

int Folder(const Options& o) {
  NeedArgs(o, 2, "folder DESCRIPTION OUTDIR");
  const std::string& desc = o.args[0];
  const std::string& outDir = o.args[1];
  const NameCodec& names = UseCodePage(o);
  if (!IsDirectory(desc)) throw DescriptionError(desc + ": not a directory");

  const std::string configPath = JoinFs(desc, "setup.ini");
  if (!IsRegularFile(configPath)) throw DescriptionError(configPath + ": missing (the plain configuration)");
  SetCurrentFile(configPath);
  const std::string config = ConfigInCodePage(configPath, ReadSmallFile(configPath), names, o.rawConfig);
  const Profile profile(config);

  for (const char* key : {"caption", "path", "ver"}) {
    if (profile.Get("System", key).empty()) Warn(configPath + ": [System] " + key + " is empty");
  }

  CheckRecordKeys(configPath, profile, names);

  // What the folder will hold besides the configured files.
  std::vector<Output> outputs = {{"the packed configuration initconfig", {"initconfig"}},
                                 {"the setup program Setup.exe", {"setup.exe"}}};

  // Packages: one per distinct [getfile] value, from packages/<value>/.
  const std::string packagesDir = JoinFs(desc, "packages");
  std::vector<PackageJob> packages;
  std::set<std::string> usedPackages;
  const std::vector<std::string> getfile = profile.NumberedList("getfile", "file");
  const std::vector<std::string> setupFile = profile.Companion("SetupFile", "file", getfile.size());
  for (size_t k = 0; k < getfile.size(); ++k) {
    const std::string what = "[getfile] file" + std::to_string(k + 1);
    if (getfile[k].empty()) {
      throw DescriptionError(configPath + ": " + what +
                             " is empty (keys are counted, so a gap in the numbers reads as an empty value)");
    }
    if (setupFile[k].empty()) Warn(configPath + ": [SetupFile] file" + std::to_string(k + 1) + " is empty");
    const RelativePath rel = RelativeComponents(what, getfile[k], names);
    const std::vector<std::string>& parts = rel.fs;
    if (!usedPackages.insert(Slashed(parts)).second) continue;
    outputs.push_back({what + " = \"" + names.Display(getfile[k]) + "\"", Folded(rel.stored, names)});
    const std::string source = JoinAll(packagesDir, parts);
    if (!IsDirectory(source)) {
      throw DescriptionError(configPath + ": " + what + " = \"" + names.Display(getfile[k]) + "\": no directory " +
                             source);
    }
    PackageJob job;
    job.name = Slashed(parts);
    job.out = JoinAll(outDir, parts);
    job.inputs = CollectInputs(FilesOfDirectory(source), names);
    for (const PackInput& in : job.inputs) {
      // The entry's installed path is a key of the record's [files] section.
      if (HoldsEquals(in.stored, names.leadTest())) {
        throw DescriptionError(configPath + ": " + what + ": the entry \"" + names.Display(in.stored) +
                               "\" holds \"=\", which would end its key in the uninstall record");
      }
    }
    for (const auto& in : job.inputs) job.size += in.size;
    packages.push_back(std::move(job));
  }

  // Loose files: [Copyfile] values, from files/<value>.
  const std::string filesDir = JoinFs(desc, "files");
  std::vector<CopyJob> copies;
  std::set<std::string> usedFiles;
  const std::vector<std::string> copyfile = profile.NumberedList("Copyfile", "file");
  const std::vector<std::string> orderFile = profile.Companion("orderFile", "file", copyfile.size());
  for (size_t k = 0; k < copyfile.size(); ++k) {
    const std::string what = "[Copyfile] file" + std::to_string(k + 1);
    if (copyfile[k].empty()) throw DescriptionError(configPath + ": " + what + " is empty");
    if (orderFile[k].empty()) Warn(configPath + ": [orderFile] file" + std::to_string(k + 1) + " is empty");
    const RelativePath rel = RelativeComponents(what, copyfile[k], names);
    const std::vector<std::string>& parts = rel.fs;
    if (!usedFiles.insert(Slashed(parts)).second) continue;
    outputs.push_back({what + " = \"" + names.Display(copyfile[k]) + "\"", Folded(rel.stored, names)});
    CopyJob job;
    job.from = JoinAll(filesDir, parts);
    job.to = JoinAll(outDir, parts);
    if (!IsRegularFile(job.from)) {
      throw DescriptionError(configPath + ": " + what + " = \"" + names.Display(copyfile[k]) + "\": no file " +
                             job.from);
    }
    pack::FileSource probe(job.from);
    job.size = probe.Size();
    copies.push_back(job);
  }

  CheckCollisions(configPath, outputs);

  // What the description holds but the configuration never names is left
  // out; say so, it is usually a typing error.
  std::set<std::string> present;
  WalkFiles(packagesDir, "", present);
  for (const auto& p : present) {
    if (p.back() == '/' && !usedPackages.count(p.substr(0, p.size() - 1))) {
      bool inside = false;
      for (const auto& u : usedPackages) inside = inside || p.rfind(u + "/", 0) == 0;
      bool parent = false;
      for (const auto& u : usedPackages) parent = parent || u.rfind(p, 0) == 0;
      if (!inside && !parent) Warn(JoinFs(packagesDir, p) + " is named by no [getfile] entry; left out");
    }
  }
  present.clear();
  WalkFiles(filesDir, "", present);
  for (const auto& p : present) {
    if (p.back() != '/' && !usedFiles.count(p))
      Warn(JoinFs(filesDir, p) + " is named by no [Copyfile] entry; left out");
  }

  std::string program = o.program;
  if (program.empty() && IsRegularFile(JoinFs(desc, "Setup.exe"))) program = JoinFs(desc, "Setup.exe");
  if (!program.empty() && !IsRegularFile(program)) throw DescriptionError(program + ": no such program file");
  if (program.empty()) Warn("no Setup.exe in the description and no --program: the folder has no setup program");

  // Everything checked: now write, packages first (the long part).
  MakeDirectories(outDir);
  uint64_t total = 0;
  for (const auto& p : packages) total += p.size;
  for (const auto& c : copies) total += c.size;
  Progress progress(total, !o.quiet && (o.verbose || total >= kProgressThreshold));
  uint64_t done = 0;
  for (const auto& p : packages) {
    MakeDirectories(ParentOf(p.out));
    PackFiles(p.inputs, p.out, o, names, &progress, done);
    done += p.size;
    progress.Update(done, p.name);
  }
  for (const auto& c : copies) {
    MakeDirectories(ParentOf(c.to));
    SetCurrentFile(c.from);
    CopyFileAtomic(c.from, c.to);
    done += c.size;
    progress.Update(done, BaseName(c.to));
  }
  progress.Done();

  const std::vector<uint8_t> packed =
      pack::PackConfig(std::span(reinterpret_cast<const uint8_t*>(config.data()), config.size()), 9);
  SetCurrentFile(JoinFs(outDir, "initconfig"));
  AtomicFile configOut(JoinFs(outDir, "initconfig"));
  configOut.Write(packed.data(), packed.size());
  configOut.Commit();
  if (!program.empty()) {
    SetCurrentFile(program);
    CopyFileAtomic(program, JoinFs(outDir, "Setup.exe"));
  }
  if (o.verbose) {
    std::printf("%zu packages, %zu loose files, %" PRIu64 " bytes of product files\n", packages.size(), copies.size(),
                total);
  }
  return 0;
}

}  // namespace setuppack
