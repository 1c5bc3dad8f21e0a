/*
 * Plays the device's side of a recorded trace: it checks each message from the program against the
 * next "out" line and sends back the "in" lines that followed it, spaced as in the trace. Load
 * reads and parses the file, and the constructor groups its lines into a prelude and exchanges.
 * The first SetSender with a real sender starts the prelude on its own thread; Answer waits for it
 * to finish, then takes one exchange per call until a message differs. mutex_ guards the position
 * and the outcome, senderMutex_ the sending and the halt.
 */
#include "sim/replay.h"

#include <timescale.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace sim {

namespace {

// How long one sleep of a wait lasts at most, in real milliseconds: what Halt waits for at worst.
constexpr double kSliceRealMs = 20;

std::string Hex(const std::uint8_t* data, std::size_t length) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(length * 3);
  for (std::size_t i = 0; i < length; ++i) {
    if (i > 0) text += ' ';
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0x0F];
  }
  return text;
}

// Past the end it returns words that fit Compare's report, as in "trace 0x03, sent ends there".
std::string ByteText(const std::vector<std::uint8_t>& bytes, std::size_t index) {
  if (index >= bytes.size()) return "ends there";
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", bytes[index]);
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The words of a line, split at spaces and tabs.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while ((at = line.find_first_not_of(" \t", at)) != std::string::npos) {
    // The last word has no separator after it; min turns npos into the line's length.
    const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// One line, or *error saying what is wrong with it.
std::optional<TraceLine> ParseLine(const std::string& line, std::string* error) {
  const std::vector<std::string> words = Words(line);
  if (words.empty()) {
    *error = "expected ELAPSED_MS out|in HEX, not an empty line";
    return std::nullopt;
  }
  TraceLine parsed;
  const std::string& ms = words[0];
  // At most 19 digits, so stoull below cannot overflow 64 bits.
  if (ms.size() > 19 || ms.find_first_not_of("0123456789") != std::string::npos) {
    *error = "expected the elapsed milliseconds, not \"" + ms + "\"";
    return std::nullopt;
  }
  parsed.ms = std::stoull(ms);
  if (words.size() < 2 || (words[1] != "out" && words[1] != "in")) {
    *error = "expected out or in after the milliseconds" +
             (words.size() < 2 ? std::string() : ", not \"" + words[1] + "\"");
    return std::nullopt;
  }
  parsed.out = words[1] == "out";
  if (words.size() < 3) {
    *error = "expected the message's bytes after " + words[1];
    return std::nullopt;
  }
  for (std::size_t i = 2; i < words.size(); ++i) {
    const std::string& word = words[i];
    const int high = word.size() == 2 ? HexDigit(word[0]) : -1;
    const int low = word.size() == 2 ? HexDigit(word[1]) : -1;
    if (high < 0 || low < 0) {
      *error = "expected a byte as two hexadecimal digits, not \"" + word + "\"";
      return std::nullopt;
    }
    parsed.bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return parsed;
}

}  // namespace

// Stops at the first bad line. Blank lines are errors, but a final newline adds none and a CR
// before it is dropped. Times may repeat but not go back, which Answer relies on when it subtracts
// them.
std::optional<std::vector<TraceLine>> ParseTrace(const std::string& text, std::string* error) {
  std::vector<TraceLine> lines;
  std::istringstream in(text);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string why;
    auto parsed = ParseLine(line, &why);
    if (parsed && !lines.empty() && parsed->ms < lines.back().ms)
      why = std::to_string(parsed->ms) + " ms is earlier than the " +
            std::to_string(lines.back().ms) + " ms of the line before";
    if (!why.empty()) {
      *error = "line " + std::to_string(number) + ": " + why;
      return std::nullopt;
    }
    parsed->number = number;
    lines.push_back(std::move(*parsed));
  }
  return lines;
}

// Lines in, out, in, in, out give a prelude of one message and two exchanges, the first with two
// answers and the second with none.
Replay::Replay(std::vector<TraceLine> trace) {
  if (!trace.empty()) lastLine_ = trace.back().number;
  for (TraceLine& line : trace) {
    if (line.out) {
      exchanges_.push_back({std::move(line), {}});
    } else if (exchanges_.empty()) {
      prelude_.push_back(std::move(line));
    } else {
      exchanges_.back().answers.push_back(std::move(line));
    }
  }
}

std::unique_ptr<Replay> Replay::Load(const std::string& path, std::string* error) {
  std::string text;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  int why = file == nullptr ? errno : 0;
  if (file != nullptr) {
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
      text.append(buffer, n);
    if (std::ferror(file)) why = errno != 0 ? errno : EIO;
    std::fclose(file);
  }
  if (why != 0) {
    *error = "cannot read the trace file " + path + ": " + std::strerror(why);
    return nullptr;
  }
  auto trace = ParseTrace(text, error);
  if (!trace) {
    *error = "the trace file " + path + ", " + *error;
    return nullptr;
  }
  if (trace->empty()) {
    *error = "the trace file " + path + " holds no message";
    return nullptr;
  }
  return std::make_unique<Replay>(std::move(*trace));
}

// The halt comes first so that a prelude still waiting gives up within a slice; joining first
// would sit through the rest of it.
Replay::~Replay() {
  Halt();
  if (preludeThread_.joinable()) preludeThread_.join();
}

// Once this returns, the previous sender is no longer being called, since Emit holds senderMutex_
// during a call. The prelude starts at most once, and its clock starts here, not when the thread
// gets to run.
void Replay::SetSender(Sender sender) {
  const bool given = static_cast<bool>(sender);
  {
    std::lock_guard lock(senderMutex_);
    sender_ = std::move(sender);
  }
  std::lock_guard lock(mutex_);
  if (!given || preludeStarted_) return;
  preludeStarted_ = true;
  if (prelude_.empty()) return;
  preludePlaying_ = true;
  preludeThread_ = std::thread([this, start = plat::ScaledTickCount()] { PlayPrelude(start); });
}

void Replay::PlayPrelude(std::uint32_t startTick) {
  for (const TraceLine& line : prelude_) {
    if (!WaitUntil(startTick, line.ms)) break;
    Emit(line);
  }
  {
    // Reached after a halt too, or an Answer waiting for the prelude would never wake.
    std::lock_guard lock(mutex_);
    preludePlaying_ = false;
  }
  preludeDone_.notify_all();
}

void Replay::RecordReceived(const std::uint8_t* data, std::size_t length) {
  log_.Add(false, data, length);
}

// Blocks the caller until the last answer has gone out or the replay is halted. It does not log
// the message; RecordReceived does that. After a mismatch, later messages get neither answer nor
// report.
void Replay::Answer(const std::uint8_t* data, std::size_t length, std::uint32_t arrivalTick) {
  const Exchange* exchange = nullptr;
  std::string report;
  Report notify;
  {
    std::unique_lock lock(mutex_);
    // The program has spoken: unasked messages that have not begun by now never go.
    preludeStarted_ = true;
    preludeDone_.wait(lock, [this] { return !preludePlaying_; });
    if (ended_ || halted_) return;
    report = Compare(data, length);
    if (report.empty()) {
      exchange = &exchanges_[next_++];
    } else {
      ended_ = true;
      mismatch_ = report;
      // Copied so that it is called without the lock and may itself call Mismatch().
      notify = onMismatch_;
    }
  }
  if (exchange == nullptr) {
    if (notify) notify(report);
    return;
  }
  // Each answer as long after the message's arrival as the trace has it after the "out" line.
  for (const TraceLine& line : exchange->answers) {
    // With "out" at 1200 and "in" at 1250, the answer goes 50 ms after arrivalTick.
    if (!WaitUntil(arrivalTick, line.ms - exchange->out.ms)) return;
    Emit(line);
  }
}

// Called with mutex_ held; empty means a match. Bytes count from 0, and a message that is only cut
// short differs where the shorter one ends: trace 01 02 03 against sent 01 02 reports byte 2.
std::string Replay::Compare(const std::uint8_t* data, std::size_t length) const {
  if (next_ == exchanges_.size())
    return "replay: trace line " + std::to_string(lastLine_) +
           ": the trace ends, but the program sent: " + Hex(data, length);
  const TraceLine& expected = exchanges_[next_].out;
  const std::vector<std::uint8_t> sent(data, data + length);
  if (sent == expected.bytes) return {};
  const auto differ =
      std::mismatch(expected.bytes.begin(), expected.bytes.end(), sent.begin(), sent.end());
  const auto index = static_cast<std::size_t>(differ.first - expected.bytes.begin());
  return "replay: trace line " + std::to_string(expected.number) +
         ": the program sent a message that differs at byte " + std::to_string(index) + " (trace " +
         ByteText(expected.bytes, index) + ", sent " + ByteText(sent, index) +
         ")\n  trace: " + Hex(expected.bytes.data(), expected.bytes.size()) +
         "\n  sent:  " + Hex(data, length);
}

// Returns false only when halted. Sleeping in slices lets a halt be noticed soon; the floor of 1
// keeps a small time scale from making sleeps of zero.
bool Replay::WaitUntil(std::uint32_t fromTick, std::uint64_t ms) {
  // The tick counts the program's clock, as ScaledSleep does, and wraps like a DWORD.
  const auto slice = static_cast<std::uint64_t>(std::max(1.0, kSliceRealMs * plat::GetTimeScale()));
  while (!halted_) {
    // Unsigned subtraction survives the wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
    const std::uint64_t elapsed = plat::ScaledTickCount() - fromTick;
    if (elapsed >= ms) return true;
    plat::ScaledSleep(static_cast<std::uint32_t>(std::min(ms - elapsed, slice)));
  }
  return false;
}

// Logging and sending share one lock, so the log has the order in which messages went out. The
// message is logged even when no sender is set.
void Replay::Emit(const TraceLine& line) {
  std::lock_guard lock(senderMutex_);
  if (halted_) return;
  log_.Add(true, line.bytes.data(), line.bytes.size());
  if (sender_) sender_(line.bytes.data(), line.bytes.size());
}

void Replay::OnMismatch(Report report) {
  std::lock_guard lock(mutex_);
  onMismatch_ = std::move(report);
}

std::string Replay::Mismatch() const {
  std::lock_guard lock(mutex_);
  return mismatch_;
}

// Waits for a send in progress; after it returns, Emit sends nothing more. Nothing here resets it.
void Replay::Halt() {
  std::lock_guard lock(senderMutex_);
  halted_ = true;
}

}  // namespace sim
