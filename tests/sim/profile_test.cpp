/*
 * Feeds profile strings through sim::ParseProfile and checks both outcomes: the complete Profile a
 * valid text yields, and the exact message an invalid one leaves behind. Valid texts go through
 * the local Parse helper, and tables of cases compare its result with a default Profile on which
 * only the expected fields were changed. Invalid texts call ParseProfile directly, since they need
 * its empty result and its error string. The defaults are pinned on their own first, because the
 * table tests build on Profile{} and would not notice a changed default. The tests share no state,
 * so their order does not matter.
 */
#include "sim/profile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using sim::Letter;
using sim::Pattern;
using sim::Profile;
using sim::Reply;

// Parses a text that is meant to be valid. A failure is recorded with the text and the parser's
// message, but the test goes on with a default Profile, so later checks in the caller may fail as
// a consequence; look at the first failure.
Profile Parse(const std::string& text) {
  std::string error;
  const auto p = sim::ParseProfile(text, &error);
  EXPECT_TRUE(p.has_value()) << text << ": " << error;
  return p.value_or(Profile{});
}

// An empty text is valid and means no items at all, whereas an empty item beside a comma, as in
// "begin=0,", is an error. The values are written out here rather than compared with Profile{}, so
// that changing a default in the struct shows up.
TEST(Profile, EmptyTextGivesTheDefaults) {
  const Profile p = Parse("");
  EXPECT_EQ(p.signature, (std::array<std::uint8_t, 4>{0x6E, 0x00, 0x08, 0x00}));
  EXPECT_EQ(p.system, (sim::Version{'1', '.', '2', '0'}));
  EXPECT_EQ(p.preset, (sim::Version{'1', '.', '0', '0'}));
  EXPECT_EQ(p.boot, (sim::Version{'0', '.', '9', '0'}));
  EXPECT_EQ(p.submcu, (sim::Version{'1', '.', '0', '0'}));
  EXPECT_EQ(p.identify.kind, Reply::Kind::Normal);
  EXPECT_EQ(p.begin, (Reply{Reply::Kind::Status, 0}));
  EXPECT_EQ(p.end, (Reply{Reply::Kind::Status, 0}));
  // Without an erase or write item there is no pattern at all: the field is an empty optional, not
  // a Pattern without runs.
  EXPECT_FALSE(p.erase.has_value());
  EXPECT_FALSE(p.write.has_value());
  // The four maps are keyed by address and hold an entry only where an item named one.
  EXPECT_TRUE(p.eraseAt.empty() && p.writeAt.empty() && p.readAt.empty() && p.corruptAt.empty());
  EXPECT_EQ(p.readMax, kFlashSize);
  EXPECT_EQ(p.latencyMs, 0u);
  EXPECT_EQ(p.noise, 0u);
  EXPECT_EQ(p.stray, 0u);
  EXPECT_EQ(p.lose, 0u);
  // Absent is distinct from a chance of zero: "chaos=0:0" below yields a value whose percentage is
  // 0.
  EXPECT_FALSE(p.chaos.has_value());
  EXPECT_EQ(p.seed, 1u);
}

