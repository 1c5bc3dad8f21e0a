/*
 * Drives a simulated flash device through its message protocol and checks the answers, the flash
 * and the device's record of the traffic. A test makes a DirectSim from a profile string, sends
 * requests as hex text or bytes, and gets back the answers to each one as hex strings. Erases and
 * writes need an accepted Begin Update first, and old flash bytes are not FF, so a test erases a
 * range before it expects a write to read back unchanged. Decode and Appended turn Memory Data
 * answers back into bytes. The chaos, lose and stray tests draw the same seeded faults themselves
 * and predict each answer from them.
 */
#include "sim/device.h"

#include <gtest/gtest.h>
#include <timescale.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <utility>

#include "protocol/codecs.h"
#include "scoped_state.h"
#include "scratch_dir.h"
#include "sim/faults.h"
#include "sim_fixture.h"

namespace {

using Answers = std::vector<std::string>;

// The four status answers that the tests compare with whole: 00 accepted, 01 refused (malformed,
// or refused by the profile), 02 range outside the flash, 0B erase or write outside update mode.
const std::string kOk = StatusHex(0x00);
const std::string kRefused = StatusHex(0x01);
const std::string kOutOfRange = StatusHex(0x02);
const std::string kNotUpdating = StatusHex(0x0B);

// Addresses travel as five septets, lowest first: 7C 5F 12 00 00 is 0x7C + (0x5F << 7) + (0x12 <<
// 14) = 0x4AFFC. The write's size is two septets, 04 00 for 4 bytes. In the packed data, 08
// carries the top bits of the bytes after it; its bit 3 turns the fourth byte 7F into FF, so the
// data is 61 62 63 FF. Five septets of CRC come before F7.
const char* kKnownWrite = "F0 52 00 6E 02 7C 5F 12 00 00 04 00 08 61 62 63 7F 22 70 01 2D 07 F7";
const char* kKnownRead = "F0 52 00 6E 60 30 7C 5F 12 00 00 04 00 00 00 00 F7";
const char* kKnownMemoryData = "F0 52 00 6E 60 04 30 00 00 04 00 08 61 62 63 7F 22 70 01 2D 07 F7";
// Erases 0x1000 bytes at 0x170000: the address septets 00 00 5C 00 00 give 0x5C << 14, and the
// count septets 00 20 00 00 00 give 0x20 << 7.
const char* kKnownErase = "F0 52 00 6E 0A 00 00 5C 00 00 00 20 00 00 00 F7";

// A whole session with the default profile, in order: each request with the answers it gets.
TEST(SimDevice, AnswersKnownWireBytesInASession) {
  // The steps share one device, so their order matters. The known block at 0x4AFFC lies in the
  // last four bytes of the range erased at 0x4A000; without that erase the write would be ANDed
  // with the old version text and would not read back as sent. The malformed frames come after
  // Begin Update, so their refusal is due to the frame and not to the mode.
  struct Step {
    const char* what;
    std::string request;
    Answers answers;
  } steps[] = {
      {"identity request", "F0 7E 00 06 01 F7", {"F0 7E 00 06 02 52 6E 00 08 00 53 49 4D 31 F7"}},
      {"identity request, device ID 7F",
       "F0 7E 7F 06 01 F7",
       {"F0 7E 00 06 02 52 6E 00 08 00 53 49 4D 31 F7"}},
      {"erase before begin", kKnownErase, {kNotUpdating}},
      {"write before begin", kKnownWrite, {kNotUpdating}},
      {"read before begin is answered",
       kKnownRead,
       {"F0 52 00 6E 60 04 30 00 00 04 00 00 30 2E 39 30 "
        "3E 1D 78 20 03 F7"}},
      {"begin update", "F0 52 00 6E 01 F7", {kOk}},
      {"erase the version block", kKnownErase, {kOk}},
      {"erase 4096 at 0x4A000", "F0 52 00 6E 0A 00 40 12 00 00 00 20 00 00 00 F7", {kOk}},
      {"write the known block", kKnownWrite, {kOk}},
      {"read it back", kKnownRead, {kKnownMemoryData}},
      {"write with a bad CRC",
       "F0 52 00 6E 02 7C 5F 12 00 00 04 00 08 61 62 63 7F 22 70 01 2D 06 F7",
       {kRefused}},
      {"write without its F7",
       "F0 52 00 6E 02 7C 5F 12 00 00 04 00 08 61 62 63 7F 22 70 01 2D 07",
       {kRefused}},
      {"write with a size of 0",
       "F0 52 00 6E 02 7C 5F 12 00 00 00 00 7F 7F 7F 7F 0F F7",
       {kRefused}},
      {"write with bit 7 set inside",
       "F0 52 00 6E 02 7C 5F 12 00 00 04 00 08 E1 62 63 7F 22 70 01 2D 07 F7",
       {kRefused}},
      {"the updater's status answer", "F0 52 00 6E 00 00 F7", {}},
      {"the updater's identity reply", "F0 7E 00 06 02 52 00 00 00 00 31 30 30 30 F7", {}},
      {"another general information message", "F0 7E 00 06 05 F7", {}},
      {"another maker's message", "F0 41 10 00 11 F7", {}},
      {"a note", "90 40 7F", {}},
      {"an unknown command", "F0 52 00 6E 33 F7", {kRefused}},
      {"begin update of the wrong length", "F0 52 00 6E 01 00 F7", {kRefused}},
      {"read past the flash", "F0 52 00 6E 60 30 7E 7F 72 00 00 04 00 00 00 00 F7", {kOutOfRange}},
      {"read with another sub-command",
       "F0 52 00 6E 60 31 7C 5F 12 00 00 04 00 00 00 00 F7",
       {kRefused}},
      {"erase past the flash", "F0 52 00 6E 0A 7E 7F 72 00 00 04 00 00 00 00 F7", {kOutOfRange}},
      {"end update", "F0 52 00 6E 04 F7", {kOk}},
      {"erase after end", kKnownErase, {kNotUpdating}},
  };
  // The out-of-range steps use the address 7E 7F 72 00 00, which is 0x1CBFFE, two bytes below the
  // end of the flash. Their count of 4 therefore runs two bytes past it, so a check of the start
  // address alone would let them through.
  DirectSim sim;
  for (const Step& s : steps) EXPECT_EQ(sim.Send(s.request), s.answers) << s.what;
  EXPECT_FALSE(sim.device().Updating());
}

TEST(SimDevice, FlashHoldsTheProfileVersionsAndOldContentThatIsNotErased) {
  DirectSim sim("system=1.31,preset=blank");
  // The bytes are ASCII: 31 2E 33 31 is "1.31" from the system key. The blank preset leaves FF in
  // its version field, and the two versions the profile does not name keep their defaults, "0.90"
  // and "1.00".
  const struct {
    std::uint32_t address;
    const char* bytes;
  } versions[] = {{0x170FE0, "31 2E 33 31"},
                  {0x65FFC, "FF FF FF FF"},
                  {0x4AFFC, "30 2E 39 30"},
                  {0x1CBFE0, "31 2E 30 30"}};
  for (const auto& v : versions)
    EXPECT_EQ(ToHex(sim.device().ReadFlash(v.address, 4)), v.bytes) << std::hex << v.address;
  const auto flash = sim.device().Flash();
  ASSERT_EQ(flash.size(), kFlashSize);
  // Old content below the boot version holds no FF at all. Other tests rely on this when they
  // expect an exact number of unerased bytes from a write there, or when they take a byte other
  // than FF as proof that no erase took place.
  EXPECT_EQ(std::count(flash.begin(), flash.begin() + 0x4AFFC, 0xFF), 0);
  std::set<std::uint8_t> values(flash.begin(), flash.begin() + 0x10000);
  EXPECT_GT(values.size(), 200u);  // not one repeated byte: old firmware of many values
}

TEST(SimDevice, WithoutARecordItStillAnswersAndKeepsNothing) {
  DirectSim sim;
  // Switching the record off affects only what is kept: the request is still answered and still
  // changes the mode. After it is switched on again the record starts with the next request, so it
  // holds End Update and its answer but nothing of the earlier Begin Update.
  sim.device().KeepRecord(false);
  EXPECT_EQ(sim.Send(sim.Begin()), Answers{kOk});
  EXPECT_TRUE(sim.device().Updating());
  EXPECT_TRUE(sim.device().Record().empty());
  sim.device().KeepRecord(true);
  EXPECT_EQ(sim.Send(sim.End()), Answers{kOk});
  const auto record = sim.device().Record();
  ASSERT_EQ(record.size(), 2u);
  EXPECT_FALSE(record[0].sent);
  EXPECT_EQ(record[0].bytes, sim.End());
  EXPECT_TRUE(record[1].sent);
}

TEST(SimDevice, EraseThenWriteLeavesExactlyTheData) {
  DirectSim sim;
  std::vector<std::uint8_t> data(4096);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const auto before = sim.device().Flash();
  EXPECT_EQ(sim.Send(sim.Begin()), Answers{kOk});
  // The erase covers 0x4B000 to 0x4CFFF but the write fills only the first half. The second half
  // must stay FF, and the bytes from 0x4D000 on must be the old ones, which catches an erase that
  // is rounded up or a write that runs over.
  EXPECT_EQ(sim.Send(DirectSim::Erase(0x4B000, 0x2000)), Answers{kOk});
  EXPECT_EQ(sim.Send(DirectSim::Write(0x4B000, data)), Answers{kOk});
  EXPECT_EQ(sim.device().ReadFlash(0x4B000, 4096), data);
  EXPECT_EQ(sim.device().ReadFlash(0x4C000, 4096), std::vector<std::uint8_t>(4096, 0xFF));
  // Outside the erased range nothing moved.
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + 0x4B000, sim.device().Flash().begin()));
  EXPECT_EQ(sim.device().ReadFlash(0x4D000, 16),
            std::vector<std::uint8_t>(before.begin() + 0x4D000, before.begin() + 0x4D010));
  EXPECT_EQ(sim.device().UnerasedBytesWritten(), 0u);
}

