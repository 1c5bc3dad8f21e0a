// The table-driven CRC and the word-at-a-time packing against plain bytewise references, on
// random data of every short length, at every source alignment, and on long runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "protocol/codecs.h"

namespace {

// Bit by bit from the polynomial, without any table.
std::uint32_t ReferenceCrc32(const std::uint8_t* data, std::size_t count) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

// Group by group, byte by byte.
std::vector<std::uint8_t> ReferencePack7(const std::uint8_t* src, int len) {
  std::vector<std::uint8_t> out;
  for (int i = 0; 7 * i < len; ++i) {
    const int n = 7 * i + 7 > len ? len - 7 * i : 7;
    std::uint8_t header = 0;
    std::vector<std::uint8_t> body;
    for (int j = 0; j < n; ++j) {
      const std::uint8_t s = src[7 * i + j];
      if (s & 0x80) header |= static_cast<std::uint8_t>(1 << (6 - j));
      body.push_back(s & 0x7F);
    }
    out.push_back(header);
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

void ExpectSame(const std::vector<std::uint8_t>& buffer, int offset, int len) {
  const std::uint8_t* src = buffer.data() + offset;
  ASSERT_EQ(Crc32(src, static_cast<std::uint32_t>(len)), ReferenceCrc32(src, len)) << "len " << len;
  const auto want = ReferencePack7(src, len);
  constexpr std::uint8_t kGuard = 0xA5;  // bit 7 set: packing never writes such a byte
  std::vector<std::uint8_t> out(want.size() + 16, kGuard);
  ASSERT_EQ(Pack7(out.data(), src, len), static_cast<int>(want.size())) << "len " << len;
  ASSERT_TRUE(std::equal(want.begin(), want.end(), out.begin()))
      << "len " << len << " offset " << offset;
  for (std::size_t i = want.size(); i < out.size(); ++i)
    ASSERT_EQ(out[i], kGuard) << "wrote past the run";
  std::vector<std::uint8_t> back(len + 8);
  ASSERT_EQ(Unpack7(back.data(), out.data(), static_cast<int>(want.size())), len);
  ASSERT_TRUE(std::equal(src, src + len, back.begin()));
}

TEST(CodecsEquivalence, RandomDataAgainstBytewiseReferences) {
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::uint8_t> buffer(5000 + 16);
  for (int round = 0; round < 4; ++round) {
    for (auto& b : buffer) b = static_cast<std::uint8_t>(byte(rng));
    for (int len = 0; len <= 64; ++len)
      for (int offset = 0; offset < 8; ++offset) ExpectSame(buffer, offset, len);
    for (int len : {4095, 4096, 4097, 5000}) ExpectSame(buffer, round, len);
  }
  // Runs of all-zero and all-one bytes hit the header bits at their extremes.
  std::vector<std::uint8_t> ones(200, 0xFF), zeros(200, 0x00);
  for (int len = 0; len < 200; len += 13) {
    ExpectSame(ones, 0, len);
    ExpectSame(zeros, 0, len);
  }
}

}  // namespace
