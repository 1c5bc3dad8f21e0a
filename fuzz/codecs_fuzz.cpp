// Round trips of the wire encodings: 7-in-8 packing both ways, five-septet numbers both ways, and
// the fast CRC against the plain bitwise definition.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "protocol/codecs.h"

namespace {

std::uint32_t BitwiseCrc32(const std::uint8_t* data, std::size_t count) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

// Any data: packing gives septets only, of the announced length, and unpacking gives the data back.
void DataRoundTrip(const std::uint8_t* data, std::size_t size) {
  const int n = static_cast<int>(size);
  const int packedLen = PackedLength(n);
  FUZZ_CHECK(UnpackedLength(packedLen) == n);
  std::vector<std::uint8_t> packed(static_cast<std::size_t>(packedLen));
  FUZZ_CHECK(Pack7(packed.data(), data, n) == packedLen);
  for (std::uint8_t b : packed) FUZZ_CHECK(b < 0x80);
  std::vector<std::uint8_t> back(size);
  FUZZ_CHECK(Unpack7(back.data(), packed.data(), packedLen) == n);
  FUZZ_CHECK(size == 0 || std::memcmp(back.data(), data, size) == 0);
}

// A packed run as a sender could write it (septets, no header bits for missing bytes, no group
// of a header alone): unpacking and packing again gives the same bytes.
void PackedRoundTrip(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> packed(data, data + size);
  if (packed.size() % 8 == 1) packed.pop_back();
  for (std::uint8_t& b : packed) b &= 0x7F;
  const std::size_t tail = packed.size() % 8;
  if (tail != 0) {
    const int present = static_cast<int>(tail) - 1;  // data bytes in the last group
    packed[packed.size() - tail] &= static_cast<std::uint8_t>(0x7F << (7 - present)) & 0x7F;
  }
  const int packedLen = static_cast<int>(packed.size());
  const int n = UnpackedLength(packedLen);
  FUZZ_CHECK(PackedLength(n) == packedLen);
  std::vector<std::uint8_t> unpacked(static_cast<std::size_t>(n));
  FUZZ_CHECK(Unpack7(unpacked.data(), packed.data(), packedLen) == n);
  std::vector<std::uint8_t> again(packed.size());
  FUZZ_CHECK(Pack7(again.data(), unpacked.data(), n) == packedLen);
  FUZZ_CHECK(again == packed);
}

void SeptetRoundTrips(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i + 5 <= size; i += 5) {
    // Value to septets and back.
    std::uint32_t value;
    std::memcpy(&value, data + i, 4);
    std::uint8_t s[5];
    PutSeptets5(value, s);
    for (std::uint8_t b : s) FUZZ_CHECK(b < 0x80);
    FUZZ_CHECK(s[4] < 0x10);
    FUZZ_CHECK(GetSeptets5(s) == value);
    // Received septets (any bytes) to a value and back: only the bits that carry the number count.
    const std::uint32_t read = GetSeptets5(data + i);
    PutSeptets5(read, s);
    for (int k = 0; k < 4; ++k) FUZZ_CHECK(s[k] == (data[i + k] & 0x7F));
    FUZZ_CHECK(s[4] == (data[i + 4] & 0x0F));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DataRoundTrip(data, size);
  PackedRoundTrip(data, size);
  SeptetRoundTrips(data, size);
  // Every start offset, so that the eight-byte steps meet every alignment and tail.
  for (std::size_t skip = 0; skip < 8 && skip <= size; ++skip)
    FUZZ_CHECK(Crc32(data + skip, static_cast<std::uint32_t>(size - skip)) ==
               BitwiseCrc32(data + skip, size - skip));
  return 0;
}