TEST(SimDevice, AWriteOverBytesNotErasedIsCountedAndOnlyClearsBits) {
  DirectSim sim;
  // Sixteen bytes from 0x4AFF0, so the four bytes at 0x4AFFC are old[12] to old[15] in the
  // comparison below.
  const auto old = sim.device().ReadFlash(0x4AFF0, 16);
  ASSERT_EQ(sim.Send(sim.Begin()), Answers{kOk});
  // Four bytes at 0x4AFFC hold the boot version; four more past them are old content too.
  EXPECT_EQ(sim.Send(kKnownWrite), Answers{kOk});
  EXPECT_EQ(sim.device().UnerasedBytesWritten(), 4u);
  const std::uint8_t data[4] = {0x61, 0x62, 0x63, 0xFF};
  const auto now = sim.device().ReadFlash(0x4AFFC, 4);
  // Programming flash can only clear bits, so the result is the AND of old and new. With the old
  // version text 30 2E 39 30 and the data 61 62 63 FF the flash ends up as 20 22 21 30; writing FF
  // leaves a byte as it was.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(now[i], old[12 + i] & data[i]) << i;
  // Half erased: only the bytes that were not FF count.
  ASSERT_EQ(sim.Send(DirectSim::Erase(0x50000, 2)), Answers{kOk});
  // The four bytes lie at 0x4FFFE to 0x50001, and only the last two were erased. The count goes
  // from 4 to 6, and the erased pair reads back exactly as 03 04.
  EXPECT_EQ(sim.Send(DirectSim::Write(0x4FFFE, {1, 2, 3, 4})), Answers{kOk});
  EXPECT_EQ(sim.device().UnerasedBytesWritten(), 6u);
  EXPECT_EQ(ToHex(sim.device().ReadFlash(0x50000, 2)), "03 04");
}

// One Memory Data answer taken apart.
struct Chunk {
  // After a failed decode the data stays empty and crcRight stays false, so a caller that checks
  // the CRC reports a failure too.
  std::vector<std::uint8_t> data;
  bool crcRight = false;
};

// Accepts a message only when it parses as Memory Data, all three of its flags are set and its
// length is exactly what its count calls for. GoogleTest's ASSERT macros need a function that
// returns void, so a bad message is reported with ADD_FAILURE and an empty Chunk is returned.
Chunk Decode(const std::string& hex) {
  const auto bytes = Hex(hex);
  msg::MemoryData m;
  Chunk c;
  if (!msg::ParseMemoryData(msg::Recognise(bytes.data(), bytes.size()), &m) ||
      !(m.replyKind && m.subCommand && m.complete) ||
      bytes.size() != msg::MemoryDataLength(m.count)) {
    ADD_FAILURE() << "not one whole Memory Data: " << hex.substr(0, 60);
    return c;
  }
  c.data.resize(m.count);
  EXPECT_EQ(Unpack7(c.data.data(), m.packed, m.packedLength), static_cast<int>(m.count));
  // The CRC is taken over the unpacked data and not over the septets on the wire. Crc32 of no
  // bytes is FFFFFFFF, which travels as 7F 7F 7F 7F 0F, so a message with no data can pass this
  // check too.
  c.crcRight = m.crc == Crc32(c.data.data(), m.count);
  return c;
}

// The data counts of the answers, and all their data appended; every CRC is checked.
std::pair<std::vector<std::uint32_t>, std::vector<std::uint8_t>> Appended(const Answers& answers) {
  std::vector<std::uint32_t> counts;
  std::vector<std::uint8_t> data;
  for (const std::string& a : answers) {
    // An answer that is no Memory Data, such as a status, fails inside Decode and adds a count of
    // 0. A test that expects a status must therefore compare the answers directly and not come
    // through here.
    const Chunk c = Decode(a);
    EXPECT_TRUE(c.crcRight) << "message " << counts.size() + 1;
    counts.push_back(static_cast<std::uint32_t>(c.data.size()));
    data.insert(data.end(), c.data.begin(), c.data.end());
  }
  return {counts, data};
}

TEST(SimDevice, ReadsAnyCountInsideTheFlashInMessagesOfAtMost4096Bytes) {
  using Counts = std::vector<std::uint32_t>;
  // The cases sit on both sides of the 4096-byte limit and at the end of the flash. A read of
  // nothing still gets one message with count 0, even at the address just past the last byte.
  // 10000 bytes split into 4096 + 4096 + 1808, and the whole flash of 0x1CC000 bytes gives 460
  // full messages.
  const struct {
    std::uint32_t address, count;
    Counts messages;
  } cases[] = {
      {kFlashSize, 0, {0}},
      {0x4AFFC, 0, {0}},
      {kFlashSize - 1, 1, {1}},
      {kFlashSize - 4, 4, {4}},
      {kFlashSize - 7, 7, {7}},
      {kFlashSize - 8, 8, {8}},
      {0x4B000, 4096, {4096}},
      {kFlashSize - 4096, 4096, {4096}},
      {0x4AFFC, 4097, {4096, 1}},
      {kFlashSize - 4097, 4097, {4096, 1}},
      {0x170003, 10000, {4096, 4096, 1808}},
      {kFlashSize - 16383, 16383, {4096, 4096, 4096, 4095}},
      {0, 16384, {4096, 4096, 4096, 4096}},
      {0, kFlashSize, Counts(kFlashSize / 4096, 4096)},
  };
  DirectSim sim("seed=5");
  for (const auto& c : cases) {
    const auto [counts, data] = Appended(sim.Send(DirectSim::Read(c.address, c.count)));
    EXPECT_EQ(counts, c.messages) << std::hex << c.address << " " << std::dec << c.count;
    EXPECT_EQ(data, sim.device().ReadFlash(c.address, c.count))
        << std::hex << c.address << " " << std::dec << c.count;
  }
  // Two of these would pass a check that adds address and count in 32 bits: 0xFFFFFFFF + 4 wraps
  // to 3, and 0x4B000 + 0xFFFFFFFF wraps to 0x4AFFF. An empty read one byte beyond the end is
  // refused as well, although an empty read at the end is served.
  const struct {
    std::uint32_t address, count;
  } outside[] = {{kFlashSize - 3, 4}, {0xFFFFFFFF, 4},     {0, kFlashSize + 1},
                 {1, kFlashSize},     {kFlashSize + 1, 0}, {0x4B000, 0xFFFFFFFF}};
  for (const auto& o : outside)
    EXPECT_EQ(sim.Send(DirectSim::Read(o.address, o.count)), Answers{kOutOfRange})
        << std::hex << o.address << " " << o.count;
}

// A read of 10000 bytes byte for byte on the wire: three Memory Data messages, each with its own
// count and CRC.
TEST(SimDevice, ALongReadIsSeveralWholeMessagesOnTheWire) {
  DirectSim sim;
  const Answers a = sim.Send(DirectSim::Read(0x4B000, 10000));
  ASSERT_EQ(a.size(), 3u);
  const std::uint32_t counts[] = {4096, 4096, 1808};
  std::uint32_t offset = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto bytes = Hex(a[i]);
    const auto expected = sim.device().ReadFlash(0x4B000 + offset, counts[i]);
    // Each expected message is built afresh from the flash bytes at its own offset, with the model
    // byte 6E of the default signature. Comparing whole messages also covers the header and the
    // packing, which Decode does not compare byte for byte.
    std::vector<std::uint8_t> built(msg::MemoryDataLength(counts[i]));
    msg::BuildMemoryData(built.data(), 0x6E, expected.data(), counts[i],
                         Crc32(expected.data(), counts[i]));
    EXPECT_EQ(bytes, built) << "message " << i + 1;
    offset += counts[i];
  }
}

