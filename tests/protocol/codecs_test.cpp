/*
 * Pins the checksum, the five-septet numbers and the 7-bit packing to fixed wire bytes, then runs
 * packing and unpacking against each other. The fixed bytes matter because a mistake made alike in
 * both directions would pass a round trip. Hex and ToHex carry expected bytes between text and
 * memory. The tests share no state, and random input comes from constant seeds, so a failure
 * repeats.
 */
#include "protocol/codecs.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "hex.h"

namespace {

std::vector<std::uint8_t> Bytes(const char* s) {
  return {s, s + std::char_traits<char>::length(s)};
}

TEST(Crc32, CheckValues) {
  // A count of 0 gives back the start value.
  EXPECT_EQ(Crc32(nullptr, 0), 0xFFFFFFFFu);
  auto digits = Bytes("123456789");
  // There is no closing inversion: the usual CRC-32 of these digits, 0xCBF43926, appears as its
  // complement.
  EXPECT_EQ(Crc32(digits.data(), 9), 0x340BC6D9u);
  auto abc = Bytes("abc");
  EXPECT_EQ(Crc32(abc.data(), 3), 0xCADBBE3Du);
  auto abcff = Hex("61 62 63 FF");
  EXPECT_EQ(Crc32(abcff.data(), 4), 0x75A07822u);
}

TEST(Septets5, Examples) {
  struct Case {
    std::uint32_t value;
    const char* wire;
  } cases[] = {{4, "04 00 00 00 00"},          {0x1000, "00 20 00 00 00"},
               {0x4AFFC, "7C 5F 12 00 00"},    {0xFFFFFFFF, "7F 7F 7F 7F 0F"},
               {0xCADBBE3D, "3D 7C 6E 56 0C"}, {0x75A07822, "22 70 01 2D 07"}};
  // The low seven bits go first: 0x1000 is 32 * 128, so the second byte is 0x20.
  for (const auto& c : cases) {
    std::uint8_t out[5];
    PutSeptets5(c.value, out);
    EXPECT_EQ(ToHex(out, 5), c.wire) << std::hex << c.value;
    EXPECT_EQ(GetSeptets5(Hex(c.wire).data()), c.value);
  }
}

TEST(Septets5, ReadIgnoresHighBitsAndWriteNeverSetsThem) {
  EXPECT_EQ(GetSeptets5(Hex("7F 7F 7F 7F 7F").data()), 0xFFFFFFFFu);
  // Only the low four bits of the fifth byte fit into 32 bits, so F0 adds nothing and the first
  // byte alone gives 0x7F.
  EXPECT_EQ(GetSeptets5(Hex("FF 80 80 80 F0").data()), 0x7Fu);
  std::mt19937 rng(7);
  for (int i = 0; i < 1000; ++i) {
    std::uint8_t out[5];
    PutSeptets5(rng(), out);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k] & 0x80, 0);
    EXPECT_EQ(out[4] & 0xF0, 0);
  }
}

TEST(Pack7, PackedLengths) {
  // Each group of up to seven bytes costs one header: 4096 is 585 full groups and one byte, so
  // 4096 + 586 = 4682. A negative length counts as empty.
  const int n[] = {0, 1, 6, 7, 8, 14, 4096, -3};
  const int packed[] = {0, 2, 7, 8, 10, 16, 4682, 0};
  for (std::size_t i = 0; i < std::size(n); ++i) EXPECT_EQ(PackedLength(n[i]), packed[i]) << n[i];
}

// Bit 6 of the header belongs to the group's first byte: FF in fourth place sets bit 3, hence 08,
// and goes out as 7F.
TEST(Pack7, KnownWireBytes) {
  struct Case {
    const char* data;
    const char* packed;
  } cases[] = {{"61 62 63 FF", "08 61 62 63 7F"},
               {"80 01 02 03 04 05 06 87", "40 00 01 02 03 04 05 06 40 07"},
               {"01 02 03 04 05 06 07", "00 01 02 03 04 05 06 07"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    auto data = Hex(c.data);
    std::vector<std::uint8_t> out(PackedLength(static_cast<int>(data.size())));
    EXPECT_EQ(Pack7(out.data(), data.data(), static_cast<int>(data.size())),
              static_cast<int>(out.size()));
    EXPECT_EQ(ToHex(out), c.packed);
    std::vector<std::uint8_t> back(data.size());
    EXPECT_EQ(Unpack7(back.data(), out.data(), static_cast<int>(out.size())),
              static_cast<int>(data.size()));
    EXPECT_EQ(back, data);
  }
  EXPECT_EQ(Pack7(nullptr, nullptr, 0), 0);
}

TEST(Unpack7, EdgeCases) {
  std::uint8_t dst[8] = {};
  EXPECT_EQ(Unpack7(dst, Hex("7F").data(), 1), 0);  // a header alone carries nothing
  EXPECT_EQ(Unpack7(dst, nullptr, 0), 0);
  EXPECT_EQ(Unpack7(dst, nullptr, -5), 0);
  // A septet received with bit 7 set keeps it, and the header bit is ORed in.
  auto run = Hex("40 81 02");
  EXPECT_EQ(Unpack7(dst, run.data(), 3), 2);
  EXPECT_EQ(dst[0], 0x81);
  EXPECT_EQ(dst[1], 0x02);
}

// Exact-size heap buffers, so that AddressSanitizer sees any access past either end.
TEST(Pack7, RoundTripsEveryLengthWithinBounds) {
  std::mt19937 rng(42);
  std::vector<int> lengths;
  for (int n = 0; n <= 64; ++n) lengths.push_back(n);
  lengths.push_back(4096);
  for (int n : lengths) {
    std::vector<std::uint8_t> src(n);
    for (auto& b : src) b = static_cast<std::uint8_t>(rng());
    const int p = PackedLength(n);
    // At n = 0 this array has no bytes, so even one write would be caught.
    auto packed = std::make_unique<std::uint8_t[]>(p);
    ASSERT_EQ(Pack7(packed.get(), src.data(), n), p);
    for (int i = 0; i < p; ++i) ASSERT_EQ(packed[i] & 0x80, 0);
    ASSERT_EQ(UnpackedLength(p), n);
    auto back = std::make_unique<std::uint8_t[]>(n);
    ASSERT_EQ(Unpack7(back.get(), packed.get(), p), n);
    EXPECT_TRUE(std::equal(src.begin(), src.end(), back.get())) << n;
  }
}

}  // namespace
