// The package reader and ExtractPackage on arbitrary bytes: only
// FormatError may escape, every written file is committed whole (nothing is
// written after its commit, and a file goes uncommitted only while an error
// leaves the extraction), and no path leaves the target directory.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "pack/package.h"

namespace {

class NullWriter : public pack::EntryWriter {
 public:
  ~NullWriter() override {
    // Dropped uncommitted while no error leaves: a file silently lost.
    if (!committed_ && std::uncaught_exceptions() == 0) std::abort();
  }
  void Write(const void*, size_t n) override {
    if (committed_) std::abort();
    bytes_ += n;
  }
  void Commit() override {
    if (committed_) std::abort();
    committed_ = true;
  }

 private:
  size_t bytes_ = 0;
  bool committed_ = false;
};

class Target : public pack::ExtractTarget {
 public:
  void RecordFile(const std::string& path) override { Check(path); }
  void ShowCurrentFile(const std::string& path) override { Check(path); }
  void SetProgressMax(int64_t max) override {
    if (max <= 0) std::abort();
  }
  void SetProgressPosition(int64_t pos) override {
    if (pos < last_) std::abort();
    last_ = pos;
  }
  void PassGate() override {}
  std::unique_ptr<pack::EntryWriter> CreateFile(const std::string& path) override {
    Check(path);
    return std::make_unique<NullWriter>();
  }

 private:
  static void Check(const std::string& path) {
    const std::string dir = "C:\\T\\";
    if (path.compare(0, dir.size(), dir) != 0) std::abort();
    const std::string name = path.substr(dir.size());
    if (name.empty() || name == "." || name == ".." || pack::IsUnsafeFileName(name)) std::abort();
    if (pack::FileNamePart(name, pack::IsGbkLeadByte) != name) std::abort();
  }
  int64_t last_ = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Most inputs would fail the header; give the fuzzer one for free.
  std::string bytes(24, '\0');
  bytes[0] = 1;
  bytes[16] = 4;
  bytes.replace(17, 4, "QRHZ");
  bytes.append(reinterpret_cast<const char*>(data), size);
  for (const std::string* input : {&bytes}) {
    pack::SpanSource source({reinterpret_cast<const uint8_t*>(input->data()), input->size()});
    Target target;
    try {
      pack::ExtractPackage(source, "C:\\T", target, pack::IsGbkLeadByte);
    } catch (const pack::FormatError& e) {
      if (e.offset() > input->size()) std::abort();
    }
  }
  pack::SpanSource raw({data, size});
  Target target;
  try {
    pack::ExtractPackage(raw, "C:\\T", target, pack::IsGbkLeadByte);
  } catch (const pack::FormatError&) {
  }
  return 0;
}