// Erases and writes at any alignment, over page edges, whole pages and parts of pages, leave the
// flash as a plain byte model of flash says, whichever way the device keeps its pages.
TEST(SimDevice, ErasesAndWritesAnywhereMatchAByteModel) {
  DirectSim sim("seed=11");
  std::vector<std::uint8_t> model = sim.device().Flash();
  std::uint64_t unerased = 0;
  ASSERT_EQ(sim.Send(sim.Begin()), Answers{kOk});
  // The fixed seed repeats the same sixty operations on every run, so a failure after a given
  // operation can be reproduced.
  std::mt19937 rng(5);
  for (int op = 0; op < 60; ++op) {
    // Mostly inside a few pages around 0x4B000, so that operations meet each other's pages.
    const std::uint32_t address = 0x4A000 + rng() % 0x6000;
    // Every tenth operation asks for 0x3000 bytes. Operations 0 and 30 are also erases and clear
    // all of them, over several pages; the others among the tenths are writes and are cut to 4096
    // bytes below. The two large erases may reach past 0x52000, where the check after each
    // operation ends; the comparison of the whole flash after the loop covers that part.
    const std::uint32_t count = op % 10 == 0 ? 0x3000 : 1 + rng() % 0x1800;
    if (op % 3 == 0) {
      ASSERT_EQ(sim.Send(DirectSim::Erase(address, count)), Answers{kOk});
      std::fill_n(model.begin() + address, count, 0xFF);
    } else {
      std::vector<std::uint8_t> data(std::min<std::uint32_t>(count, 4096));
      // Bits 0 and 4 are set in every data byte, so the writes themselves never clear those two
      // bits, however often they overlap.
      for (auto& b : data) b = static_cast<std::uint8_t>(rng() | 0x11);
      ASSERT_EQ(sim.Send(DirectSim::Write(address, data)), Answers{kOk});
      for (std::size_t i = 0; i < data.size(); ++i) {
        // The old byte has to be looked at before the AND changes it. A byte counts when it was
        // not FF, whatever the new data is, even if the AND leaves it the same.
        if (model[address + i] != 0xFF) ++unerased;
        model[address + i] &= data[i];
      }
    }
    ASSERT_EQ(sim.device().ReadFlash(0x49000, 0x9000),
              std::vector<std::uint8_t>(model.begin() + 0x49000, model.begin() + 0x52000))
        << "after operation " << op;
  }
  EXPECT_EQ(sim.device().Flash(), model);
  EXPECT_EQ(sim.device().UnerasedBytesWritten(), unerased);
  // Served over the protocol too, in a read that crosses every page of the range.
  const auto [counts, data] = Appended(sim.Send(DirectSim::Read(0x49FFF, 0x7002)));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), model.begin() + 0x49FFF));
}

TEST(SimProfile, ReadMaxAnswersOnlyThatManyBytes) {
  using Counts = std::vector<std::uint32_t>;
  // readmax limits the total that one request is served, and the result is then split into
  // messages as usual: 5000 gives 4096 + 904, not two messages of up to 5000. A limit as large as
  // the flash changes nothing, and an empty read still gets its empty message.
  const struct {
    const char* profile;
    std::uint32_t count;
    Counts messages;
  } cases[] = {
      {"readmax=1024", 4096, {1024}},
      {"readmax=1024", 100, {100}},
      {"readmax=1024", 0, {0}},
      {"readmax=1", 10000, {1}},
      {"readmax=5000", 10000, {4096, 904}},
      {"readmax=4096", 10000, {4096}},
      {"readmax=1884160", 10000, {4096, 4096, 1808}},
  };
  for (const auto& c : cases) {
    DirectSim sim(c.profile);
    const auto [counts, data] = Appended(sim.Send(DirectSim::Read(0x4B000, c.count)));
    EXPECT_EQ(counts, c.messages) << c.profile << " " << c.count;
    std::uint32_t served = 0;
    for (std::uint32_t n : c.messages) served += n;
    EXPECT_EQ(data, sim.device().ReadFlash(0x4B000, served)) << c.profile << " " << c.count;
  }
  // The last 1024 bytes would fit the limit, but the request asks for one byte past the flash.
  // Cutting the count before the range check would wrongly serve it.
  DirectSim sim("readmax=1024");
  EXPECT_EQ(sim.Send(DirectSim::Read(kFlashSize - 1024, 1025)), Answers{kOutOfRange})
      << "the range asked for is checked, not the part served";
}

// ---- profile keys ----------------------------------------------------------------------------

TEST(SimProfile, WritePatternRefusesTwiceThenIsSilentThenAcknowledges) {
  // Four bytes at the start of PRESET's first block, an address that write@ can name.
  const auto write = DirectSim::Write(0x4B000, {'a', 'b', 'c', 0x7F});
  // Three spellings give one outcome: a pattern for every write, one for this address alone, and
  // an addressed pattern that takes precedence over a general one of five refusals.
  for (const char* profile : {"write=2R1T", "write@4B000=2R1T", "write=5R,write@4B000=2R1T"}) {
    DirectSim sim(profile);
    ASSERT_EQ(sim.Send(sim.Begin()), Answers{kOk});
    const auto before = sim.device().ReadFlash(0x4B000, 4);
    ASSERT_EQ(std::count(before.begin(), before.end(), 0xFF), 0) << "old content, not erased";
    // 2R1T is read from left to right, one step for each attempt: two refusals, one silence, then
    // normal answers. Neither a refusal nor the silence stores anything, so the flash is compared
    // after each of the first three attempts.
    const Answers expected[] = {{kRefused}, {kRefused}, {}, {kOk}, {kOk}};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
      EXPECT_EQ(sim.Send(write), expected[i]) << profile << " attempt " << i + 1;
      if (i < 3) {
        EXPECT_EQ(sim.device().ReadFlash(0x4B000, 4), before) << "not written before the ack";
      }
    }
    // The range is never erased, and neither acknowledged write leaves an FF, so each of the two
    // counts the same four bytes.
    EXPECT_EQ(sim.device().UnerasedBytesWritten(), 8u) << "two acknowledged writes";
  }
}

// A doubled answer: the request is acted on once and its answer goes out twice in a row, the
// refusal of a bad block too; the next attempt is answered once.
TEST(SimProfile, DoubleActsOnceAndAnswersTwice) {
  const std::vector<std::uint8_t> data = {'a', 'b', 'c', 0x7F};
  const struct {
    const char* profile;
    Answers erase;
  } cases[] = {{"write@4B000=1D", {kOk}}, {"write=1D,erase=1D", {kOk, kOk}}};
  for (const auto& [profile, erase] : cases) {
    DirectSim sim(profile);
    ASSERT_EQ(sim.Send(sim.Begin()), Answers{kOk});
    ASSERT_EQ(sim.Send(DirectSim::Erase(0x4B000, 0x1000)), erase) << profile;
    EXPECT_EQ(sim.device().ReadFlash(0x4B000, 4), std::vector<std::uint8_t>(4, 0xFF));
    EXPECT_EQ(sim.Send(DirectSim::Write(0x4B000, data)), (Answers{kOk, kOk})) << profile;
    EXPECT_EQ(sim.device().ReadFlash(0x4B000, 4), data) << profile;
    EXPECT_EQ(sim.Send(DirectSim::Write(0x4B000, data)), Answers{kOk}) << profile;
    // The first write falls on erased bytes and counts nothing; the second counts four. Had the
    // doubled request been stored twice, the total would be 8, although the flash would look the
    // same because ANDing the same data again changes nothing.
    EXPECT_EQ(sim.device().UnerasedBytesWritten(), 4u) << "stored twice in all: " << profile;
  }
  DirectSim sim("write=1D");
  ASSERT_EQ(sim.Send(sim.Begin()), Answers{kOk});
  // A bad CRC normally gets a refusal, and the pattern doubles that too. The last septet sits just
  // before F7, hence size - 2.
  auto bad = DirectSim::Write(0x4B000, data);
  bad[bad.size() - 2] ^= 0x01;  // the CRC's last septet
  const auto before = sim.device().ReadFlash(0x4B000, 4);
  EXPECT_EQ(sim.Send(bad), (Answers{kRefused, kRefused}));
  EXPECT_EQ(sim.device().ReadFlash(0x4B000, 4), before);
}

TEST(SimProfile, AddressedPatternTouchesOnlyItsAddressAndBeginStartsAgain) {
  DirectSim sim("write@4B000=1R");
  ASSERT_EQ(sim.Send(sim.Begin()), Answers{kOk});
  // A write to another address must not use up the single refusal held for 0x4B000. A second Begin
  // Update, sent without an End Update between, puts the pattern back to its first step.
  EXPECT_EQ(sim.Send(DirectSim::Write(0x4C000, {1})), Answers{kOk});
  EXPECT_EQ(sim.Send(DirectSim::Write(0x4B000, {1})), Answers{kRefused});
  EXPECT_EQ(sim.Send(DirectSim::Write(0x4B000, {1})), Answers{kOk});
  ASSERT_EQ(sim.Send(sim.Begin()), Answers{kOk});
  EXPECT_EQ(sim.Send(DirectSim::Write(0x4B000, {1})), Answers{kRefused});
}

TEST(SimProfile, EraseAtAddressRefusesSevenTimes) {
  DirectSim sim("erase@170000=7R");
  ASSERT_EQ(sim.Send(sim.Begin()), Answers{kOk});
  // The erase elsewhere is accepted at once, and the seven refusals after it show that it used up
  // none of the pattern. A refused erase has to leave the old content, so the first byte is still
  // not FF after each attempt.
  EXPECT_EQ(sim.Send(DirectSim::Erase(0x4B000, 16)), Answers{kOk});
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(sim.Send(kKnownErase), Answers{kRefused}) << i;
    EXPECT_NE(sim.device().ReadFlash(0x170000, 1)[0], 0xFF);
  }
  EXPECT_EQ(sim.Send(kKnownErase), Answers{kOk});
  EXPECT_EQ(sim.device().ReadFlash(0x170000, 4096), std::vector<std::uint8_t>(4096, 0xFF));
}

TEST(SimProfile, ErasePatternWithSilence) {
  // The steps run in the order they are written, here the silence before the refusal. Once the
  // pattern is used up, erases are acknowledged.
  DirectSim sim("erase=1T1R");
  ASSERT_EQ(sim.Send(sim.Begin()), Answers{kOk});
  EXPECT_EQ(sim.Send(kKnownErase), Answers{});
  EXPECT_EQ(sim.Send(kKnownErase), Answers{kRefused});
  EXPECT_EQ(sim.Send(kKnownErase), Answers{kOk});
}

