// The floor of the product's extraction under Wine: the same files that a
// package holds, written with nothing else, each to a temporary file in a
// small folder of its own inside the target directory and moved over its
// target, as the product does. The package is expanded into memory before
// the clock starts; prints the seconds of the writing.
// --keep-old: the floor of an upgrade that can put the old files back: each
// existing target gets a second name (a hard link) in the folder before it
// is replaced, and those names are deleted at the end, as a commit would.
//   bench_wine_floor.exe PACKAGE TARGET_DIR [--keep-old]
// Before package.h, whose CreateFile the Win32 macro then renames alike.
#include <windows.h>

#include "pack/package.h"
#include "pack/source.h"
#include "clock.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;  // path, content

class InMemory final : public pack::ExtractTarget {
 public:
  explicit InMemory(Files& files) : files_(files) {}
  void RecordFile(const std::string&) override {}
  void ShowCurrentFile(const std::string&) override {}
  void SetProgressMax(int64_t) override {}
  void SetProgressPosition(int64_t) override {}
  void PassGate() override {}
  std::unique_ptr<pack::EntryWriter> CreateFile(const std::string& path) override {
    files_.emplace_back(path, std::string());
    return std::make_unique<Writer>(files_.back().second);
  }

 private:
  struct Writer final : pack::EntryWriter {
    explicit Writer(std::string& out) : out(out) {}
    void Write(const void* data, size_t n) override { out.append(static_cast<const char*>(data), n); }
    void Commit() override {}
    std::string& out;
  };
  Files& files_;
};

bool IsLead(unsigned char c) { return IsDBCSLeadByte(c) != 0; }

}  // namespace

int main(int argc, char** argv) {
  const bool keepOld = argc == 4 && std::string(argv[3]) == "--keep-old";
  if (argc != 3 && !keepOld) {
    std::fprintf(stderr, "usage: bench_wine_floor PACKAGE TARGET_DIR [--keep-old]\n");
    return 2;
  }
  Files files;
  pack::FileSource source(argv[1]);
  InMemory target(files);
  if (!pack::ExtractPackage(source, argv[2], target, IsLead)) return 1;

  const double start = Now();
  CreateDirectoryA(argv[2], nullptr);
  const std::string staging = std::string(argv[2]) + "\\~floor.tmp";
  const std::string temp = staging + "\\entry.tmp";
  if (!CreateDirectoryA(staging.c_str(), nullptr)) return 1;
  std::vector<std::string> kept;
  for (const auto& [path, content] : files) {
    if (keepOld) {
      const std::string old = staging + "\\old" + std::to_string(kept.size());
      if (CreateHardLinkA(old.c_str(), path.c_str(), nullptr)) kept.push_back(old);
      else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        std::fprintf(stderr, "cannot keep %s (error %lu)\n", path.c_str(), GetLastError());
        return 1;
      }
    }
    HANDLE h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    if (h == INVALID_HANDLE_VALUE || !WriteFile(h, content.data(), DWORD(content.size()), &written, nullptr) ||
        !CloseHandle(h) || !MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      std::fprintf(stderr, "cannot write %s (error %lu)\n", path.c_str(), GetLastError());
      return 1;
    }
  }
  for (const auto& old : kept) DeleteFileA(old.c_str());
  RemoveDirectoryA(staging.c_str());
  std::printf("%.3f\n", Now() - start);
  return 0;
}
