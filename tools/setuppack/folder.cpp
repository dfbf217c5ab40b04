// `folder DESCRIPTION OUTDIR`: a complete setup folder from a product
// description (docs/setuppack.md describes both layouts).
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "codec.h"
#include "commands.h"
#include "fsys.h"
#include "pack/config.h"
#include "pack/error.h"
#include "pack/number.h"
#include "pack/obsolete.h"
#include "pack/package.h"
#include "pack/payload.h"
#include "pack/setup_plan.h"
#include "progress.h"
#include "rules.h"
#include "sign.h"
#include "texts.h"

namespace setuppack {

namespace {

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
void CheckRecordKeys(const std::string& configPath, const pack::SetupPlan& setup, const NameCodec& names) {
  struct Key {
    std::string section, key, value;
  };
  std::vector<Key> keys = {{pack::kSystemSection, "program", setup.system.program},
                           {pack::kDesktopSection, "name", setup.desktop.name}};
  auto list = [&](const char* section, const auto& items, auto value) {
    const std::string prefix = pack::SchemaOf(section)->keys[0].key;
    for (size_t k = 0; k < items.size(); ++k)
      keys.push_back({section, prefix + std::to_string(k + 1), value(items[k])});
  };
  auto itself = [](const std::string& v) { return v; };
  list(pack::kShortcut2Section, setup.links, [](const pack::PlanLink& l) { return l.name; });
  list(pack::kDataFileSection, setup.dataFiles, itself);
  list(pack::kSetupFileSection, setup.packages, [](const pack::PlanPackage& p) { return p.folder; });
  list(pack::kRegCommentSection, setup.servers, itself);
  list(pack::kOrderFileSection, setup.looseFiles, [](const pack::PlanLooseFile& f) { return f.target; });
  for (const Key& k : keys) {
    if (const char* problem = RecordKeyProblem(k.value, names.leadTest())) {
      throw DescriptionError(configPath + ": [" + k.section + "] " + k.key + " = \"" + names.Display(k.value) + "\" " +
                             problem + "; the uninstall record could not hold it");
    }
  }
}

// "[getfile] file3" for the list's entry of index 2.
std::string EntryName(const char* section, size_t index) {
  return std::string("[") + section + "] " + pack::SchemaOf(section)->keys[0].key + std::to_string(index + 1);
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

// The name of a member of the payload: the stored components, as the setup
// program joins what the configuration says.
std::string MemberName(const std::vector<std::string>& stored) {
  std::string out;
  for (const std::string& part : stored) out += (out.empty() ? "" : "\\") + part;
  return out;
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
  std::string name;    // as configured, for messages
  std::string member;  // as the configuration's bytes name it (see pack::PayloadMember)
  std::string out;
  std::vector<PackInput> inputs;
  uint64_t size = 0;
};

struct CopyJob {
  std::string member;
  std::string from;
  std::string to;
  uint64_t size = 0;
};

// A file that the setup program writes on the customer's machine.
struct Landing {
  std::string target;  // as configured, in the code page: "%app%\bin\main.exe"
  std::string source;  // for people: where it comes from in the description
  bool loose = false;  // a loose file, kept over an installed database
};

// Everything `folder` would do, checked; nothing written yet.
struct Plan {
  std::string config;  // in the code page
  std::string configPath;
  pack::SetupPlan setup;  // what the configuration says
  std::vector<PackageJob> packages;
  std::vector<CopyJob> copies;
  std::vector<Landing> landings;
  std::string program;
  // What the customer's disk gets: each [getfile] entry's package expanded
  // and each loose file that has a target.
  uint64_t payload = 0;
  Findings found;
};

// Two files that land on one path at the customer's: the later one would
// replace the earlier without a word.
void CheckLandings(const std::string& configPath, const std::vector<Landing>& landings, const NameCodec& names,
                   Findings& found) {
  std::map<std::string, const Landing*> seen;
  for (const Landing& l : landings) {
    const auto [it, fresh] = seen.emplace(pack::FoldAsciiCase(l.target, names.leadTest()), &l);
    if (!fresh && it->second->source != l.source) {
      found.errors.push_back(configPath + ": " + l.source + " and " + it->second->source + " both land on \"" +
                             names.Display(l.target) + "\"; the later would replace the earlier");
    }
  }
}

// A link or a control in the install folder that no file of the
// description lands on: a typing error, or a file to be added before the
// folder is made.
void CheckTargets(const std::string& configPath, const pack::SetupPlan& setup, const std::vector<Landing>& landings,
                  const NameCodec& names, Findings& found) {
  std::set<std::string> landed;
  for (const Landing& l : landings) landed.insert(pack::FoldAsciiCase(l.target, names.leadTest()));
  auto check = [&](const std::string& section, const std::string& key, const std::string& value) {
    if (value.rfind("%app%\\", 0) != 0 || landed.count(pack::FoldAsciiCase(value, names.leadTest()))) return;
    found.warnings.push_back(configPath + ": [" + section + "] " + key + " = \"" + names.Display(value) +
                             "\": no file of this description lands there");
  };
  for (size_t k = 0; k < setup.links.size(); ++k)
    check(pack::kShortcut1Section, "name" + std::to_string(k + 1), setup.links[k].target);
  check(pack::kDesktopSection, "point", setup.desktop.target);
  for (size_t k = 0; k < setup.servers.size(); ++k)
    check(pack::kRegCommentSection, "name" + std::to_string(k + 1), setup.servers[k]);
}

// The database pack file under the install folder, as a target path:
// %app%\dbpack\Lumbrix.VPT without [System] dbpack.
std::string DatabasePackTarget(const pack::SetupPlan& setup) {
  return std::string("%app%\\") + pack::DatabasePackOf(setup.system);
}

// An upgrade copies the loose files, and writes the [datafile] records, only
// while the database pack file is absent. A data file that a loose file
// also lands on is copied over by every upgrade, then, unless a file of the
// description delivers the pack file at the first install.
void CheckDataKept(const std::string& configPath, const pack::SetupPlan& setup, const std::vector<Landing>& landings,
                   const NameCodec& names, Findings& found) {
  const pack::LeadByteTest lead = names.leadTest();
  const std::string marker = DatabasePackTarget(setup);
  std::set<std::string> loose;
  for (const Landing& l : landings) {
    if (pack::FoldAsciiCase(l.target, lead) == pack::FoldAsciiCase(marker, lead)) return;
    if (l.loose) loose.insert(pack::FoldAsciiCase(l.target, lead));
  }
  for (size_t k = 0; k < setup.dataFiles.size(); ++k) {
    const std::string& data = setup.dataFiles[k];
    if (!loose.count(pack::FoldAsciiCase(data, lead))) continue;
    found.warnings.push_back(configPath + ": [" + pack::kDataFileSection + "] file" + std::to_string(k + 1) +
                             " = \"" + names.Display(data) + "\": the customer's data in " + names.Display(data) +
                             " would be replaced by every upgrade: a loose file lands on it, and no package or "
                             "loose file delivers " +
                             names.Display(marker) + ", whose presence alone makes an upgrade keep the loose files");
  }
}

// [System] size is what the install window shows as the product's size and,
// with uninstall=1, Programs and Features' EstimatedSize. Compared in whole
// KB, the unit EstimatedSize holds, so that a tiny product's "1 KB" is right.
void CheckSizeText(const std::string& configPath, const pack::PlanSystem& system, uint64_t payload,
                   const NameCodec& names, Findings& found) {
  const std::optional<uint32_t> sizeKb = pack::SizeTextKb(system.size);
  if (!sizeKb) return;  // no size at all: a warning of its own with uninstall=1
  const uint64_t said = *sizeKb;
  const uint64_t expandedKb = (payload + 1023) / 1024;
  const char* how = said > 2 * expandedKb ? "more than twice" : expandedKb > 2 * said ? "less than half" : nullptr;
  if (!how) return;
  found.warnings.push_back(configPath + ": [" + pack::kSystemSection + "] size = \"" + names.Display(system.size) +
                           "\": " + std::to_string(said * 1024) + " bytes, " + how + " the " + std::to_string(payload) +
                           " bytes that the packages and the loose files take once expanded; the install window "
                           "and Programs and Features show it as the product's size");
}

Plan MakePlan(const Options& o, const std::string& desc, const std::string& outDir, const NameCodec& names) {
  Plan plan;
  if (!IsDirectory(desc)) throw DescriptionError(desc + ": not a directory");

  const std::string configPath = JoinFs(desc, "setup.ini");
  plan.configPath = configPath;
  if (!IsRegularFile(configPath)) throw DescriptionError(configPath + ": missing (the plain configuration)");
  SetCurrentFile(configPath);
  const std::string text = ReadSmallFile(configPath);
  plan.config = o.rawConfig ? text : ConfigToGbk(configPath, text, o.codePageGiven ? o.codePage : std::string());
  const pack::ConfigText profile(plan.config);
  plan.setup = pack::ReadSetupPlan(profile);
  const pack::SetupPlan& setup = plan.setup;

  CheckRecordKeys(configPath, setup, names);

  // What the folder will hold besides the configured files.
  std::vector<Output> outputs = {{"the packed configuration initconfig", {"initconfig"}},
                                 {"the setup program Setup.exe", {"setup.exe"}}};

  // Packages: one per distinct [getfile] value, from packages/<value>/.
  const std::string packagesDir = JoinFs(desc, "packages");
  std::set<std::string> usedPackages;
  std::map<std::string, const PackageJob*> byName;
  std::vector<std::pair<size_t, std::string>> packageOf;  // [getfile] K -> package name
  for (size_t k = 0; k < setup.packages.size(); ++k) {
    const std::string& file = setup.packages[k].file;
    const std::string what = EntryName(pack::kGetFileSection, k);
    if (file.empty()) {
      throw DescriptionError(configPath + ": " + what +
                             " is empty (keys are counted, so a gap in the numbers reads as an empty value)");
    }
    const RelativePath rel = RelativeComponents(what, file, names);
    const std::vector<std::string>& parts = rel.fs;
    packageOf.emplace_back(k, Slashed(parts));
    if (!usedPackages.insert(Slashed(parts)).second) continue;
    outputs.push_back({what + " = \"" + names.Display(file) + "\"", Folded(rel.stored, names)});
    const std::string source = JoinAll(packagesDir, parts);
    if (!IsDirectory(source)) {
      throw DescriptionError(configPath + ": " + what + " = \"" + names.Display(file) + "\": no directory " + source);
    }
    PackageJob job;
    job.name = Slashed(parts);
    job.member = MemberName(rel.stored);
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
    plan.packages.push_back(std::move(job));
  }
  for (const PackageJob& job : plan.packages) byName[job.name] = &job;
  // Where each entry lands: the package's folder joined with the entry's
  // file name, as the setup program joins them.
  for (const auto& [k, name] : packageOf) {
    const std::string& folder = setup.packages[k].folder;
    if (folder.empty()) continue;  // an error of its own
    plan.payload += byName.at(name)->size;
    for (const PackInput& in : byName.at(name)->inputs) {
      const std::string file = pack::FileNamePart(in.stored, names.leadTest());
      plan.landings.push_back(
          {pack::JoinPath(folder, file, names.leadTest()),
           EntryName(pack::kGetFileSection, k) + " (" + name + ": " + names.Display(in.stored) + ")"});
    }
  }

  // Loose files: [Copyfile] values, from files/<value>.
  const std::string filesDir = JoinFs(desc, "files");
  std::set<std::string> usedFiles;
  std::vector<std::string> copied;  // files/ path of each loose file that lands
  for (size_t k = 0; k < setup.looseFiles.size(); ++k) {
    const pack::PlanLooseFile& loose = setup.looseFiles[k];
    const std::string what = EntryName(pack::kCopyFileSection, k);
    if (loose.file.empty()) throw DescriptionError(configPath + ": " + what + " is empty");
    const RelativePath rel = RelativeComponents(what, loose.file, names);
    const std::vector<std::string>& parts = rel.fs;
    if (!loose.target.empty()) {
      plan.landings.push_back({loose.target, what + " (files/" + Slashed(parts) + ")", true});
      copied.push_back(JoinAll(filesDir, parts));
    }
    if (!usedFiles.insert(Slashed(parts)).second) continue;
    outputs.push_back({what + " = \"" + names.Display(loose.file) + "\"", Folded(rel.stored, names)});
    CopyJob job;
    job.member = MemberName(rel.stored);
    job.from = JoinAll(filesDir, parts);
    job.to = JoinAll(outDir, parts);
    if (!IsRegularFile(job.from)) {
      throw DescriptionError(configPath + ": " + what + " = \"" + names.Display(loose.file) + "\": no file " +
                             job.from);
    }
    pack::FileSource probe(job.from);
    job.size = probe.Size();
    plan.copies.push_back(job);
  }

  for (const std::string& from : copied) {
    for (const CopyJob& c : plan.copies) {
      if (c.from == from) plan.payload += c.size;
    }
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
      if (!inside && !parent) {
        plan.found.warnings.push_back(JoinFs(packagesDir, p) + " is named by no [" + pack::kGetFileSection +
                                      "] entry; left out");
      }
    }
  }
  present.clear();
  WalkFiles(filesDir, "", present);
  for (const auto& p : present) {
    if (p.back() != '/' && !usedFiles.count(p))
      plan.found.warnings.push_back(JoinFs(filesDir, p) + " is named by no [" + pack::kCopyFileSection +
                                    "] entry; left out");
  }

  CheckConfiguration(configPath, profile, setup, names, plan.found);
  CheckLandings(configPath, plan.landings, names, plan.found);
  CheckTargets(configPath, setup, plan.landings, names, plan.found);
  CheckDataKept(configPath, setup, plan.landings, names, plan.found);
  CheckSizeText(configPath, setup.system, plan.payload, names, plan.found);

  plan.program = o.program;
  if (plan.program.empty() && IsRegularFile(JoinFs(desc, "Setup.exe"))) plan.program = JoinFs(desc, "Setup.exe");
  if (!plan.program.empty() && !IsRegularFile(plan.program)) {
    throw DescriptionError(plan.program + ": no such program file");
  }
  if (plan.program.empty()) {
    plan.found.errors.push_back(desc +
                                ": no Setup.exe in the description and no --program: the setup folder would "
                                "have no setup program");
  }
  return plan;
}

// Warnings first, each on its line; then every error, or none. --strict
// makes the warnings errors, for build scripts that want a clean
// description.
void Report(const Findings& found, bool strict) {
  std::vector<std::string> errors = found.errors;
  for (const std::string& w : found.warnings) {
    if (strict) {
      errors.push_back(w + " (an error with --strict)");
    } else {
      std::fprintf(stderr, "setuppack: warning: %s\n", w.c_str());
    }
  }
  if (errors.empty()) return;
  std::string text;
  for (const std::string& e : errors) text += (text.empty() ? "" : "\nsetuppack: ") + e;
  throw DescriptionError(text);
}


// Checks the signing options that go together; before anything is read.
void CheckSignOptions(const Options& o) {
  if (o.sign.empty() && (!o.signPassFile.empty() || !o.signTimestamp.empty())) {
    throw UsageError("--sign-pass-file and --sign-timestamp go with --sign CERT.pfx");
  }
}

struct Member {
  std::string name;  // see pack::PayloadMember
  std::string path;  // the written file
};

// The product's files (packages, loose files, initconfig) written into
// `outDir` as the plan says; returns them as members, the configuration
// first.
std::vector<Member> WriteProductFiles(const Options& o, const Plan& plan, const std::string& outDir,
                                      const NameCodec& names) {
  MakeDirectories(outDir);
  uint64_t total = 0;
  for (const auto& p : plan.packages) total += p.size;
  for (const auto& c : plan.copies) total += c.size;
  Progress progress(total, !o.quiet && (o.verbose || total >= kProgressThreshold));
  uint64_t done = 0;
  std::vector<Member> members = {{"initconfig", JoinFs(outDir, "initconfig")}};
  for (const auto& p : plan.packages) {
    MakeDirectories(ParentOf(p.out));
    PackFiles(p.inputs, p.out, o, names, &progress, done);
    done += p.size;
    progress.Update(done, p.name);
    members.push_back({p.member, p.out});
  }
  for (const auto& c : plan.copies) {
    MakeDirectories(ParentOf(c.to));
    SetCurrentFile(c.from);
    CopyFileAtomic(c.from, c.to);
    done += c.size;
    progress.Update(done, BaseName(c.to));
    members.push_back({c.member, c.to});
  }
  progress.Done();

  const std::vector<uint8_t> packed =
      pack::PackConfig(std::span(reinterpret_cast<const uint8_t*>(plan.config.data()), plan.config.size()), 9);
  SetCurrentFile(JoinFs(outDir, "initconfig"));
  AtomicFile configOut(JoinFs(outDir, "initconfig"));
  configOut.Write(packed.data(), packed.size());
  configOut.Commit();
  if (o.verbose) {
    std::printf("%s, %s, %" PRIu64 " bytes of product files\n",
                Count(plan.packages.size(), "package", "packages").c_str(),
                Count(plan.copies.size(), "loose file", "loose files").c_str(), total);
  }
  return members;
}

// The output of the payload writer, through an AtomicFile.
class AtomicSink final : public pack::ByteSink {
 public:
  explicit AtomicSink(AtomicFile& file) : file_(file) {}
  void Write(const void* data, size_t n) override { file_.Write(data, n); }
  void Patch(uint64_t offset, const void* data, size_t n) override { file_.WriteAt(offset, data, n); }
  uint64_t Position() const override { return file_.Position(); }

