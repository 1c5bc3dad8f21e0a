/*
 * Checks both ends of the exchange: messages built for sending and messages taken apart on
 * arrival. A builder fills the caller's buffer and returns the length, and the result is compared
 * as hex text. On the receiving side Recognise sorts a message by its leading bytes, and
 * ParseMemoryData works on what it returns. The other parsers take raw bytes with a length and are
 * tried with damaged frames too.
 */
#include "protocol/messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <numeric>
#include <vector>

#include "hex.h"
#include "protocol/codecs.h"
#include "app/dispatcher.h"

namespace {

using Builder = std::function<std::size_t(std::uint8_t*)>;

// The last byte has bit 7 set, so packing has to move a bit into the header: 08 61 62 63 7F.
const std::uint8_t kAbcFF[4] = {0x61, 0x62, 0x63, 0xFF};

// In the write block, five bytes of address follow the command 02, then the count in two septets,
// the packed data, its CRC and F7.
TEST(Messages, BuildersMatchKnownWireBytes) {
  struct Case {
    const char* name;
    Builder build;
    const char* wire;
  } cases[] = {
      {"identity request", [](std::uint8_t* d) { return msg::BuildIdentityRequest(d); },
       "F0 7E 00 06 01 F7"},
      {"status", [](std::uint8_t* d) { return msg::BuildStatus(d, 0x6E, 0x01); },
       "F0 52 00 6E 00 01 F7"},
      {"status before identification",
       [](std::uint8_t* d) { return msg::BuildStatus(d, 0x00, 0x00); }, "F0 52 00 00 00 00 F7"},
      {"begin update", [](std::uint8_t* d) { return msg::BuildBeginUpdate(d, 0x6E); },
       "F0 52 00 6E 01 F7"},
      {"end update", [](std::uint8_t* d) { return msg::BuildEndUpdate(d, 0x6E); },
       "F0 52 00 6E 04 F7"},
      {"write block",
       [](std::uint8_t* d) { return msg::BuildWriteBlock(d, 0x6E, 0x4AFFC, kAbcFF, 4); },
       "F0 52 00 6E 02 7C 5F 12 00 00 04 00 08 61 62 63 7F 22 70 01 2D 07 F7"},
      {"read memory", [](std::uint8_t* d) { return msg::BuildReadMemory(d, 0x6E, 0x4AFFC, 4); },
       "F0 52 00 6E 60 30 7C 5F 12 00 00 04 00 00 00 00 F7"},
      {"memory data",
       [](std::uint8_t* d) { return msg::BuildMemoryData(d, 0x6E, kAbcFF, 4, Crc32(kAbcFF, 4)); },
       "F0 52 00 6E 60 04 30 00 00 04 00 08 61 62 63 7F 22 70 01 2D 07 F7"},
      {"erase flash", [](std::uint8_t* d) { return msg::BuildEraseFlash(d, 0x6E, 0x170000, 4096); },
       "F0 52 00 6E 0A 00 00 5C 00 00 00 20 00 00 00 F7"},
      {"identity reply",
       [](std::uint8_t* d) {
         const std::uint8_t sig[4] = {0x6E, 0x00, 0x08, 0x00};
         return msg::BuildIdentityReply(d, sig, IdentityReply::kRevision);
       },
       "F0 7E 00 06 02 52 6E 00 08 00 31 30 30 30 F7"},
  };
  for (const auto& c : cases) {
    // The builders are not told the buffer's size, so it has to hold the longest message of the
    // table, 23 bytes.
    std::uint8_t buf[64];
    const std::size_t n = c.build(buf);
    EXPECT_EQ(ToHex(buf, n), c.wire) << c.name;
  }
}

TEST(Messages, WriteBlockSizes) {
  std::vector<std::uint8_t> data(4096);
  std::iota(data.begin(), data.end(), 0);
  std::vector<std::uint8_t> out(msg::WriteBlockLength(4096));
  // 18 bytes of frame, address, count and CRC surround the data: 4096 bytes pack into 4682, which
  // makes 4700.
  ASSERT_EQ(out.size(), 4700u);
  EXPECT_EQ(msg::BuildWriteBlock(out.data(), 0x6E, 0x1000, data.data(), 4096), 4700u);
  // The count sits after five bytes of head and five of address; 4096 is 32 * 128, hence 00 20.
  EXPECT_EQ(ToHex(out.data() + 10, 2), "00 20");
  EXPECT_EQ(out.back(), 0xF7);
  // Inside a System Exclusive message bit 7 must stay clear, since a set bit marks a MIDI status
  // byte.
  for (std::size_t i = 1; i + 1 < out.size(); ++i) ASSERT_EQ(out[i] & 0x80, 0) << i;

  std::uint8_t one[20];
  EXPECT_EQ(msg::WriteBlockLength(1), 20u);
  // A lone FF packs into 40 7F, so 18 + 2 bytes fill the array exactly.
  EXPECT_EQ(msg::BuildWriteBlock(one, 0x6E, 0, kAbcFF + 3, 1), 20u);
}

// Until a signature is stored its four bytes, at offsets 6 to 9, read as zero; storing one leaves
// the rest of the reply as it was.
TEST(Messages, IdentityReplyCarriesTheStoredSignature) {
  IdentityReply reply;
  std::uint8_t out[15];
  reply.CopyTo(out);
  EXPECT_EQ(ToHex(out, 15), "F0 7E 00 06 02 52 00 00 00 00 31 30 30 30 F7");
  const std::uint8_t sig[4] = {0x6E, 0x00, 0x18, 0x00};
  reply.StoreSignature(sig);
  reply.CopyTo(out);
  EXPECT_EQ(ToHex(out, 15), "F0 7E 00 06 02 52 6E 00 18 00 31 30 30 30 F7");
}

// Each message is copied into a buffer of exactly its length, so that a read past its end is
// caught by AddressSanitizer.
msg::Received RecogniseExact(const std::vector<std::uint8_t>& bytes,
                             std::unique_ptr<std::uint8_t[]>& keep) {
  // The caller owns the copy, so it stays alive while the result is in use. An empty message gives
  // an array without a single readable byte.
  keep = std::make_unique<std::uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), keep.get());
  return msg::Recognise(keep.get(), bytes.size());
}

