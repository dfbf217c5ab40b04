/*
 * Turns test text and entries into the bytes of package files and packed configurations, building
 * them in memory before SetupFolder writes them out. Names and configuration text pass through Gbk
 * first; entry contents stay as given.
 */
#include "setup_folder.h"

#include "pack/blockstream.h"
#include "pack/config.h"
#include "pack/package.h"
#include "pack/paths.h"

#include <algorithm>

namespace testutil {

std::string MakePackage(const Entries& entries) {
  pack::VectorSink sink;
  pack::PackageWriter writer(sink);
  pack::ZlibBlockCompressor compressor(6);
  for (const auto& [name, content] : entries) {
    pack::SpanSource source({reinterpret_cast<const uint8_t*>(content.data()), content.size()});
    writer.AddEntry(Gbk(name), source, compressor, pack::IsGbkLeadByte);
  }
  // Finish comes before the sink is read, since the returned bytes are a copy taken at that
  // moment.
  writer.Finish();
  return std::string(sink.bytes().begin(), sink.bytes().end());
}

std::string SetupFolder::Rel(const std::string& name) const {
  return path().substr(path().find_last_of('\\') + 1) + "\\" + name;
}

void SetupFolder::WriteConfig(const std::string& plain) const {
  const std::string gbk = Gbk(plain);
  const std::vector<uint8_t> packed = pack::PackConfig({reinterpret_cast<const uint8_t*>(gbk.data()), gbk.size()});
  Write("initconfig", std::string(packed.begin(), packed.end()));
}

std::string WinePath(const std::string& linuxPath) {
  // Needs an absolute path: "/a/b" becomes "Z:\a\b".
  std::string p = "Z:" + linuxPath;
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

}  // namespace testutil
