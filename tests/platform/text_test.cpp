// Text for UTF-8 output (hostconsole.h): what is not UTF-8 becomes U+FFFD, one for each longest
// start of a sequence that breaks off and one for each byte that starts none; UTF-8 passes as it
// is.
#include <gtest/gtest.h>
#include <hostconsole.h>

#include <string>

namespace {

#define FFFD "\xEF\xBF\xBD"

TEST(ReplaceNonUtf8, KeepsUtf8AndReplacesEachBrokenPartOnce) {
  const struct {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"KORU Q8", "KORU Q8"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      // The shortest and the longest of each length, and the edges the lead byte narrows.
      {"\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBF",
       "\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBF"},
      {"\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF"},
      // Bytes that start nothing: a continuation, C0, C1, F5 to FF.
      {"\x80\xBF", FFFD FFFD},
      {"\xC0\xAF \xC1\xBF", FFFD FFFD " " FFFD FFFD},
      {"\xF5\x80\x80\x80", FFFD FFFD FFFD FFFD},
      {"\xFF\xFE", FFFD FFFD},
      // Overlong, surrogate, above U+10FFFF: the lead alone starts no sequence.
      {"\xE0\x9F\xBF", FFFD FFFD FFFD},
      {"\xED\xA0\x80", FFFD FFFD FFFD},
      {"\xF0\x8F\xBF\xBF", FFFD FFFD FFFD FFFD},
      {"\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
      // Cut short, in the middle and at the end: one replacement for what was there.
      {"\xE3\x82 x", FFFD " x"},
      {"\xF0\x9F\x8Ex", FFFD "x"},
      {"x\xE3\x82", "x" FFFD},
      {"\xF0\x9F\x8E", FFFD},
      // A new lead ends the sequence before it and starts its own.
      {"\xE3\xE3\x81\x82", FFFD "\xE3\x81\x82"},
      // Code page 932, as Windows names the device on a Japanese system.
      {"USB \x83\x49\x81\x5B\x83\x66", "USB " FFFD "I" FFFD "[" FFFD "f"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plat::console::ReplaceNonUtf8(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
}

#undef FFFD

}  // namespace