// The command is the byte at offset 4 in both message families, so a message of four bytes has
// none and is dropped. An identity reply also needs its signature, up to offset 9.
TEST(Messages, Recognise) {
  struct Case {
    const char* wire;
    msg::Kind kind;
    std::uint8_t command;
  } cases[] = {
      {"F0 7E 00 06 01 F7", msg::Kind::IdentityRequest, 0x01},
      {"F0 7E 7F 06 01 F7", msg::Kind::IdentityRequest, 0x01},  // device ID 7F is alike
      {"F0 7E 00 06 02 52 6E 00 08 00 01 02 03 04 F7", msg::Kind::IdentityReply, 0x02},
      {"F0 7E 00 06 02 52 6E 00 08", msg::Kind::Drop, 0},  // too short for the signature
      {"F0 7E 00 06 03 F7", msg::Kind::OtherGeneralInformation, 0x03},
      {"F0 7E 00 07 01 F7", msg::Kind::Drop, 0},                // another universal message
      {"F0 52 33 44 00 0B F7", msg::Kind::Manufacturer, 0x00},  // bytes 2 and 3 never examined
      {"F0 52 00 6E 61 F7", msg::Kind::Manufacturer, 0x61},
      {"F0 41 00 6E 00 00 F7", msg::Kind::Drop, 0},  // another maker
      {"52 00 6E 00 00 F7", msg::Kind::Drop, 0},     // a tail without F0
      {"F0 52 00 6E", msg::Kind::Drop, 0},           // no command byte
      {"F0", msg::Kind::Drop, 0},
      {"", msg::Kind::Drop, 0},
  };
  for (const auto& c : cases) {
    std::unique_ptr<std::uint8_t[]> keep;
    auto r = RecogniseExact(Hex(c.wire), keep);
    EXPECT_EQ(r.kind, c.kind) << c.wire;
    if (c.kind != msg::Kind::Drop) {
      EXPECT_EQ(r.command, c.command) << c.wire;
    }
  }
}