TEST(SimProfile, BeginStatusIsAnsweredAndLeavesTheDeviceOutOfUpdateMode) {
  // The key's number is decimal, so 11 is answered as status 0B. Any other answer than acceptance,
  // silence included, leaves the device out of update mode, and the erase that follows is turned
  // down for that reason.
  DirectSim sim("begin=11");
  EXPECT_EQ(sim.Send(sim.Begin()), Answers{StatusHex(0x0B)});
  EXPECT_FALSE(sim.device().Updating());
  EXPECT_EQ(sim.Send(kKnownErase), Answers{kNotUpdating});
  DirectSim silent("begin=silent");
  EXPECT_EQ(silent.Send(silent.Begin()), Answers{});
  EXPECT_FALSE(silent.device().Updating());
}

TEST(SimProfile, EndAnswers) {
  // The chosen status is sent even though no update was begun. Silence at the end hides only the
  // answer: the device has left update mode all the same.
  DirectSim three("end=3");
  EXPECT_EQ(three.Send(three.End()), Answers{StatusHex(3)});
  DirectSim silent("end=silent");
  ASSERT_EQ(silent.Send(silent.Begin()), Answers{kOk});
  EXPECT_EQ(silent.Send(silent.End()), Answers{});
  EXPECT_FALSE(silent.device().Updating());
}

TEST(SimProfile, IdentifyAnswers) {
  // The signature's four bytes stand in the identity reply after 52, and its first byte is also
  // the model byte of status answers. That is why signature=01020304 with identify=9 gives a
  // status 9 carrying 01 and not 6E.
  const struct {
    const char* profile;
    Answers answers;
  } cases[] = {
      {"identify=silent", {}},
      {"identify=5", {StatusHex(5)}},
      {"identify=ok", {"F0 7E 00 06 02 52 6E 00 08 00 53 49 4D 31 F7"}},
      {"signature=6E002800", {"F0 7E 00 06 02 52 6E 00 28 00 53 49 4D 31 F7"}},
      {"signature=01020304,identify=9", {StatusHex(9, 0x01)}},
  };
  for (const auto& c : cases) {
    DirectSim sim(c.profile);
    EXPECT_EQ(sim.Send("F0 7E 00 06 01 F7"), c.answers) << c.profile;
  }
}

TEST(SimProfile, SignatureSetsTheModelByteOfEveryAnswer) {
  DirectSim sim("signature=33002800");
  EXPECT_EQ(sim.Send(sim.Begin()), Answers{StatusHex(0, 0x33)});
}

TEST(SimProfile, ReadAtAddressAnswers) {
  // Short is a well-formed reply with count 0 and the CRC of no bytes, not a message cut off on
  // the wire. The CRC goes out with its lowest septet first, so flipping its lowest bit turns 3E
  // into 3F. The key at 4AFF8 does nothing, because the read starts at 4AFFC.
  const struct {
    const char* profile;
    Answers answers;
  } cases[] = {
      {"read@4AFFC=short", {"F0 52 00 6E 60 04 30 00 00 00 00 7F 7F 7F 7F 0F F7"}},
      {"read@4AFFC=silent", {}},
      {"read@4AFFC=7", {StatusHex(7)}},
      {"read@4AFFC=ok", {"F0 52 00 6E 60 04 30 00 00 04 00 00 30 2E 39 30 3E 1D 78 20 03 F7"}},
      // The right CRC with its lowest bit flipped.
      {"read@4AFFC=badcrc", {"F0 52 00 6E 60 04 30 00 00 04 00 00 30 2E 39 30 3F 1D 78 20 03 F7"}},
      {"read@4AFF8=short", {"F0 52 00 6E 60 04 30 00 00 04 00 00 30 2E 39 30 3E 1D 78 20 03 F7"}},
  };
  for (const auto& c : cases) {
    DirectSim sim(c.profile);
    EXPECT_EQ(sim.Send(kKnownRead), c.answers) << c.profile;
  }
}

// A read at a read@ADDR address gets its reply whatever its count; badcrc spoils only the first
// message of a long read.
TEST(SimProfile, ReadAtAddressAnswersALongReadToo) {
  const struct {
    const char* profile;
    std::size_t messages;
    std::vector<bool> crcRight;  // for Memory Data answers
  } cases[] = {
      {"read@4B000=silent", 0, {}},
      {"read@4B000=7", 1, {}},
      {"read@4B000=short", 1, {true}},
      {"read@4B000=badcrc", 3, {false, true, true}},
      {"read@4B000=ok", 3, {true, true, true}},
      {"read@4C000=badcrc", 3, {true, true, true}},  // inside the read, not where it starts
  };
  for (const auto& c : cases) {
    DirectSim sim(c.profile);
    const Answers a = sim.Send(DirectSim::Read(0x4B000, 10000));
    ASSERT_EQ(a.size(), c.messages) << c.profile;
    // An empty crcRight marks a case without Memory Data. Such answers go past Decode, which would
    // report a status as a failure; they must be nothing at all or the single status 7.
    if (c.crcRight.empty()) {
      EXPECT_EQ(a, a.empty() ? Answers{} : Answers{StatusHex(7)}) << c.profile;
      continue;
    }
    std::vector<bool> crcRight;
    for (const auto& m : a) crcRight.push_back(Decode(m).crcRight);
    EXPECT_EQ(crcRight, c.crcRight) << c.profile;
  }
  DirectSim sim("read@4B000=short");
  EXPECT_TRUE(Decode(sim.Send(DirectSim::Read(0x4B000, 10000)).at(0)).data.empty());
}

// A corrupted write is acknowledged and stored with bit 0 of its first byte flipped after the
// AND, whichever way that bit was: it always differs from what was written.
TEST(SimProfile, CorruptStoresTheFirstWritesOfItsBlockWithBitZeroFlipped) {
  const struct {
    const char* profile;
    std::vector<bool> corrupted;  // of the successive stored writes of the block at 4B000
  } cases[] = {
      {"corrupt@4B000=1", {true, false, false}},
      {"corrupt@4B000=2", {true, true, false}},
      {"corrupt@4B000", {true, true, true, true}},
      {"corrupt@4C000", {false, false}},
  };
  // The four first bytes have bit 0 both clear and set, so a corruption that only cleared or only
  // set the bit would leave some of them right. Here 5A must become 5B, 5B must become 5A, 00 must
  // become 01 and FF must become FE.
  for (std::uint8_t first : {0x5A, 0x5B, 0x00, 0xFF}) {
    std::vector<std::uint8_t> data(4096);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    data[0] = first;
    std::vector<std::uint8_t> corrupt = data;
    corrupt[0] ^= 0x01;
    for (const auto& c : cases) {
      DirectSim sim(c.profile);
      ASSERT_EQ(sim.Send(sim.Begin()), Answers{kOk});
      for (std::size_t i = 0; i < c.corrupted.size(); ++i) {
        // Erasing before every write keeps the AND with the previous result out of the comparison.
        // With corrupt@4B000=1 the second write then shows exactly its own data, and with no
        // number given every write is corrupted.
        ASSERT_EQ(sim.Send(DirectSim::Erase(0x4B000, 4096)), Answers{kOk});
        EXPECT_EQ(sim.Send(DirectSim::Write(0x4B000, data)), Answers{kOk});
        EXPECT_EQ(sim.device().ReadFlash(0x4B000, 4096), c.corrupted[i] ? corrupt : data)
            << c.profile << " first byte " << int{first} << " write " << i + 1;
      }
    }
  }
}

// Only stored writes count, and every accepted Begin Update starts the count again.
TEST(SimProfile, CorruptCountsStoredWritesSinceBegin) {
  // The first attempt is refused and stores nothing, so it must not use up the one corruption. The
  // next attempt is the first stored write and turns 11 into 10. The write at 0x4C000 shows that
  // another block neither gets the corruption nor counts.
  DirectSim sim("write@4B000=1R,corrupt@4B000=1");
  const std::vector<std::uint8_t> data = {0x11, 0x22, 0x33};
  const std::vector<std::uint8_t> corrupt = {0x10, 0x22, 0x33};
  ASSERT_EQ(sim.Send(sim.Begin()), Answers{kOk});
  ASSERT_EQ(sim.Send(DirectSim::Erase(0x4B000, 0x2000)), Answers{kOk});
  EXPECT_EQ(sim.Send(DirectSim::Write(0x4B000, data)), Answers{kRefused});
  EXPECT_EQ(sim.device().ReadFlash(0x4B000, 3), std::vector<std::uint8_t>(3, 0xFF));
  EXPECT_EQ(sim.Send(DirectSim::Write(0x4B000, data)), Answers{kOk});
  EXPECT_EQ(sim.device().ReadFlash(0x4B000, 3), corrupt) << "the first stored write";
  EXPECT_EQ(sim.Send(DirectSim::Write(0x4C000, data)), Answers{kOk});
  EXPECT_EQ(sim.device().ReadFlash(0x4C000, 3), data) << "another block";
  ASSERT_EQ(sim.Send(DirectSim::Erase(0x4B000, 0x1000)), Answers{kOk});
  EXPECT_EQ(sim.Send(DirectSim::Write(0x4B000, data)), Answers{kOk});
  EXPECT_EQ(sim.device().ReadFlash(0x4B000, 3), data) << "the second stored write";
  ASSERT_EQ(sim.Send(sim.Begin()), Answers{kOk});
  ASSERT_EQ(sim.Send(DirectSim::Erase(0x4B000, 0x1000)), Answers{kOk});
  EXPECT_EQ(sim.Send(DirectSim::Write(0x4B000, data)), Answers{kRefused});
  EXPECT_EQ(sim.Send(DirectSim::Write(0x4B000, data)), Answers{kOk});
  EXPECT_EQ(sim.device().ReadFlash(0x4B000, 3), corrupt) << "counted again after Begin Update";
  // Read back over the protocol as well: the corrupted byte is what the device serves.
  const auto [counts, read] = Appended(sim.Send(DirectSim::Read(0x4B000, 3)));
  EXPECT_EQ(read, corrupt);
}

