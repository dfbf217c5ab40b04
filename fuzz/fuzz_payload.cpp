// The payload reader on arbitrary bytes: a payload or none, or a
// FormatError; a payload's members always lie between the program and the
// table, in order, and can be read and hashed.
#include <cstdint>
#include <cstdlib>

#include "pack/error.h"
#include "pack/payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pack::SpanRandom image({data, size});
  std::optional<pack::Payload> payload;
  try {
    payload = pack::ReadPayload(image);
  } catch (const pack::FormatError&) {
    return 0;
  }
  if (!payload) return 0;
  if (payload->stubSize > payload->tableOffset || payload->tableOffset > size) std::abort();
  uint64_t end = payload->stubSize;
  for (const pack::PayloadMember& m : payload->members) {
    if (m.place != pack::MemberPlace::InFile) continue;
    if (m.offset < end || m.size > payload->tableOffset - m.offset) std::abort();
    end = m.offset + m.size;
    (void)pack::MemberMatches(image, m);
  }
  return 0;
}
