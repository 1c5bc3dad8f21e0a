// Text made fit for UTF-8 output, on either host (hostconsole.h).
#include <hostconsole.h>

namespace plat::console {

namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0 when none starts there; `*part`
// is then the length of its longest start that some sequence could still continue (at least 1).
std::size_t Sequence(std::string_view bytes, std::size_t at, std::size_t* part) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
  const unsigned char lead = byte(0);
  *part = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range, which the lead narrows
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;  // a continuation byte, C0, C1 or F5 to FF: never a lead
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= bytes.size()) return 0;
    const unsigned char c = byte(i);
    const bool fits = i == 1 ? c >= low && c <= high : c >= 0x80 && c <= 0xBF;
    if (!fits) return 0;
    *part = i + 1;
  }
  return length;
}

}  // namespace

std::string ReplaceNonUtf8(std::string_view bytes) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t part = 1;
    if (const std::size_t length = Sequence(bytes, at, &part)) {
      text.append(bytes.substr(at, length));
      at += length;
    } else {
      // One replacement for the longest start of a sequence that broke off, as Unicode
      // recommends: the next byte may begin a character of its own.
      text += kReplacement;
      at += part;
    }
  }
  return text;
}

}  // namespace plat::console