TEST(SimProfile, LatencyDelaysEraseAndWriteAnswersThroughTheTimeScale) {
  // 60 s of latency at a time scale of 1000 is 60 ms; the record shows at least that.
  const ScopedTimeScale timeScale(1000);
  // The latency is given in unscaled milliseconds, so 60000 at a scale of 1000 makes a real wait
  // of 60 ms. Begin Update must not be delayed, since the key covers only erases and writes.
  DirectSim sim("latency=60000");
  ASSERT_EQ(sim.Send(sim.Begin()), Answers{kOk});
  EXPECT_EQ(sim.Send(kKnownErase), Answers{kOk});
  EXPECT_EQ(sim.Send(DirectSim::Write(0x170000, {1, 2})), Answers{kOk});
  timeScale.Restore();
  const auto record = sim.device().Record();
  // Three requests with one answer each give six entries, a request at each even index and its
  // answer right after it. The difference between the two is the time the device took.
  ASSERT_EQ(record.size(), 6u);
  EXPECT_LT(record[1].elapsed - record[0].elapsed, std::chrono::milliseconds(60)) << "begin: none";
  EXPECT_GE(record[3].elapsed - record[2].elapsed, std::chrono::milliseconds(60)) << "erase";
  EXPECT_GE(record[5].elapsed - record[4].elapsed, std::chrono::milliseconds(60)) << "write";
}

// A busy write is stored and acknowledged after 1.5 s of scaled time; the next attempt is
// answered at once.
TEST(SimProfile, BusyWriteIsStoredAndAcknowledgedOneAndAHalfSecondsLate) {
  const ScopedTimeScale timeScale(100);  // 1.5 s is 15 ms
  DirectSim sim("write@170000=1L");
  ASSERT_EQ(sim.Send(sim.Begin()), Answers{kOk});
  ASSERT_EQ(sim.Send(kKnownErase), Answers{kOk});
  EXPECT_EQ(sim.Send(DirectSim::Write(0x170000, {1, 2})), Answers{kOk});
  EXPECT_EQ(sim.Send(DirectSim::Write(0x170000, {1, 2})), Answers{kOk});  // the next attempt
  timeScale.Restore();
  // Both attempts write the same two bytes, and ANDing them again changes nothing, so the flash
  // shows the data once whether or not the second write is stored.
  EXPECT_EQ(sim.device().ReadFlash(0x170000, 2), (std::vector<std::uint8_t>{1, 2}));
  const auto record = sim.device().Record();
  // Four requests with one answer each: entries 4 and 5 are the busy write, entries 6 and 7 the
  // attempt after it.
  ASSERT_EQ(record.size(), 8u);
  EXPECT_GE(record[5].elapsed - record[4].elapsed, std::chrono::milliseconds(15)) << "busy";
  EXPECT_LT(record[7].elapsed - record[6].elapsed, std::chrono::milliseconds(15)) << "next";
}

// A late read is answered as usual, after one and a half times the program's wait for it: 60 s
// for at most four bytes, 1 s for more. Reads at other addresses are answered at once.
TEST(SimProfile, LateReadWaitsOneAndAHalfTimesTheProgramsWait) {
  DirectSim sim("read@4AFFC=late");
  std::vector<std::uint32_t> pauses;
  // The pause function replaces the real wait and notes its length, so a wait of 90 s takes no
  // time here and can be checked as a number.
  sim.device().SetPause([&](std::uint32_t ms) { pauses.push_back(ms); });
  const struct {
    std::uint32_t address, count, wait;
  } cases[] = {{0x4AFFC, 4, 90000},   {0x4AFFC, 0, 90000}, {0x4AFFC, 5, 1500},
               {0x4AFFC, 4096, 1500}, {0x4AFF8, 4, 0},     {0x4B000, 4, 0}};
  for (const auto& c : cases) {
    pauses.clear();
    const Answers a = sim.Send(DirectSim::Read(c.address, c.count));
    EXPECT_EQ(Appended(a).second, sim.device().ReadFlash(c.address, c.count))
        << std::hex << c.address << " " << std::dec << c.count;
    if (c.wait == 0) {
      EXPECT_TRUE(pauses.empty()) << std::hex << c.address;
      continue;
    }
    ASSERT_EQ(pauses.size(), 1u) << c.count;
    // Counted from the request's arrival, a moment before.
    EXPECT_LE(pauses[0], c.wait) << c.count;
    // The 50 ms of slack allow for the time between the arrival of the request and the moment the
    // device works out its pause. More than the full wait is never accepted.
    EXPECT_GE(pauses[0], c.wait - 50) << c.count;
  }
}

// A link takes each message's length divided by its rate, both ways, and the flash its own time
// before the answer: the pauses add up to that, to the millisecond, over many short messages too.
TEST(SimProfile, LinkAndFlashTimesAreWaitedBeforeEachAnswer) {
  struct Case {
    const char* profile;
    std::uint32_t bytesPerSecond, eraseMs, programMs;
  };
  // Both link and flash times are waited through the pause function. A bare number for link stands
  // for thousands of bytes per second, so 7 is 7000; flash holds the erase time and the program
  // time in milliseconds, in that order.
  const Case cases[] = {{"link=usb,flash=40:5", 48000, 40, 5},
                        {"link=din", 3125, 0, 0},
                        {"link=7,flash=0:3", 7000, 0, 3},
                        {"link=none,flash=2:0", 0, 2, 0}};
  for (const Case& c : cases) {
    DirectSim sim(c.profile);
    std::uint64_t waitedMs = 0;
    sim.device().SetPause([&](std::uint32_t ms) { waitedMs += ms; });
    std::uint64_t bytes = 0;
    const auto send = [&](const std::vector<std::uint8_t>& request) {
      const Answers answers = sim.Send(request);
      // Requests and answers both count toward the link time. An answer of n bytes is n pairs of
      // digits with n - 1 spaces, or 3n - 1 characters, so adding 1 and dividing by 3 gives n.
      bytes += request.size();
      for (const std::string& answer : answers) bytes += (answer.size() + 1) / 3;  // "F0 52 .."
    };
    send(sim.Begin());
    send(DirectSim::Erase(0x4B000, 0x2000));  // two 4 KB erases
    const std::vector<std::uint8_t> block(kBlockSize, 0x5A);
    for (int i = 0; i < 20; ++i) send(DirectSim::Write(0x4B000 + i * kBlockSize, block));
    // The time is worked out from the total of all bytes and rounded down once. A 7-byte status at
    // 48000 bytes per second takes only 145 microseconds, so a device that rounded each message
    // down by itself would lose it altogether and fall short of this sum. For the usb case the
    // flash adds 2 x 40 + 20 x 5 = 180 ms.
    const std::uint64_t linkUs = c.bytesPerSecond == 0 ? 0 : bytes * 1000000 / c.bytesPerSecond;
    const std::uint64_t expected = linkUs / 1000 + 2 * c.eraseMs + 20 * c.programMs;
    EXPECT_EQ(waitedMs, expected) << c.profile;
  }
}

// The unasked messages of stray= come with the requests that PlanStrays names, just before or
// just after each one's answer (also where a request gets no answer), and are the four kinds
// a device may send unasked; the answers themselves are those of a device without strays.
const std::map<sim::StrayKind, std::string> kStrayBytes = {
    {sim::StrayKind::Status, "F0 52 00 6E 00 00 F7"},
    {sim::StrayKind::Command02, "F0 52 00 6E 02 F7"},
    {sim::StrayKind::IdentityReply, "F0 7E 00 06 02 52 6E 00 08 00 53 49 4D 31 F7"},
    {sim::StrayKind::MemoryData,
     "F0 52 00 6E 60 04 30 00 00 04 00 00 30 2E 39 30 3E 1D 78 20 03 F7"}};

TEST(SimProfile, StraysComeAtTheirSeededMomentsAroundTheAnswers) {
  const auto& strayBytes = kStrayBytes;
  const auto plan = sim::PlanStrays(40, 6);
  const auto readAddress = [](std::uint64_t request) {
    return 0x100000 + 8 * static_cast<std::uint32_t>(request);
  };
  // Picks a stray that comes before the answer of a request other than number 0, which is Begin
  // Update here. That request is then made silent through its address, to show that a stray still
  // comes when there is no answer for it to precede.
  const auto withBefore = std::find_if(plan.begin(), plan.end(), [](const sim::Stray& s) {
    return s.beforeAnswer && s.request > 0;
  });
  ASSERT_NE(withBefore, plan.end());
  char silent[32];
  std::snprintf(silent, sizeof silent, "read@%X=silent", readAddress(withBefore->request));
  DirectSim sim(std::string("stray=40,seed=6,") + silent);
  // The second device has the same seed and the same silent read but no strays. Its old flash
  // content is the same, so its answers are just what should remain once the strays are taken
  // away.
  DirectSim plain(std::string("seed=6,") + silent);
  std::size_t next = 0;
  // Each request reads an address of its own, 8 bytes after the last, so the silent key meets only
  // one of them. The loop takes the plan in its order, strays before the answer and then those
  // after it, and runs five requests past the span to show that no more come.
  for (std::uint64_t request = 0; request < sim::kStraySpan + 5; ++request) {
    const auto message = request == 0 ? sim.Begin() : DirectSim::Read(readAddress(request), 8);
    Answers expected;
    for (; next < plan.size() && plan[next].request == request && plan[next].beforeAnswer; ++next)
      expected.push_back(strayBytes.at(plan[next].kind));
    for (const std::string& a : plain.Send(message)) expected.push_back(a);
    for (; next < plan.size() && plan[next].request == request; ++next)
      expected.push_back(strayBytes.at(plan[next].kind));
    ASSERT_EQ(sim.Send(message), expected) << "request " << request;
  }
  EXPECT_EQ(next, plan.size());
}

