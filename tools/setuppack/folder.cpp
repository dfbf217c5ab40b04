// `folder DESCRIPTION OUTDIR`: a complete setup folder from a product
// description (docs/setuppack.md describes both layouts).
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

// A configured relative path ("data\\main.pak") as file-system components,
// refusing anything that would leave the setup folder.
std::vector<std::string> RelativeComponents(const std::string& what, const std::string& value, const NameCodec& names) {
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
  std::vector<std::string> out;
  for (const std::string& part : parts) {
    std::string fs;
    if (part.find(':') != std::string::npos || pack::IsUnsafeFileName(part) || !names.ToFs(part, fs)) {
      throw DescriptionError(what + " = \"" + names.Display(value) +
                             "\": not a plain path inside the setup folder");
    }
    out.push_back(fs);
  }
  return out;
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
    const std::vector<std::string> parts = RelativeComponents(what, getfile[k], names);
    if (!usedPackages.insert(Slashed(parts)).second) continue;
    const std::string source = JoinAll(packagesDir, parts);
    if (!IsDirectory(source)) {
      throw DescriptionError(configPath + ": " + what + " = \"" + names.Display(getfile[k]) + "\": no directory " +
                             source);
    }
    PackageJob job;
    job.name = Slashed(parts);
    job.out = JoinAll(outDir, parts);
    job.inputs = CollectInputs(FilesOfDirectory(source), names);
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
    const std::vector<std::string> parts = RelativeComponents(what, copyfile[k], names);
    if (!usedFiles.insert(Slashed(parts)).second) continue;
    CopyJob job;
    job.from = JoinAll(filesDir, parts);
    job.to = JoinAll(outDir, parts);
    if (!IsRegularFile(job.from)) {
      throw DescriptionError(configPath + ": " + what + " = \"" + names.Display(copyfile[k]) + "\": no file " +
                             job.from);
    }
    if (usedPackages.count(Slashed(parts))) {
      throw DescriptionError(configPath + ": " + what + " names the same file as a package");
    }
    pack::FileSource probe(job.from);
    job.size = probe.Size();
    copies.push_back(job);
  }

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
    if (p.back() != '/' && !usedFiles.count(p)) Warn(JoinFs(filesDir, p) + " is named by no [Copyfile] entry; left out");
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