// Each item changes exactly the field it names: everything else stays at its default.
TEST(Profile, EachKeySetsOnlyItsOwnField) {
  // The table pairs a text with the change it should make. The lambdas capture nothing, so they
  // convert to the plain function pointer in expect; one that captured would not compile here.
  struct Case {
    const char* text;
    void (*expect)(Profile&);  // sets the expected field on a default profile
  } cases[] = {
      {"signature=6E002800",
       [](Profile& p) {
         // Eight hex digits make four bytes in the order written: 6E, 00, 28, 00.
         p.signature = {0x6E, 0x00, 0x28, 0x00};
       }},
      {"signature=7f7F0001",
       [](Profile& p) {
         // Hex digits are taken in either case, and 7F is the highest value a signature byte may
         // have.
         p.signature = {0x7F, 0x7F, 0x00, 0x01};
       }},
      {"system=2.00",
       [](Profile& p) {
         p.system = {'2', '.', '0', '0'};
       }},
      {"preset=blank",
       [](Profile& p) {
         // The word blank stands for four FF bytes. It has five letters, so it cannot be mistaken
         // for a version, which has exactly four characters.
         p.preset = {0xFF, 0xFF, 0xFF, 0xFF};
       }},
      {"boot=1 3x",
       [](Profile& p) {
         // Spaces inside a value count as characters and are kept; trimming or dropping them would
         // leave only three here.
         p.boot = {'1', ' ', '3', 'x'};
       }},
      {"submcu=9.99",
       [](Profile& p) {
         p.submcu = {'9', '.', '9', '9'};
       }},
      {"identify=silent",
       [](Profile& p) {
         // The number beside a kind other than Status is 0, and it has to be, as Reply is compared
         // as a whole.
         p.identify = {Reply::Kind::Silent, 0};
       }},
      {"identify=5",
       [](Profile& p) {
         p.identify = {Reply::Kind::Status, 5};
       }},
      {"identify=ok", [](Profile&) {}},
      {"begin=11",
       [](Profile& p) {
         // Status numbers are decimal: 11 is eleven, and the hex form 0x0B is refused in the
         // invalid cases further down.
         p.begin = {Reply::Kind::Status, 11};
       }},
      {"begin=silent",
       [](Profile& p) {
         p.begin = {Reply::Kind::Silent, 0};
       }},
      {"end=127",
       [](Profile& p) {
         p.end = {Reply::Kind::Status, 127};
       }},
      {"erase=3R",
       [](Profile& p) {
         p.erase = Pattern{{{3, Letter::Refuse}}};
       }},
      {"erase@170000=7R",
       [](Profile& p) {
         // Addresses are hex without a prefix, while the count in the pattern is decimal. An item
         // with an address fills the map only and leaves p.erase empty.
         p.eraseAt[0x170000] = Pattern{{{7, Letter::Refuse}}};
       }},
      {"write=15T16R1T",
       [](Profile& p) {
         // Runs are kept in the order written, with their counts: attempts 0-14 are silent, 15-30
         // are refused and 31 is silent again.
         p.write = Pattern{{{15, Letter::Silent}, {16, Letter::Refuse}, {1, Letter::Silent}}};
       }},
      {"write@4b000=1A2T",
       [](Profile& p) {
         // The address is stored as a number, so 4b000 and 4B000 give the same key.
         p.writeAt[0x4B000] = Pattern{{{1, Letter::Acknowledge}, {2, Letter::Silent}}};
       }},
      {"write@4B000=1L2A1L",
       [](Profile& p) {
         // Two runs of the same letter stay separate when another stands between them; merging
         // them would change which attempts are busy.
         p.writeAt[0x4B000] =
             Pattern{{{1, Letter::Busy}, {2, Letter::Acknowledge}, {1, Letter::Busy}}};
       }},
      {"write@4B000=1D2A",
       [](Profile& p) {
         p.writeAt[0x4B000] = Pattern{{{1, Letter::Double}, {2, Letter::Acknowledge}}};
       }},
      {"erase=3D1L",
       [](Profile& p) {
         p.erase = Pattern{{{3, Letter::Double}, {1, Letter::Busy}}};
       }},
      {"read@4AFFC=short",
       [](Profile& p) {
         // A read takes a single reply, not a pattern of counted letters, so the map holds a Reply
         // for the address.
         p.readAt[0x4AFFC] = {Reply::Kind::Short, 0};
       }},
      {"read@0=badcrc",
       [](Profile& p) {
         p.readAt[0] = {Reply::Kind::BadCrc, 0};
       }},
      {"read@1CBFE0=silent",
       [](Profile& p) {
         p.readAt[0x1CBFE0] = {Reply::Kind::Silent, 0};
       }},
      {"read@4AFFC=late",
       [](Profile& p) {
         p.readAt[0x4AFFC] = {Reply::Kind::Late, 0};
       }},
      {"read@170FE0=3",
       [](Profile& p) {
         p.readAt[0x170FE0] = {Reply::Kind::Status, 3};
       }},
      {"read@65FFC=ok",
       [](Profile& p) {
         // An explicit ok still makes an entry for its address, unlike "identify=ok", which leaves
         // the profile equal to the default.
         p.readAt[0x65FFC] = {Reply::Kind::Normal, 0};
       }},
      {"corrupt@4B000", [](Profile& p) { p.corruptAt[0x4B000] = std::nullopt; }},
      {"corrupt@4c000=1", [](Profile& p) { p.corruptAt[0x4C000] = 1; }},
      {"corrupt@0=4294967295", [](Profile& p) { p.corruptAt[0] = 4294967295u; }},
      // The first and last blocks and ranges that the update sends, and a read anywhere.
      {"write@0=1R",
       [](Profile& p) {
         p.writeAt[0] = Pattern{{{1, Letter::Refuse}}};
       }},
      {"write@1CB000=1R",
       [](Profile& p) {
         // The highest block start: 1CB000 plus a block of 1000 hex ends at 1CC000, the first
         // address that is out of range.
         p.writeAt[0x1CB000] = Pattern{{{1, Letter::Refuse}}};
       }},
      {"corrupt@170000", [](Profile& p) { p.corruptAt[0x170000] = std::nullopt; }},
      {"erase@0=1T",
       [](Profile& p) {
         p.eraseAt[0] = Pattern{{{1, Letter::Silent}}};
       }},
      {"erase@1C7000=1T",
       [](Profile& p) {
         // Erase addresses must be the start of a whole range, and this is the last of the five; a
         // block start inside a range, such as 1000, is refused.
         p.eraseAt[0x1C7000] = Pattern{{{1, Letter::Silent}}};
       }},
      {"read@4B001=ok",
       [](Profile& p) {
         // Reads need no alignment. The same address is refused after write@, which takes block
         // starts only.
         p.readAt[0x4B001] = {Reply::Kind::Normal, 0};
       }},
      {"readmax=1024", [](Profile& p) { p.readMax = 1024; }},
      {"readmax=1", [](Profile& p) { p.readMax = 1; }},
      {"readmax=1884160", [](Profile& p) { p.readMax = 1884160; }},
      {"latency=250", [](Profile& p) { p.latencyMs = 250; }},
      {"link=usb", [](Profile& p) { p.linkBytesPerSecond = 48000; }},
      {"link=din", [](Profile& p) { p.linkBytesPerSecond = 3125; }},
      {"link=12", [](Profile& p) { p.linkBytesPerSecond = 12000; }},
      {"link=none", [](Profile& p) { p.linkBytesPerSecond = 0; }},
      {"flash=40:7",
       [](Profile& p) {
         // The number before the colon is the erase time and the one after it the program time;
         // different values make a swap show.
         p.eraseMs = 40;
         p.programMs = 7;
       }},
      {"noise=3", [](Profile& p) { p.noise = 3; }},
      {"stray=5", [](Profile& p) { p.stray = 5; }},
      {"stray=10000", [](Profile& p) { p.stray = 10000; }},
      {"stray=0", [](Profile&) {}},
      {"lose=30", [](Profile& p) { p.lose = 30; }},
      {"lose=100", [](Profile& p) { p.lose = 100; }},
      {"lose=0", [](Profile&) {}},
      {"chaos=7",
       [](Profile& p) {
         // A seed without a percentage gets 5 percent.
         p.chaos = sim::Chaos{7, 5};
       }},
      {"chaos=7:20",
       [](Profile& p) {
         p.chaos = sim::Chaos{7, 20};
       }},
      {"chaos=0:0",
       [](Profile& p) {
         // Zero for both is still a given value, so the optional must be filled.
         p.chaos = sim::Chaos{0, 0};
       }},
      {"chaos=4294967295:100",
       [](Profile& p) {
         // The upper limits of both parts: the largest 32-bit seed and 100 percent. One more on
         // either side is refused below.
         p.chaos = sim::Chaos{4294967295u, 100};
       }},
      {"seed=4294967295", [](Profile& p) { p.seed = 4294967295u; }},
  };
  // A fresh default for each case keeps one case's change out of the next. Comparing whole
  // profiles also catches an item that sets its own field and disturbs another.
  for (const Case& c : cases) {
    Profile expected;
    c.expect(expected);
    EXPECT_EQ(Parse(c.text), expected) << c.text;
  }
}