// lose=100 takes every acknowledgement of a Write Block (both of a doubled one) and every
// message of a read of more than four bytes, and nothing else; the blocks are stored all the
// same.
TEST(SimProfile, LoseTakesBlockAcknowledgementsAndLongReadsOnly) {
  // Besides the lost messages, the profile has one doubled and one refused write. A refusal is not
  // an acknowledgement, so it gets through, while both copies of the doubled acknowledgement are
  // lost.
  DirectSim sim("lose=100,write@4C000=1D,write@4D000=1R");
  const std::vector<std::uint8_t> data = {0x12, 0x34, 0x56, 0x78, 0x9A};
  EXPECT_EQ(sim.Send(sim.Begin()), Answers{kOk});
  EXPECT_EQ(sim.Send(DirectSim::Erase(0x4B000, 0x3000)), Answers{kOk});
  for (std::uint32_t address : {0x4B000u, 0x4C000u}) {
    EXPECT_EQ(sim.Send(DirectSim::Write(address, data)), Answers{}) << std::hex << address;
    EXPECT_EQ(sim.device().ReadFlash(address, 5), data) << "stored: " << std::hex << address;
  }
  EXPECT_EQ(sim.Send(DirectSim::Write(0x4D000, data)), Answers{kRefused}) << "not acted on";
  EXPECT_EQ(sim.Send(DirectSim::Write(0x4B000, {1})), Answers{}) << "the next attempt too";
  EXPECT_EQ(sim.Send(kKnownRead).size(), 1u) << "four bytes";
  EXPECT_EQ(sim.Send(DirectSim::Read(0x4B000, 5)), Answers{});
  EXPECT_EQ(sim.Send(DirectSim::Read(0x4B000, 10000)), Answers{});
  // Four bytes below the end, a read of five is out of range and would be answered with a status.
  // It is lost as well, because the count asked for decides and not the kind of answer.
  EXPECT_EQ(sim.Send(DirectSim::Read(kFlashSize - 4, 5)), Answers{}) << "a status too";
  EXPECT_EQ(sim.Send(sim.End()), Answers{kOk});
  // Lost answers were never on the wire: the record holds only what went out.
  std::size_t sent = 0;
  for (const auto& m : sim.device().Record()) sent += m.sent;
  // The five are the answers to Begin Update, the erase, the refused write, the read of four bytes
  // and End Update.
  EXPECT_EQ(sent, 5u);
}

// With a smaller chance each candidate message is lost on its own draw from Draws(kLose, seed),
// in the order the messages would go out: a campaign can tell in advance which ones.
TEST(SimProfile, LoseDrawsEachMessageFromTheSeed) {
  DirectSim sim("lose=30,seed=77");
  // These draws must stay in step with the device's own: one for each acknowledgement and one for
  // each message of a long read. Begin Update and the erase take none, so the first draw belongs
  // to the first write.
  sim::Draws draws(sim::Draws::kLose, 77);
  ASSERT_EQ(sim.Send(sim.Begin()), Answers{kOk});
  ASSERT_EQ(sim.Send(DirectSim::Erase(0x66000, 0x40000)), Answers{kOk});
  std::size_t candidates = 0, lost = 0;
  for (std::uint32_t i = 0; i < 60; ++i) {
    const std::uint32_t address = 0x66000 + i * 0x1000;
    const std::vector<std::uint8_t> data(16, static_cast<std::uint8_t>(i));
    const bool ackLost = draws.Percent(30);
    EXPECT_EQ(sim.Send(DirectSim::Write(address, data)), ackLost ? Answers{} : Answers{kOk}) << i;
    EXPECT_EQ(sim.device().ReadFlash(address, 16), data) << i;
    // A read of 10000 bytes is three messages, each on a draw of its own.
    std::vector<std::uint32_t> expected;
    const std::uint32_t counts[] = {4096, 4096, 1808};
    // Each lost message leaves a gap and the others still arrive whole, so the expected counts are
    // those of the survivors in their order.
    for (std::uint32_t n : counts)
      if (!draws.Percent(30)) expected.push_back(n);
    EXPECT_EQ(Appended(sim.Send(DirectSim::Read(address, 10000))).first, expected) << i;
    candidates += 4;
    lost += ackLost + 3 - expected.size();
  }
  // Four candidates in each of 60 rounds make 240, of which about 72 should be lost at 30 percent.
  // The wide bounds of 40 and 120 only show that the chance is neither ignored nor far off.
  EXPECT_GT(lost, candidates / 6);
  EXPECT_LT(lost, candidates / 2);
}

// One Memory Data message of `data`, with its right CRC or that CRC with its lowest bit flipped.
std::string MemoryDataHex(const std::vector<std::uint8_t>& data, bool badCrc = false) {
  const auto n = static_cast<std::uint32_t>(data.size());
  std::vector<std::uint8_t> out(msg::MemoryDataLength(n));
  // XOR with 1 flips the lowest bit of the CRC and nothing else, the same damage that the device's
  // badcrc answer has. Empty data gives the count-0 message used for short answers.
  msg::BuildMemoryData(out.data(), 0x6E, data.data(), n, Crc32(data.data(), n) ^ (badCrc ? 1 : 0));
  return ToHex(out);
}

// chaos=SEED:PERCENT: each request meets what ChaosDraws gives for its number, as the bytes on
// the wire, the device's waits and its flash show; a request that a key names is left alone, and
// no acknowledged block is ever stored wrong. A campaign can work the faults out the same way.
TEST(SimProfile, ChaosFaultsShowOnTheWireAndInTheFlash) {
  using sim::Fault;
  using sim::RequestClass;
  DirectSim sim("chaos=21:60,read@4AFFC=ok,write@4C000=1A");
  std::vector<std::uint32_t> pauses;
  sim.device().SetPause([&](std::uint32_t ms) { pauses.push_back(ms); });
  sim::ChaosDraws draws(sim::Chaos{21, 60});
  std::set<Fault> met;
  int namedFaults = 0;
  // Sends a request, checks its answers and waits against its draw; returns the fault it met.
  const auto step = [&](const std::vector<std::uint8_t>& request, RequestClass kind, bool named,
                        const Answers& normal, const std::string& what) {
    // A draw is taken for named requests as well, although its fault is then set aside. Skipping
    // it would put every later prediction one draw behind the device.
    const sim::ChaosDraw draw = draws.Next(kind);
    namedFaults += named && draw.fault != Fault::None;
    const Fault fault = named ? Fault::None : draw.fault;
    met.insert(fault);
    Answers expected;
    std::uint32_t wait = 0;
    switch (fault) {
      case Fault::Refuse:
        expected = {kRefused};
        // A refusal replaces the normal answer. Silence and loss look the same on the wire; only
        // the flash tells them apart, since a request whose answer is lost has still been carried
        // out.
        break;
      case Fault::Silent:
      case Fault::Lost:
        break;
      case Fault::Double:
        expected = normal;
        expected.insert(expected.end(), normal.begin(), normal.end());
        break;
      case Fault::Stray:
        expected = {kStrayBytes.at(draw.stray)};
        expected.insert(expected.end(), normal.begin(), normal.end());
        break;
      case Fault::Short:
        expected = {MemoryDataHex({})};
        break;
      case Fault::BadCrc:
        expected = {MemoryDataHex(Appended(normal).second, true)};
        break;
      case Fault::Busy:
      case Fault::Late:
        wait = sim::kBusyMs;  // every read here is longer than four bytes
        expected = normal;
        break;
      case Fault::None:
        expected = normal;
        break;
    }
    // The notes are cleared just before the request, so what is found afterwards belongs to it
    // alone: one pause for a busy or late fault and none for the others.
    pauses.clear();
    EXPECT_EQ(sim.Send(request), expected) << what << ", fault " << static_cast<int>(fault);
    EXPECT_EQ(pauses.size(), wait == 0 ? 0u : 1u) << what;
    if (wait != 0 && pauses.size() == 1) {
      EXPECT_LE(pauses[0], wait) << what;
      EXPECT_GE(pauses[0], wait - 50) << what;
    }
    return fault;
  };
  // Tells whether the device acted on the request, not whether its answer came. A lost
  // acknowledgement counts as stored, so the loops below do not repeat that request.
  const auto storing = [](Fault f) { return f != Fault::Refuse && f != Fault::Silent; };

  step(Hex("F0 7E 00 06 01 F7"), RequestClass::Other, false,
       {"F0 7E 00 06 02 52 6E 00 08 00 53 49 4D 31 F7"}, "identity");
  step(sim.Begin(), RequestClass::Other, false, {kOk}, "begin");
  const std::uint32_t base = 0x4B000, blocks = 27;
  const auto old = sim.device().ReadFlash(base, blocks * 0x1000);
  // Each request is repeated until the device acts on it, as the updater would.
  while (!storing(step(DirectSim::Erase(base, blocks * 0x1000), RequestClass::EraseOrWrite, false,
                       {kOk}, "erase"))) {
    // A refused or silent erase must leave the whole range as it was, not part of it.
    EXPECT_EQ(sim.device().ReadFlash(base, blocks * 0x1000), old) << "not erased";
  }
  std::vector<std::uint8_t> image(blocks * 0x1000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 7);
  for (std::uint32_t b = 0; b < blocks; ++b) {
    const std::uint32_t address = base + b * 0x1000;
    const std::vector<std::uint8_t> data(image.begin() + b * 0x1000,
                                         image.begin() + (b + 1) * 0x1000);
    // The key write@4C000=1A names one attempt only. It shields the first write of that block, and
    // every further attempt at it meets chaos again.
    for (bool named = address == 0x4C000;; named = false) {
      const Fault f = step(DirectSim::Write(address, data), RequestClass::EraseOrWrite, named,
                           {kOk}, "write " + std::to_string(b));
      // All blocks were erased before the loop and each is written once, so a write that was not
      // carried out must leave pure FF.
      EXPECT_EQ(sim.device().ReadFlash(address, 0x1000),
                storing(f) ? data : std::vector<std::uint8_t>(0x1000, 0xFF))
          << "write " << b;
      if (storing(f)) break;
    }
    const auto read = DirectSim::Read(address, 8);
    // The normal answer is built from the flash as it stands, so a wrong byte there would not show
    // here; the comparison of the flash after each write covers that. The count of 8 keeps these
    // reads above four bytes, which the wait predicted in step depends on.
    step(read, RequestClass::Read, false, {MemoryDataHex(sim.device().ReadFlash(address, 8))},
         "read " + std::to_string(b));
    step(DirectSim::Read(0x4AFFC, 8), RequestClass::Read, true,
         {MemoryDataHex(sim.device().ReadFlash(0x4AFFC, 8))}, "named read");
  }
  step(sim.End(), RequestClass::Other, false, {kOk}, "end");
  EXPECT_EQ(sim.device().ReadFlash(base, blocks * 0x1000), image);
  // Ten is the nine faults that step handles plus None. If another seed or a change in the drawing
  // left one out, the switch would not have been tested for it.
  EXPECT_EQ(met.size(), 10u) << "every fault, and none, was met";
  EXPECT_GT(namedFaults, 0) << "the named requests would have met faults";
}