 private:
  AtomicFile& file_;
};

std::FILE* OpenBinary(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

// A program that a payload is to follow: a Windows program, not signed (a
// signature inside it would hide the payload behind it, and would no longer
// hold once the payload follows). Checked before anything is written.
void CheckProgramForPayload(const std::string& program) {
  SetCurrentFile(program);
  pack::FileRandom stub(OpenBinary(program), program);
  (void)pack::StubHash(stub, stub.Size());
  if (pack::ImageEnd(stub) != stub.Size()) {
    throw DescriptionError(program + ": the program is signed already; give the unsigned one (--sign signs "
                                     "what setuppack writes)");
  }
}

// `program` followed by a payload: the members' bytes (`inFile`) or their
// hashes alone (files beside the program), then the table.
void WriteProgramWithPayload(const std::string& program, const std::vector<Member>& members, bool inFile,
                             const std::string& out) {
  SetCurrentFile(program);
  pack::FileRandom stub(OpenBinary(program), program);
  AtomicFile file(out);
  AtomicSink sink(file);
  pack::PayloadWriter writer(sink, stub);
  for (const Member& m : members) {
    SetCurrentFile(m.path);
    pack::FileSource content(m.path);
    if (inFile) {
      writer.AddMember(m.name, content);
    } else {
      writer.NoteBeside(m.name, content.Size(), pack::HashSource(content));
    }
  }
  writer.Finish();
  SetCurrentFile(out);
  file.Commit();
}

// The names of a description are GBK, whatever setup.ini was written in.
std::string FoldStored(const std::string& path) { return pack::FoldAsciiCase(path, pack::IsGbkLeadByte); }

// What an upgrade from the version that `previous` describes removes, by the
// setup program's own rule: what that version recorded (every file it lands,
// as it lists them all in UnInstall.ini) and this one no longer installs,
// with %app% for the install folder, as check shows paths.
std::vector<std::string> RemovedByUpgrade(const Plan& previous, const Plan& plan) {
  pack::UpgradeFiles files;
  files.installDir = "%app%\\";
  for (const Landing& l : previous.landings) files.recorded.push_back(l.target);
  for (const Landing& l : plan.landings) files.installs.push_back(l.target);
  for (const Plan* p : {&previous, &plan})
    files.kept.insert(files.kept.end(), p->setup.dataFiles.begin(), p->setup.dataFiles.end());
  files.kept.push_back(DatabasePackTarget(plan.setup));
  files.kept.push_back("%app%\\UnInstall.ini");  // the record file itself
  return pack::ObsoleteFiles(files, pack::IsGbkLeadByte, FoldStored);
}

// The previous version's description, read as check reads one. Its own
// findings are not this run's: it has shipped, and the rules may have grown
// since; only what keeps its files from being known stops the run.
Plan PreviousPlan(const Options& o, const NameCodec& names) {
  Options previous = o;
  previous.program.clear();
  try {
    return MakePlan(previous, o.previous, {}, names);
  } catch (const DescriptionError& e) {
    throw DescriptionError(std::string("--previous: ") + e.what());
  }
}

}  // namespace

int Folder(const Options& o) {
  NeedArgs(o, 2, "folder DESCRIPTION OUTDIR");
  const std::string& outDir = o.args[1];
  CheckSignOptions(o);
  const NameCodec& names = UseCodePage(kStoredCodePage);
  const Plan plan = MakePlan(o, o.args[0], outDir, names);
  Report(plan.found, o.strict);
  // The certificate is tried first: a signature that fails leaves no
  // half-made folder.
  if (!o.sign.empty()) {
    CheckSigning(o);
    CheckProgramForPayload(plan.program);
    SignedCopy trial(o, plan.program);
  }

  // Everything checked: now write, packages first (the long part).
  const std::vector<Member> members = WriteProductFiles(o, plan, outDir, names);
  const std::string setup = JoinFs(outDir, "Setup.exe");
  if (o.sign.empty()) {
    SetCurrentFile(plan.program);
    CopyFileAtomic(plan.program, setup);
    return 0;
  }
  // A signed folder's program carries the hashes of the files beside it,
  // under its signature, and checks them before it uses them.
  WriteProgramWithPayload(plan.program, members, false, setup);
  try {
    SignedCopy signedProgram(o, setup);
    SetCurrentFile(setup);
    CopyFileAtomic(signedProgram.path(), setup);
  } catch (...) {
    std::remove(setup.c_str());
    throw;
  }
  return 0;
}

int Exe(const Options& o) {
  NeedArgs(o, 2, "exe DESCRIPTION OUT.exe");
  const std::string& out = o.args[1];
  CheckSignOptions(o);
  const NameCodec& names = UseCodePage(kStoredCodePage);
  // The parts are made in a folder of this run's own beside the output and
  // put into the one file from there.
  const std::string staging = JoinFs(ParentOf(out), ".setuppack-exe-" + std::to_string(ThisProcessId()));
  const Plan plan = MakePlan(o, o.args[0], staging, names);
  Report(plan.found, o.strict);
  if (!o.sign.empty()) CheckSigning(o);
  CheckProgramForPayload(plan.program);
  std::unique_ptr<SignedCopy> uninstaller;
  if (!o.sign.empty()) {
    // The copy that the product keeps as its uninstaller is signed on its own.
    uninstaller = std::make_unique<SignedCopy>(o, plan.program);
  }
  struct Cleanup {
    std::string dir;
    ~Cleanup() { RemoveTree(dir); }
  } cleanup{staging};
  if (IsDirectory(staging)) RemoveTree(staging);
  std::vector<Member> members = WriteProductFiles(o, plan, staging, names);
  members.push_back({"Setup.exe", uninstaller ? uninstaller->path() : plan.program});
  if (o.sign.empty()) {
    WriteProgramWithPayload(plan.program, members, true, out);
    return 0;
  }
  const std::string whole = JoinFs(staging, "unsigned.exe");
  WriteProgramWithPayload(plan.program, members, true, whole);
  SignedCopy signedWhole(o, whole);
  SetCurrentFile(out);
  CopyFileAtomic(signedWhole.path(), out);
  return 0;
}

// `check DESCRIPTION`: every check of `folder`, nothing written, and on
// paper what the setup program would do with it.
int Check(const Options& o) {
  NeedArgs(o, 1, "check DESCRIPTION [--previous DIR]");
  const NameCodec& names = UseCodePage(kStoredCodePage);
  const Plan plan = MakePlan(o, o.args[0], {}, names);
  Report(plan.found, o.strict);
  std::optional<Plan> previous;
  if (!o.previous.empty()) previous = PreviousPlan(o, names);
  const pack::SetupPlan& setup = plan.setup;
  const pack::PlanSystem& system = setup.system;
  auto show = [&](const std::string& s) { return names.Display(s); };
  auto line = [](const std::string& s) { std::printf("%s\n", s.c_str()); };

  line("%app% is the install folder: the Program Files folder + \"" + show(system.path) +
       "\\\" on an install, the installed folder (LDIR) on an upgrade.");
  line("");
  line("files (each replaced by every install and upgrade, unless said otherwise):");
  const std::string marker = show(DatabasePackTarget(setup));
  for (const Landing& l : plan.landings) {
    line("  " + show(l.target) + "  <-  " + l.source + (l.loose ? "; kept on an upgrade once " + marker + " exists" : ""));
  }
  const std::optional<uint32_t> sizeKb = pack::SizeTextKb(system.size);
  line("payload: " + std::to_string(plan.payload) + " bytes once expanded (the packages and the loose files)" +
       (sizeKb ? "; [System] size = \"" + show(system.size) + "\" is " +
                     std::to_string(static_cast<uint64_t>(*sizeKb) * 1024) + " bytes"
               : std::string()));
  line("");
  if (previous) {
    const std::vector<std::string> removed = RemovedByUpgrade(*previous, plan);
    for (const std::string& f : removed) line("removed by the upgrade: " + show(f));
    if (!removed.empty()) {
      const std::string& ver = previous->setup.system.ver;
      line(Count(removed.size(), "file", "files") + " removed by the upgrade from " + o.previous +
           (ver.empty() ? std::string() : " (" + show(ver) + ")"));
      line("");
    }
  }
  line("links (the current user's Start menu and desktop):");
  const std::string group = show(system.program);
  for (const pack::PlanLink& link : setup.links) {
    line("  Start menu\\Programs\\" + group + "\\" + show(link.name) + ".lnk  ->  " + show(link.target));
  }
  line("  Desktop\\" + show(setup.desktop.name) + ".lnk  ->  " + show(setup.desktop.target));
  const std::vector<std::string>& servers = setup.servers;
  if (!servers.empty()) {
    line("");
    line("registered (RegSvr32, when its class is not registered yet):");
    for (const std::string& s : servers) line("  " + show(s));
  }
  line("");
  line("records (UnInstall.ini in the install folder):");
  for (const std::string& d : setup.dataFiles) {
    line("  [datafile] " + show(d) + "  (not on an upgrade once " + marker + " exists)");
  }
  line("  [files] each file above");
  for (const std::string& s : servers) line("  [RegComment] " + show(s) + "  (when it was registered)");
  line("  [Program] " + group);
  for (const pack::PlanLink& link : setup.links) line("  [Programs] " + show(link.name));
  line("  [Desktop] " + show(setup.desktop.name));
  line("");
  const ProductIdentity product = IdentityOf(system);
  line("keys (HKEY_LOCAL_MACHINE\\" + show(product.ProductKey()) + "):");
  line("  LDIR = %app%");
  line("  LVER = " + show(system.ver));
  line("");
  if (product.uninstall) {
    // Where only administrators write, whatever the install folder.
    const std::string copy = "%ProgramFiles%\\" + show(product.maker) + "\\" + show(product.key) + " Setup\\";
    line("uninstaller (uninstall=1: copied after the files; the removal deletes it):");
    line("  " + copy + "Setup.exe  <-  the setup program that installs");
    line("  " + copy + "initconfig  <-  the setup folder's initconfig");
    line("");
    line("Programs and Features (HKEY_LOCAL_MACHINE\\" + show(product.UninstallEntryKey()) + "):");
    const std::string publisher = system.publisher;
    for (const auto& [name, value] : std::vector<std::pair<const char*, std::string>>{
             {"DisplayName", show(system.caption)},
             {"DisplayVersion", show(system.ver)},
             {"Publisher", show(publisher.empty() ? product.maker : publisher)},
             {"InstallLocation", "%app%"},
             {"DisplayIcon", show(setup.desktop.target)},
             {"UninstallString", "\"" + copy + "Setup.exe\" /uninstall"},
             {"QuietUninstallString", "\"" + copy + "Setup.exe\" /uninstall /S"},
             {"EstimatedSize", sizeKb ? std::to_string(*sizeKb) + " (KB)" : "not written"},
             {"InstallDate", "the day of the install or of the last upgrade (YYYYMMDD)"},
             {"NoModify", "1"},
             {"NoRepair", "1"},
         }) {
      line(std::string("  ") + name + " = " + value);
    }
    line("");
  }
  line("setup program: " + plan.program);
  line("ok: " + Count(plan.landings.size(), "file", "files") + ", " +
       Count(plan.setup.links.size() + 1, "link", "links") + ", " +
       Count(plan.found.warnings.size(), "warning", "warnings"));
  return 0;
}

}  // namespace setuppack