// The return value says only that a reply kind byte was present. The flags tell whether the kind
// and sub-command were the expected ones and whether data and CRC arrived whole, so a caller needs
// them too. The two bytes before the count and the closing F7 are not checked.
TEST(Messages, ParseMemoryData) {
  struct Case {
    const char* wire;
    bool parsed, replyKind, subCommand, complete;
    std::uint32_t count, crc;
  } cases[] = {
      {"F0 52 00 6E 60 04 30 00 00 04 00 08 61 62 63 7F 22 70 01 2D 07 F7", true, true, true, true,
       4, 0x75A07822},
      {"F0 52 00 6E 60 04 30 55 66 04 00 08 61 62 63 7F 22 70 01 2D 07", true, true, true, true, 4,
       0x75A07822},
      {"F0 52 00 6E 60 04 30 00 00 04 00 08 61 62 63 7F 22 70 01 2D", true, true, true, false, 4,
       0},
      {"F0 52 00 6E 60 04 30 00 00 00 00 7F 7F 7F 7F 0F F7", true, true, true, true, 0, 0xFFFFFFFF},
      {"F0 52 00 6E 60 04 31 00 00 00 00 7F 7F 7F 7F 0F F7", true, true, false, true, 0,
       0xFFFFFFFF},
      {"F0 52 00 6E 60 05 30 F7", true, false, true, false, 0, 0},
      {"F0 52 00 6E 60 04", true, true, false, false, 0, 0},
      {"F0 52 00 6E 60", false, false, false, false, 0, 0},
      // An unmasked count of 0x7F + 128 * 0x7F asks for far more bytes than the message holds.
      {"F0 52 00 6E 60 04 30 00 00 7F 7F 00 F7", true, true, true, false, 16383, 0},
  };
  for (const auto& c : cases) {
    std::unique_ptr<std::uint8_t[]> keep;
    auto r = RecogniseExact(Hex(c.wire), keep);
    msg::MemoryData md;
    EXPECT_EQ(msg::ParseMemoryData(r, &md), c.parsed) << c.wire;
    // The fields are compared after a refused message too: they must then be false and zero.
    EXPECT_EQ(md.replyKind, c.replyKind) << c.wire;
    EXPECT_EQ(md.subCommand, c.subCommand) << c.wire;
    EXPECT_EQ(md.complete, c.complete) << c.wire;
    EXPECT_EQ(md.count, c.count) << c.wire;
    EXPECT_EQ(md.crc, c.crc) << c.wire;
  }
}

TEST(Messages, DeviceSideParsersCheckTheFrame) {
  std::uint8_t buf[64];
  std::size_t n = msg::BuildWriteBlock(buf, 0x6E, 0x4AFFC, kAbcFF, 4);
  msg::WriteBlockRequest wb{};
  ASSERT_TRUE(msg::ParseWriteBlock(buf, n, &wb));
  EXPECT_EQ(wb.address, 0x4AFFCu);
  EXPECT_EQ(wb.count, 4u);
  EXPECT_EQ(wb.crc, 0x75A07822u);
  EXPECT_FALSE(msg::ParseWriteBlock(buf, n - 1, &wb));  // cut short
  buf[13] |= 0x80;                                      // a data byte that is no septet
  EXPECT_FALSE(msg::ParseWriteBlock(buf, n, &wb));

  std::uint32_t address = 0, count = 0;
  n = msg::BuildEraseFlash(buf, 0x6E, 0x170000, 4096);
  ASSERT_TRUE(msg::ParseEraseFlash(buf, n, &address, &count));
  EXPECT_EQ(address, 0x170000u);
  EXPECT_EQ(count, 4096u);
  // One byte too many is refused like one too few; the extra byte still lies inside buf.
  EXPECT_FALSE(msg::ParseEraseFlash(buf, n + 1, &address, &count));

  n = msg::BuildReadMemory(buf, 0x6E, 0x4AFFC, 4);
  ASSERT_TRUE(msg::ParseReadMemory(buf, n, &address, &count));
  EXPECT_EQ(address, 0x4AFFCu);
  // Offset 5 holds the sub-command 30 in a request; in the reply it comes after the kind byte, at
  // offset 6.
  buf[5] = 0x31;
  EXPECT_FALSE(msg::ParseReadMemory(buf, n, &address, &count));
}

}  // namespace