// A pattern's own fault wins over chaos for that attempt; past the pattern, chaos applies.
TEST(SimProfile, ChaosLeavesAPatternsFaultsAlone) {
  DirectSim sim("write=2R,chaos=5:100");
  sim::ChaosDraws draws(sim::Chaos{5, 100});
  // Begin Update uses the first draw on the device, so one has to be taken here too before the
  // writes are compared.
  draws.Next(sim::RequestClass::Other);  // Begin Update
  ASSERT_EQ(sim.Send(sim.Begin()).size(), 2u) << "a stray, then the answer";
  const auto write = DirectSim::Write(0x4B000, {1, 2, 3});
  bool wouldDiffer = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The device takes a draw for each attempt even while the pattern decides the answer. At least
    // one of these draws must be something other than a refusal, or the test could not tell the
    // pattern's refusals from those of chaos.
    wouldDiffer |= draws.Next(sim::RequestClass::EraseOrWrite).fault != sim::Fault::Refuse;
    EXPECT_EQ(sim.Send(write), Answers{kRefused}) << attempt;
  }
  EXPECT_TRUE(wouldDiffer) << "chaos drew other faults for these attempts";
  const sim::Fault third = draws.Next(sim::RequestClass::EraseOrWrite).fault;
  // This makes sure that the last check means something: if the third draw were a refusal too, the
  // answer would look just like a step of the pattern.
  ASSERT_NE(third, sim::Fault::Refuse);
  EXPECT_NE(sim.Send(write), Answers{kRefused}) << "chaos's own fault";
}

// What the updater's dispatcher makes of a message, in the terms of the noise set.
std::string NoiseClass(const std::vector<std::uint8_t>& m) {
  // Noise must not look like an answer the updater waits for. Identity replies and the commands
  // 00, 02, 0A and 60 are therefore put in a class of their own that the expected set does not
  // contain. Dropped messages are told apart by the first rule they break: no F0, then fewer than
  // five bytes, then another maker's ID.
  const msg::Received r = msg::Recognise(m.data(), m.size());
  char buf[32];
  switch (r.kind) {
    case msg::Kind::IdentityRequest:
      return "identity request";
    case msg::Kind::OtherGeneralInformation:
      return "general information";
    case msg::Kind::Manufacturer:
      for (int c : {0x01, 0x03, 0x04, 0x05}) {
        if (r.command == c) {
          std::snprintf(buf, sizeof buf, "command %02X", c);
          return buf;
        }
      }
      for (int c : {0x00, 0x02, 0x0A, 0x60})
        if (r.command == c) return "would wake a waiter";
      return "unknown command";
    case msg::Kind::IdentityReply:
      return "would wake a waiter";
    case msg::Kind::Drop:
      if (m.empty() || m[0] != 0xF0) return "no F0";
      if (m.size() < 5) return "cut short";
      if (m[1] != 0x52 && m[1] != 0x7E && m[1] != 0x7F) return "another maker";
      return "dropped otherwise";
  }
  return "?";
}

// The unsolicited messages seen in a session of `requests` requests.
std::vector<std::vector<std::uint8_t>> NoiseOf(const std::string& profile, int requests) {
  DirectSim sim(profile);
  sim.Send(sim.Begin());
  for (int i = 1; i < requests; ++i)
    sim.Send(DirectSim::Read(0x1000 * static_cast<std::uint32_t>(i), 4));
  std::vector<std::vector<std::uint8_t>> noise;
  for (const auto& m : sim.device().Record()) {
    const auto r = msg::Recognise(m.bytes.data(), m.bytes.size());
    // Only Begin Update and reads are sent, so real answers have command 00 or 60. A noise message
    // with one of these would be left out here as well and would show as a short count in the test
    // of the whole set.
    const bool answer =
        r.kind == msg::Kind::Manufacturer && (r.command == 0x00 || r.command == 0x60);
    if (m.sent && !answer) noise.push_back(m.bytes);
  }
  return noise;
}

TEST(SimProfile, NoiseCyclesThroughItsWholeSetWakingNoWaiter) {
  const auto noise = NoiseOf("noise=1", 2 * sim::kNoiseKinds);
  // With noise=1 every request brings one message, so this many requests go through the set
  // exactly twice. A multiset is compared because the seed may start the cycle at any point.
  ASSERT_EQ(noise.size(), 2u * sim::kNoiseKinds);
  std::multiset<std::string> classes;
  for (const auto& m : noise) classes.insert(NoiseClass(m));
  const std::multiset<std::string> expected = {
      "identity request", "command 01",          "command 03",    "command 04", "command 05",
      "unknown command",  "general information", "another maker", "no F0",      "cut short"};
  std::multiset<std::string> twice = expected;
  twice.insert(expected.begin(), expected.end());
  EXPECT_EQ(classes, twice);
  // A cycle: the second round repeats the first.
  for (int i = 0; i < sim::kNoiseKinds; ++i) EXPECT_EQ(noise[i], noise[i + sim::kNoiseKinds]);
}

TEST(SimProfile, NoiseComesBeforeTheAnswerOfEveryNthRequest) {
  DirectSim sim("noise=3");
  std::vector<std::size_t> counts;
  counts.push_back(sim.Send(sim.Begin()).size());
  for (int i = 0; i < 5; ++i) counts.push_back(sim.Send(kKnownRead).size());
  counts.push_back(sim.Send("F0 52 00 6E 00 00 F7").size());  // an answer, not a request
  counts.push_back(sim.Send("F0 7E 00 06 01 F7").size());
  // Requests 3 and 6 bring noise besides their answer. The status message gets 0 and is not
  // counted as a request, which makes the identity request number 7; otherwise noise would have
  // come with it or with the read after it.
  EXPECT_EQ(counts, (std::vector<std::size_t>{1, 1, 2, 1, 1, 2, 0, 1}));
  EXPECT_EQ(sim.Send(kKnownRead).size(), 1u);
  const Answers third = sim.Send(kKnownRead);  // the ninth request
  ASSERT_EQ(third.size(), 2u);
  // Byte 4 is the command, and 60 marks Memory Data.
  EXPECT_EQ(Hex(third[1]).at(4), 0x60) << "the answer comes after the noise";
}

TEST(SimProfile, NoiseIsDeterministicForASeed) {
  EXPECT_EQ(NoiseOf("noise=1,seed=7", 12), NoiseOf("noise=1,seed=7", 12));
  // Without a seed key the profile behaves as with seed=1, so both spellings must give the same
  // messages.
  EXPECT_EQ(NoiseOf("noise=2", 24), NoiseOf("noise=2,seed=1", 24));
  // Other seeds vary the messages or where the cycle starts; 1 to 4 cannot all agree.
  std::set<std::vector<std::vector<std::uint8_t>>> runs;
  for (int seed = 1; seed <= 4; ++seed)
    runs.insert(NoiseOf("noise=1,seed=" + std::to_string(seed), 12));
  EXPECT_GT(runs.size(), 1u);
}

TEST(SimProfile, SeedVariesTheOldFlashContentOnly) {
  DirectSim a("seed=1"), b("seed=1"), c("seed=2");
  EXPECT_EQ(a.device().Flash(), b.device().Flash());
  // The old content differs between seeds while the version text at 0x4AFFC stays the same, so
  // checks on versions hold for any seed.
  EXPECT_NE(a.device().ReadFlash(0, 4096), c.device().ReadFlash(0, 4096));
  EXPECT_EQ(a.device().ReadFlash(0x4AFFC, 4), c.device().ReadFlash(0x4AFFC, 4));
}