// Items of different kinds, and the same key at two addresses, must add up rather than replace one
// another.
TEST(Profile, ItemsCombine) {
  Profile expected;
  expected.begin = {Reply::Kind::Status, 11};
  expected.writeAt[0x1000] = Pattern{{{2, Letter::Refuse}, {1, Letter::Silent}}};
  expected.writeAt[0x2000] = Pattern{{{1, Letter::Silent}}};
  expected.noise = 2;
  expected.seed = 9;
  EXPECT_EQ(Parse("begin=11,write@1000=2R1T,write@2000=1T,noise=2,seed=9"), expected);
  // corrupt@ADDR without a value stands among the others like any item.
  expected.corruptAt[0x1000] = std::nullopt;
  // The expected profile carries over from the first comparison, so the second text has to repeat
  // all its items and add the two corrupt items and readmax.
  expected.corruptAt[0x2000] = 3;
  expected.readMax = 512;
  EXPECT_EQ(Parse("begin=11,write@1000=2R1T,corrupt@1000,write@2000=1T,noise=2,corrupt@2000=3,"
                  "seed=9,readmax=512"),
            expected);
}

// Pattern::At counts attempts from 0 and answers Acknowledge once the runs are used up. For
// 2R1T1A1R, attempts 0 and 1 are refused, 2 is silent, 3 is acknowledged, 4 is refused, and 5 and
// 6 lie past the end.
TEST(Profile, PatternLettersFollowTheAttempts) {
  const Pattern p = Parse("write=2R1T1A1R").write.value();
  const Letter expected[] = {Letter::Refuse,      Letter::Refuse, Letter::Silent,
                             Letter::Acknowledge, Letter::Refuse, Letter::Acknowledge,
                             Letter::Acknowledge};
  for (std::uint64_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(p.At(i), expected[i]) << i;
  // The largest count allowed covers attempts 0 to 4294967294, so these two checks stand on either
  // side of its end. They would catch a count that is cut short or taken as signed.
  const Pattern big = Parse("erase=4294967295T").erase.value();
  EXPECT_EQ(big.At(4294967294u), Letter::Silent);
  EXPECT_EQ(big.At(4294967295u), Letter::Acknowledge);
}

// Messages are compared in full, so any change of wording in the parser has to be made here too.
// The cases also fix which complaint wins: "erase@1CC000=1R" is reported as out of range, not as a
// wrong range start.
TEST(Profile, InvalidItemsAreNamedWithWhatIsExpected) {
  // The order of the keys is part of the expected text, so a new key must be added at the same
  // place here as in the parser's list.
  const std::string keys =
      "expected one of signature, system, preset, boot, submcu, identify, begin, end, erase, "
      "write, latency, noise, seed, readmax, stray, lose, chaos, link, flash, erase@ADDR, "
      "write@ADDR, "
      "read@ADDR, corrupt@ADDR";
  const std::string pattern =
      "expected a pattern of counted letters A, R, T, L, D such as 15T16R1T (counts from 1)";
  const std::string corruptCount =
      "expected a count of writes 1-4294967295, or corrupt@ADDR alone for every write";
  // Builds the message for an address that is in range but starts no block. That covers addresses
  // off the 1000 hex grid, such as 4B001, and those on it but between regions, such as 171000,
  // which lies after 170FFF and before 1C7000.
  const auto notABlock = [](const std::string& item, const std::string& key) {
    return "invalid profile item '" + item +
           "': expected the start of a block that the update writes after " + key +
           "@, every 1000 from the start of BOOT 0-4AFFF, PRESET 4B000-65FFF, SYSTEM "
           "66000-16FFFF, SYSTEM VERSION 170000-170FFF or SUBMCU 1C7000-1CBFFF";
  };
  const std::string chaos =
      "expected a seed 0-4294967295, or SEED:PERCENT with a percentage 0-100, such as 7 or 7:20";
  const std::string ranges =
      "expected the start of a range that the update erases after erase@: 0, 4B000, 66000, "
      "170000 or 1C7000";
  // Strings are needed here because many messages are joined at run time. Items are counted from 1
  // in messages about empty ones. Repeated keys are matched by address value, so 4B000 and 04b000
  // clash, but the message quotes the second as it was typed.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"colour=red", "invalid profile item 'colour=red': unknown key 'colour', " + keys},
      {"begin", "invalid profile item 'begin': expected key=value"},
      {"begin=0,,end=0", "invalid profile: item 2 is empty: expected key=value"},
      {"begin=0,", "invalid profile: item 2 is empty: expected key=value"},
      {"signature=6E00080",
       "invalid profile item 'signature=6E00080': expected 8 hex digits, "
       "four bytes 00-7F, such as 6E000800"},
      {"signature=6E0008G0",
       "invalid profile item 'signature=6E0008G0': expected 8 hex digits, "
       "four bytes 00-7F, such as 6E000800"},
      {"signature=6E008000",
       "invalid profile item 'signature=6E008000': expected 8 hex digits, "
       "four bytes 00-7F, such as 6E000800"},
      {"system=1.2", "invalid profile item 'system=1.2': expected 4 printable characters or blank"},
      {"boot=1.\t0", "invalid profile item 'boot=1.\t0': expected 4 printable characters or blank"},
      {"identify=maybe",
       "invalid profile item 'identify=maybe': expected ok, silent or a status number 0-127"},
      {"begin=128", "invalid profile item 'begin=128': expected a status number 0-127 or silent"},
      {"end=-1", "invalid profile item 'end=-1': expected a status number 0-127 or silent"},
      {"end=0x0B", "invalid profile item 'end=0x0B': expected a status number 0-127 or silent"},
      {"write=RRT", "invalid profile item 'write=RRT': " + pattern},
      {"write=2X", "invalid profile item 'write=2X': " + pattern},
      {"erase=0R", "invalid profile item 'erase=0R': " + pattern},
      {"erase=3", "invalid profile item 'erase=3': " + pattern},
      {"erase=", "invalid profile item 'erase=': " + pattern},
      {"erase=2r", "invalid profile item 'erase=2r': " + pattern},
      {"write=1d", "invalid profile item 'write=1d': " + pattern},
      {"write=D", "invalid profile item 'write=D': " + pattern},
      {"write=4294967296T", "invalid profile item 'write=4294967296T': " + pattern},
      {"erase@1CC000=1R",
       "invalid profile item 'erase@1CC000=1R': expected a hex address below 1CC000 after erase@"},
      {"write@=1R",
       "invalid profile item 'write@=1R': expected a hex address below 1CC000 after write@"},
      {"read@xyz=ok",
       "invalid profile item 'read@xyz=ok': expected a hex address below 1CC000 after read@"},
      {"read@4AFFC=long",
       "invalid profile item 'read@4AFFC=long': expected ok, silent, short, "
       "badcrc, late or a status number 0-127"},
      {"read=ok", "invalid profile item 'read=ok': read needs a hex address, expected read@ADDR"},
      {"begin@10=1", "invalid profile item 'begin@10=1': unknown key 'begin@10', " + keys},
      {"latency=60001", "invalid profile item 'latency=60001': expected milliseconds 0-60000"},
      {"latency=fast", "invalid profile item 'latency=fast': expected milliseconds 0-60000"},
      {"link=0",
       "invalid profile item 'link=0': expected usb, din, none, or bytes per millisecond "
       "1-1000000"},
      {"link=fibre",
       "invalid profile item 'link=fibre': expected usb, din, none, or bytes per millisecond "
       "1-1000000"},
      {"flash=40",
       "invalid profile item 'flash=40': expected ERASE_MS:PROGRAM_MS, milliseconds 0-60000 per "
       "4 KB erased and per block"},
      {"flash=40:60001",
       "invalid profile item 'flash=40:60001': expected ERASE_MS:PROGRAM_MS, milliseconds "
       "0-60000 per 4 KB erased and per block"},
      {"noise=-2",
       "invalid profile item 'noise=-2': expected a count of requests 1-1000000, or 0 for off"},
      {"seed=4294967296", "invalid profile item 'seed=4294967296': expected a number 0-4294967295"},
      {"stray=", "invalid profile item 'stray=': expected a count of messages 0-10000"},
      {"stray=some", "invalid profile item 'stray=some': expected a count of messages 0-10000"},
      {"stray=10001", "invalid profile item 'stray=10001': expected a count of messages 0-10000"},
      {"stray", "invalid profile item 'stray': expected key=value"},
      {"lose=101", "invalid profile item 'lose=101': expected a percentage 0-100"},
      {"lose=5%", "invalid profile item 'lose=5%': expected a percentage 0-100"},
      {"lose=-1", "invalid profile item 'lose=-1': expected a percentage 0-100"},
      {"lose=", "invalid profile item 'lose=': expected a percentage 0-100"},
      {"chaos=", "invalid profile item 'chaos=': " + chaos},
      {"chaos=x", "invalid profile item 'chaos=x': " + chaos},
      {"chaos=7:", "invalid profile item 'chaos=7:': " + chaos},
      {"chaos=:5", "invalid profile item 'chaos=:5': " + chaos},
      {"chaos=7:101", "invalid profile item 'chaos=7:101': " + chaos},
      {"chaos=7:5:1", "invalid profile item 'chaos=7:5:1': " + chaos},
      {"chaos=7:5%", "invalid profile item 'chaos=7:5%': " + chaos},
      {"chaos=4294967296", "invalid profile item 'chaos=4294967296': " + chaos},
      {"begin=1,begin=2",
       "invalid profile item 'begin=2': begin is given twice, expected each key once"},
      {"write@4B000=1R,write@04b000=2R",
       "invalid profile item 'write@04b000=2R': write@04b000 is given twice, expected each key "
       "once"},
      {"corrupt@4B000=0", "invalid profile item 'corrupt@4B000=0': " + corruptCount},
      {"corrupt@4B000=", "invalid profile item 'corrupt@4B000=': " + corruptCount},
      {"corrupt@4B000=4294967296",
       "invalid profile item 'corrupt@4B000=4294967296': " + corruptCount},
      {"corrupt@4B000=1R", "invalid profile item 'corrupt@4B000=1R': " + corruptCount},
      {"corrupt@4B000=-1", "invalid profile item 'corrupt@4B000=-1': " + corruptCount},
      {"corrupt@1CC000",
       "invalid profile item 'corrupt@1CC000': expected a hex address below 1CC000 after corrupt@"},
      {"corrupt@=2",
       "invalid profile item 'corrupt@=2': expected a hex address below 1CC000 after corrupt@"},
      {"corrupt=1",
       "invalid profile item 'corrupt=1': corrupt needs a hex address, expected corrupt@ADDR or "
       "corrupt@ADDR=N"},
      {"corrupt",
       "invalid profile item 'corrupt': corrupt needs a hex address, expected corrupt@ADDR or "
       "corrupt@ADDR=N"},
      {"corrupt@4B000,corrupt@04b000=2",
       "invalid profile item 'corrupt@04b000=2': corrupt@04b000 is given twice, expected each "
       "key once"},
      {"read@4AFFC", "invalid profile item 'read@4AFFC': expected key=value"},
      // An address that the update never sends would never match.
      {"write@4B001=1R", notABlock("write@4B001=1R", "write")},
      {"write@4AFFC=1R", notABlock("write@4AFFC=1R", "write")},
      {"write@171000=1R", notABlock("write@171000=1R", "write")},
      {"corrupt@4B800", notABlock("corrupt@4B800", "corrupt")},
      {"erase@1000=1R", "invalid profile item 'erase@1000=1R': " + ranges},
      {"erase@1CBFFF=1T", "invalid profile item 'erase@1CBFFF=1T': " + ranges},
      {"write@4B000", "invalid profile item 'write@4B000': expected key=value"},
      {"readmax=0", "invalid profile item 'readmax=0': expected a count of bytes 1-1884160"},
      {"readmax=1884161",
       "invalid profile item 'readmax=1884161': expected a count of bytes 1-1884160"},
      {"readmax=4k", "invalid profile item 'readmax=4k': expected a count of bytes 1-1884160"},
      {"readmax", "invalid profile item 'readmax': expected key=value"},
      {"readmax@10=1", "invalid profile item 'readmax@10=1': unknown key 'readmax@10', " + keys},
      {"Begin=0", "invalid profile item 'Begin=0': unknown key 'Begin', " + keys},
      {" begin=0", "invalid profile item ' begin=0': unknown key ' begin', " + keys},
  };
  for (const Case& c : cases) {
    // The filler text makes a parser that fails without writing a message fail the comparison
    // below, and a message appended to old content would fail it as well.
    std::string error = "untouched";
    EXPECT_FALSE(sim::ParseProfile(c.text, &error).has_value()) << c.text;
    EXPECT_EQ(error, c.message) << c.text;
  }
}

// A good item in front must neither hide the error nor be blamed for it.
TEST(Profile, TheBadItemIsNamedAfterGoodOnes) {
  std::string error;
  EXPECT_FALSE(sim::ParseProfile("begin=11,end=x", &error).has_value());
  // The quotes are part of the search: a message quoting the whole text would contain end=x' but
  // not 'end=x', and so would not pass.
  EXPECT_NE(error.find("'end=x'"), std::string::npos);
}

}  // namespace
