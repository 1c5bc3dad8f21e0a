// The Memory Data path of the reply dispatcher: recognising the message, taking its fields,
// unpacking its data into the data area and checking the CRC, for a stream of messages of one
// read. The data area is allocated at its exact size so that any write past it is caught.
//
// Input: byte 0 chooses the size of the data area (0 to 8160 bytes in steps of 32); the rest is a
// stream of messages, each ending with F7.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_util.h"
#include "protocol/codecs.h"
#include "protocol/messages.h"

namespace {

struct ReadState {
  std::unique_ptr<std::uint8_t[]> area;
  std::size_t areaSize = 0;
  std::int32_t readCount = 0;
  std::int32_t replyStatus = 0;
  int signals = 0;
};

void TakeMemoryData(const msg::Received& r, ReadState* s) {
  msg::MemoryData md;
  const bool hasKind = msg::ParseMemoryData(r, &md);
  if (!hasKind || !md.replyKind) {
    ++s->signals;  // only wakes the waiter
    return;
  }
  s->replyStatus = 1;
  if (md.subCommand && md.complete &&
      static_cast<std::size_t>(s->readCount) + md.count <= s->areaSize) {
    // The fields the parser handed out lie inside the message.
    FUZZ_CHECK(md.packed == r.bytes + 11);
    FUZZ_CHECK(16 + static_cast<std::size_t>(md.packedLength) <= r.length);
    FUZZ_CHECK(md.packedLength == PackedLength(static_cast<int>(md.count)));
    std::uint8_t* dst = s->area.get() + s->readCount;
    const int written = Unpack7(dst, md.packed, md.packedLength);
    FUZZ_CHECK(written == static_cast<int>(md.count));
    FUZZ_CHECK(md.crc == GetSeptets5(r.bytes + 11 + md.packedLength));
    if (Crc32(dst, md.count) == md.crc) {
      s->readCount += static_cast<std::int32_t>(md.count);
      s->replyStatus = 0;
    }
  }
  ++s->signals;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  ReadState s;
  s.areaSize = static_cast<std::size_t>(data[0]) * 32;
  s.area = std::make_unique<std::uint8_t[]>(s.areaSize);
  for (const fuzz::ExactBytes& m : fuzz::SplitMessages(data + 1, size - 1)) {
    const msg::Received r = msg::Recognise(m.data.get(), m.length);
    FUZZ_CHECK(r.bytes == m.data.get() && r.length == m.length);
    if (r.kind == msg::Kind::Manufacturer) {
      FUZZ_CHECK(m.length >= 5 && m.data[0] == msg::kStart && m.data[1] == msg::kManufacturerId);
      if (r.command == msg::kReadMemory) TakeMemoryData(r, &s);
    }
    FUZZ_CHECK(s.readCount >= 0 && static_cast<std::size_t>(s.readCount) <= s.areaSize);
  }
  return 0;
}
