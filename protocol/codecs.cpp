#include "protocol/codecs.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

// Slicing-by-8 tables: kCrcTables[0] is the classic byte table of the reflected polynomial
// 0xEDB88320; kCrcTables[k][b] is the CRC of byte b followed by k zero bytes, so that eight bytes
// can be folded in with eight look-ups instead of eight dependent steps.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr CrcTables MakeCrcTables() {
  CrcTables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
    t[0][i] = c;
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (std::uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr CrcTables kCrcTables = MakeCrcTables();

inline std::uint32_t Load32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

}  // namespace

std::uint32_t Crc32(const std::uint8_t* data, std::uint32_t count) {
  std::uint32_t crc = 0xFFFFFFFFu;
  const auto& t = kCrcTables;
  for (; count >= 8; count -= 8, data += 8) {
    const std::uint32_t lo = crc ^ Load32(data), hi = Load32(data + 4);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; count > 0; --count) crc = (crc >> 8) ^ t[0][(crc ^ *data++) & 0xFF];
  return crc;
}

int PackedLength(int n) { return n <= 0 ? 0 : n + (n + 6) / 7; }

int UnpackedLength(int packedLen) { return packedLen <= 0 ? 0 : packedLen - (packedLen + 7) / 8; }

namespace {

// Bit 7 of each of the seven low bytes of v, gathered into one header byte: byte j's bit lands on
// bit 6 - j. Each byte's bit meets exactly one term of the multiplier at bit 62 - j, and every
// other product term falls outside bits 56-62 on a bit of its own, so nothing carries in.
inline std::uint8_t HeaderOf(std::uint64_t v) {
  constexpr std::uint64_t kGather = (1ull << 62) | (1ull << 53) | (1ull << 44) | (1ull << 35) |
                                    (1ull << 26) | (1ull << 17) | (1ull << 8);
  return static_cast<std::uint8_t>(((((v >> 7) & 0x0001010101010101ull) * kGather) >> 56) & 0x7F);
}

}  // namespace

int Pack7(std::uint8_t* dst, const std::uint8_t* src, int len) {
  if (len <= 0) return 0;
  int i = 0;  // source bytes consumed
  std::uint8_t* out = dst;
  if constexpr (std::endian::native == std::endian::little) {
    // Whole groups while eight source bytes can be read: one load, one header, one store.
    for (; i + 8 <= len; i += 7, out += 8) {
      std::uint64_t v;
      std::memcpy(&v, src + i, 8);
      const std::uint64_t group = HeaderOf(v) | ((v & 0x007F7F7F7F7F7F7Full) << 8);
      std::memcpy(out, &group, 8);
    }
  }
  for (; i < len; i += 7) {
    const int n = len - i < 7 ? len - i : 7;
    std::uint8_t header = 0;
    for (int j = 0; j < n; ++j) {
      const std::uint8_t s = src[i + j];
      if (s & 0x80) header |= static_cast<std::uint8_t>(1u << (6 - j));
      out[1 + j] = s & 0x7F;
    }
    out[0] = header;
    out += n + 1;
  }
  return static_cast<int>(out - dst);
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
