// Parallel extraction and packing. One thread reads the package (or the
// input files) in order, worker threads expand or compress batches of
// blocks, and one thread writes the batches back in their original order.
// A fixed set of batch buffers bounds memory whatever the package size.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "names.h"
#include "pack/source.h"

namespace setuppack {

int DefaultThreads();
// The workers for a --threads value: 0 gives all cores, more than that is
// clamped to them.
int WorkerCount(int requested);

struct EntryReport {
  std::string stored;   // the stored name, for display
  std::string path;     // where it was written (empty when not written)
  uint64_t offset = 0;  // offset of the entry in the package
  int64_t packed = -1;  // content length C; -1 when the package ends before it
  uint64_t expanded = 0;
  // Why Windows could not create the entry's file as meant, or null.
  const char* windowsProblem = nullptr;
};

struct ExtractOptions {
  std::string dir;  // empty: decode and check only
  int threads = 0;  // 0: all cores
  const NameCodec* names = nullptr;
  std::function<void(const EntryReport&)> onEntry;
};

struct ExtractSummary {
  uint64_t entries = 0;
  uint64_t packed = 0;
  uint64_t expanded = 0;
  bool endMarker = false;  // the list ended with -1, not with the file
  uint64_t size = 0;       // bytes of the package read
  int threads = 0;
};

// Throws pack::FormatError (NotPackage for a foreign header) with the entry
// and package offset of the first fault; entries before it are complete.
ExtractSummary ExtractOrVerify(pack::ByteSource& package, const ExtractOptions& options);

struct PackInput {
  std::string path;    // file to read
  std::string stored;  // name to store, in the package's code page
  uint64_t size = 0;   // for progress only
};

struct PackOptions {
  int level = 6;
  int threads = 0;
  pack::LeadByteTest leadTest = pack::IsGbkLeadByte;
  std::function<void(const PackInput&, uint64_t bytesDone)> onProgress;
};

struct PackSummary {
  uint64_t entries = 0;
  uint64_t input = 0;
  uint64_t output = 0;
  int threads = 0;
};

// Writes the package to `out` (replacing it only when complete).
PackSummary WritePackage(const std::vector<PackInput>& inputs, const std::string& out, const PackOptions& options);

}  // namespace setuppack