// ---- frames the device must not read past ----------------------------------------------------

TEST(SimDevice, TruncatedAndOversizedFramesAreRefusedWithoutReadingPastThem) {
  std::vector<std::vector<std::uint8_t>> requests = {
      Hex("F0 7E 00 06 01 F7"),
      Hex("F0 52 00 6E 01 F7"),
      Hex("F0 52 00 6E 04 F7"),
      Hex(kKnownErase),
      Hex(kKnownWrite),
      Hex(kKnownRead),
      DirectSim::Write(0x4B000, std::vector<std::uint8_t>(4096, 0x5A))};
  for (const auto& full : requests) {
    DirectSim sim;
    sim.Send(sim.Begin());
    // Every shorter length is tried, down to an empty frame. No cut frame may be taken for a
    // complete request, so none may be answered with success; a refusal or no answer is accepted.
    for (std::size_t length = 0; length < full.size(); ++length) {
      const std::vector<std::uint8_t> cut(full.begin(),
                                          full.begin() + static_cast<std::ptrdiff_t>(length));
      for (const std::string& a : sim.Send(cut))
        EXPECT_NE(a, kOk) << "cut to " << length << " of " << ToHex(full).substr(0, 20);
    }
    // A fresh device is used for each ending, so an earlier frame cannot change the mode. The
    // endings cover an extra byte after F7, a second F7, and a frame that ends in F7 but is too
    // long.
    for (const char* tail : {"00", "00 F7", "F7"}) {
      DirectSim sim;
      sim.Send(sim.Begin());
      std::vector<std::uint8_t> longer = full;
      for (auto b : Hex(tail)) longer.push_back(b);
      const Answers a = sim.Send(longer);
      if (full[1] == 0x7E) {
        EXPECT_TRUE(a.empty()) << "an identity request of the wrong length is ignored";
      } else {
        EXPECT_EQ(a, Answers{kRefused}) << ToHex(longer).substr(0, 20) << " + " << tail;
      }
    }
  }
  DirectSim sim;
  sim.Send(sim.Begin());
  const auto before = sim.device().Flash();
  // A size field that claims more than the frame holds.
  EXPECT_EQ(sim.Send("F0 52 00 6E 02 00 00 00 00 00 7F 7F 00 F7"), Answers{kRefused});
  EXPECT_EQ(sim.Send("F0"), Answers{});
  EXPECT_EQ(sim.Send("F0 52"), Answers{});
  EXPECT_EQ(sim.device().Flash(), before);
}

// ---- record, log and flash file -------------------------------------------------------------

TEST(SimDevice, RecordsBothDirectionsAndWritesLogLines) {
  DirectSim sim("noise=2");
  sim.Send("F0 7E 00 06 01 F7");
  sim.Send(kKnownRead);
  const auto record = sim.device().Record();
  // The identity request is the first request and gets no noise; the read is the second and gets
  // its noise before the data.
  ASSERT_EQ(record.size(), 5u);  // rx, tx reply, rx, tx noise, tx data
  EXPECT_FALSE(record[0].sent);
  EXPECT_TRUE(record[1].sent);
  EXPECT_FALSE(record[2].sent);
  EXPECT_TRUE(record[3].sent && record[4].sent);
  for (std::size_t i = 1; i < record.size(); ++i)
    EXPECT_GE(record[i].elapsed, record[i - 1].elapsed);

  std::ostringstream out;
  sim.device().WriteLog(out);
  std::istringstream in(out.str());
  // A log line is a whole number, the direction, then upper-case hex pairs with one space before
  // each. The third group starts with such a space, which is why substr(1) is taken before the
  // bytes are compared.
  const std::regex line("^([0-9]+) (rx|tx)(( [0-9A-F]{2})+)$");
  std::string text;
  std::vector<std::string> directions, bytes;
  while (std::getline(in, text)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    directions.push_back(m[2]);
    bytes.push_back(std::string(m[3]).substr(1));
  }
  EXPECT_EQ(directions, (std::vector<std::string>{"rx", "tx", "rx", "tx", "tx"}));
  EXPECT_EQ(bytes[0], "F0 7E 00 06 01 F7");
  EXPECT_EQ(bytes[1], "F0 7E 00 06 02 52 6E 00 08 00 53 49 4D 31 F7");
  EXPECT_EQ(bytes[2], kKnownRead);
  EXPECT_EQ(bytes[3], ToHex(record[3].bytes));
}

// A flash file written by one device and loaded by another gives it the same flash, served over
// the protocol too.
TEST(SimDevice, LoadsTheFlashFileItWrote) {
  DirectSim first("seed=5,system=2.00");
  first.Send(first.Begin());
  first.Send(DirectSim::Erase(0x4B000, 0x1000));
  first.Send(DirectSim::Write(0x4B000, {1, 2, 3, 4}));
  const ScratchDir scratch("q8sim-load");
  const std::string path = (scratch.Path() / "flash.bin").string();
  std::string error;
  ASSERT_TRUE(first.device().WriteFlashFile(path, &error)) << error;

  DirectSim second;
  // Checked first, so that the equality after loading cannot be true merely because both devices
  // started out alike.
  ASSERT_NE(second.device().Flash(), first.device().Flash());
  ASSERT_TRUE(second.device().LoadFlashFile(path, &error)) << error;
  EXPECT_EQ(second.device().Flash(), first.device().Flash());
  // The read crosses from the boot version "0.90" into the four bytes written at 0x4B000, so a
  // file shifted by even one byte would show.
  const auto [counts, data] = Appended(second.Send(DirectSim::Read(0x4AFFC, 8)));
  EXPECT_EQ(ToHex(data), "30 2E 39 30 01 02 03 04");
  EXPECT_EQ(ToHex(second.device().ReadFlash(0x170FE0, 4)), "32 2E 30 30") << "the file's system";
}

TEST(SimDevice, RefusesAFlashFileThatIsNotExactlyTheFlash) {
  const ScratchDir scratch("q8sim-load");
  const std::string dir = scratch.Path().string();
  const struct {
    std::string name;
    std::size_t size;
    std::string error;
  } cases[] = {
      {"empty.bin", 0,
       "the flash file " + dir +
           "/empty.bin holds 0 bytes; a flash file holds exactly 1884160 bytes (1CC000 hex)"},
      {"short.bin", kFlashSize - 1,
       "the flash file " + dir +
           "/short.bin holds 1884159 bytes; a flash file holds exactly 1884160 bytes (1CC000 hex)"},
      {"long.bin", kFlashSize + 1,
       "the flash file " + dir +
           "/long.bin holds 1884161 bytes; a flash file holds exactly 1884160 bytes (1CC000 hex)"},
  };
  DirectSim sim;
  const auto before = sim.device().Flash();
  for (const auto& c : cases) {
    // The stream is a temporary that closes at the end of this statement, so all of its bytes are
    // in the file before it is loaded.
    std::ofstream(dir + "/" + c.name, std::ios::binary) << std::string(c.size, '\0');
    std::string error;
    EXPECT_FALSE(sim.device().LoadFlashFile(dir + "/" + c.name, &error)) << c.name;
    EXPECT_EQ(error, c.error);
  }
  std::string error;
  EXPECT_FALSE(sim.device().LoadFlashFile(dir + "/missing.bin", &error));
  EXPECT_EQ(error, "cannot read the flash file " + dir + "/missing.bin: No such file or directory");
  EXPECT_FALSE(sim.device().LoadFlashFile(dir, &error));
  // Only the start of the message is compared, because the reason the system gives for a folder is
  // left open. rfind with position 0 returns 0 just when the text begins with the prefix.
  EXPECT_EQ(error.rfind("cannot read the flash file " + dir + ": ", 0), 0u) << error;
  // Every failed load must leave the flash as it was, with no part of a file of the wrong size
  // taken over.
  EXPECT_EQ(sim.device().Flash(), before);
}

TEST(SimDevice, WritesItsFiles) {
  DirectSim sim;
  sim.Send(sim.Begin());
  sim.Send(kKnownErase);
  const ScratchDir scratch("q8sim-files");
  const std::string dir = scratch.Path().string();
  std::string error;
  ASSERT_TRUE(sim.device().WriteFlashFile(dir + "/sim-flash.bin", &error)) << error;
  std::ifstream in(dir + "/sim-flash.bin", std::ios::binary);
  // The extra parentheses around the first argument keep this from being read as the declaration
  // of a function.
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
  EXPECT_EQ(file, sim.device().Flash());
  ASSERT_TRUE(sim.device().WriteLogFile(dir + "/sim.log", &error)) << error;
  std::ifstream log(dir + "/sim.log");
  int lines = 0;
  for (std::string l; std::getline(log, l);) ++lines;
  // Begin Update and the erase have one answer each, so the log holds two received and two sent
  // messages.
  EXPECT_EQ(lines, 4);
  EXPECT_FALSE(sim.device().WriteLogFile("/nonexistent-dir/x.log", &error));
  EXPECT_EQ(error.rfind("cannot write the log file /nonexistent-dir/x.log: ", 0), 0u) << error;
  EXPECT_FALSE(sim.device().WriteFlashFile("/nonexistent-dir/x.bin", &error));
  EXPECT_EQ(error.rfind("cannot write the flash file /nonexistent-dir/x.bin: ", 0), 0u) << error;
}

}  // namespace
