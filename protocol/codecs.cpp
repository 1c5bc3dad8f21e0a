#include "protocol/codecs.h"

#include <array>

namespace {

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
    table[i] = c;
  }
  return table;
}

constexpr auto kCrcTable = MakeCrcTable();

}  // namespace

std::uint32_t Crc32(const std::uint8_t* data, std::uint32_t count) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint32_t i = 0; i < count; ++i) crc = (crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFF];
  return crc;
}

int PackedLength(int n) { return n <= 0 ? 0 : n + (n + 6) / 7; }

int UnpackedLength(int packedLen) { return packedLen <= 0 ? 0 : packedLen - (packedLen + 7) / 8; }

int Pack7(std::uint8_t* dst, const std::uint8_t* src, int len) {
  int written = 0;
  for (int i = 0; 7 * i < len; ++i) {
    const int n = (7 * i + 7 > len) ? len - 7 * i : 7;
    std::uint8_t* group = dst + 8 * i;
    std::uint8_t header = 0;
    for (int j = 0; j < n; ++j) {
      const std::uint8_t s = src[7 * i + j];
      if (s & 0x80) header |= static_cast<std::uint8_t>(1u << (6 - j));
      group[1 + j] = s & 0x7F;
    }
    group[0] = header;
    written += n + 1;
  }
  return written;
}

int Unpack7(std::uint8_t* dst, const std::uint8_t* src, int packedLen) {
  int written = 0;
  for (int a = 0; 8 * a < packedLen; ++a) {
    const int m = (8 * a + 8 > packedLen) ? packedLen - 8 * a - 1 : 7;
    const std::uint8_t h = src[8 * a];
    for (int j = 0; j < m; ++j) {
      std::uint8_t b = src[8 * a + 1 + j];
      if (h & (1u << (6 - j))) b |= 0x80;
      dst[7 * a + j] = b;
    }
    written += m;
  }
  return written;
}

void PutSeptets5(std::uint32_t value, std::uint8_t* dst) {
  dst[0] = value & 0x7F;
  dst[1] = (value >> 7) & 0x7F;
  dst[2] = (value >> 14) & 0x7F;
  dst[3] = (value >> 21) & 0x7F;
  dst[4] = (value >> 28) & 0x0F;
}

std::uint32_t GetSeptets5(const std::uint8_t* src) {
  return (std::uint32_t{src[0]} & 0x7F) | ((std::uint32_t{src[1]} & 0x7F) << 7) |
         ((std::uint32_t{src[2]} & 0x7F) << 14) | ((std::uint32_t{src[3]} & 0x7F) << 21) |
         ((std::uint32_t{src[4]} & 0x0F) << 28);
}
