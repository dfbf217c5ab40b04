// The product's extraction path natively, one thread, zlib: ExtractPackage
// writing each entry to a temporary file renamed over its target, as the
// program does. The peer of the same extraction under Wine.
//   bench_extract PACKAGE DIR   prints the seconds it took
#include "pack/package.h"
#include "pack/paths.h"
#include "pack/source.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

class PosixWriter final : public pack::EntryWriter {
 public:
  explicit PosixWriter(std::string path) : path_(std::move(path)), temp_(path_ + ".part") {
    file_ = std::fopen(temp_.c_str(), "wb");
    if (!file_) throw std::runtime_error("cannot create " + temp_);
  }
  ~PosixWriter() override {
    if (file_) {
      std::fclose(file_);
      std::remove(temp_.c_str());
    }
  }
  void Write(const void* data, size_t n) override {
    if (std::fwrite(data, 1, n, file_) != n) throw std::runtime_error("cannot write " + temp_);
  }
  void Commit() override {
    std::fclose(std::exchange(file_, nullptr));
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) throw std::runtime_error("cannot rename " + temp_);
  }

 private:
  std::string path_, temp_;
  std::FILE* file_ = nullptr;
};

class Target final : public pack::ExtractTarget {
 public:
  void RecordFile(const std::string&) override {}
  void ShowCurrentFile(const std::string&) override {}
  void SetProgressMax(int64_t) override {}
  void SetProgressPosition(int64_t) override {}
  void PassGate() override {}
  std::unique_ptr<pack::EntryWriter> CreateFile(const std::string& path) override {
    // The stored names are GBK; the corpus's are ASCII, so the bytes serve.
    std::string p = path;
    for (char& c : p)
      if (c == '\\') c = '/';
    return std::make_unique<PosixWriter>(p);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_extract PACKAGE DIR\n");
    return 2;
  }
  auto t0 = std::chrono::steady_clock::now();
  pack::FileSource source(argv[1]);
  Target target;
  if (!pack::ExtractPackage(source, argv[2], target, pack::IsGbkLeadByte)) return 1;
  std::printf("%.3f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return 0;
}
