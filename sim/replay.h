// A device that plays back a trace of the updater (--trace): when the program sends the message
// that the trace's next "out" line holds, it sends the "in" lines that followed that line, each
// as long after the message's arrival as the trace recorded it after the "out" line. The trace's
// stamps are the program's own clock, so a replay at the time scale of the recording keeps its
// timing. "In" lines before the first "out" go out unasked, as long after the start as recorded.
// The first message that differs from the trace's next "out" line ends the replay: nothing more
// is sent, and the difference is reported once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/message_log.h"
#include "sim/responder.h"

namespace sim {

// One line of a trace: "ELAPSED_MS out|in HEX".
struct TraceLine {
  int number = 0;        // in the file, from 1
  std::uint64_t ms = 0;  // the program's clock when the message passed
  bool out = false;      // sent by the program; else received by it
  std::vector<std::uint8_t> bytes;
};

// The lines of a trace as --trace writes them (a line may end in CR LF). Nullopt with *error
// naming the line and what is wrong with it ("line 3: ...").
std::optional<std::vector<TraceLine>> ParseTrace(const std::string& text, std::string* error);

class Replay : public Responder {
 public:
  // The trace must hold at least one line.
  explicit Replay(std::vector<TraceLine> trace);
  // The trace in the file at `path`; null with *error saying why it cannot be read, or which
  // line is wrong ("the trace file PATH, line 3: ...").
  static std::unique_ptr<Replay> Load(const std::string& path, std::string* error);
  ~Replay() override;  // Halt(), and the unasked messages' thread ends
  Replay(const Replay&) = delete;
  Replay& operator=(const Replay&) = delete;

  // The first sender given starts the clock of the unasked messages before the first "out" line.
  void SetSender(Sender sender) override;
  void RecordReceived(const std::uint8_t* data, std::size_t length) override;
  // Compares the message with the trace's next "out" line and sends what followed it; an answer
  // waits until the unasked messages before the first "out" line have gone.
  void Answer(const std::uint8_t* data, std::size_t length, std::uint32_t arrivalTick) override;

  // Called once, on the answering thread, with the report of the message that ended the replay.
  // Set before the replay is attached.
  using Report = std::function<void(const std::string& text)>;
  void OnMismatch(Report report);
  // That report ("replay: trace line N: ..." and, for a message that differs, a line with each
  // message), or empty while the replay goes on.
  std::string Mismatch() const;

  // Sends nothing more and ends any wait at once, so that the ports can close without waiting
  // for the trace's spacing.
  void Halt();

  MessageLog& Log() { return log_; }

 private:
  // An "out" line and the "in" lines after it, up to the next "out" line.
  struct Exchange {
    TraceLine out;
    std::vector<TraceLine> answers;
  };

  void PlayPrelude(std::uint32_t startTick);
  // Waits until `ms` of the program's clock have passed since `fromTick`; false once halted.
  bool WaitUntil(std::uint32_t fromTick, std::uint64_t ms);
  void Emit(const TraceLine& line);
  // The report for a message that is not the trace's next "out" line; empty when it is.
  std::string Compare(const std::uint8_t* data, std::size_t length) const;

  std::vector<TraceLine> prelude_;  // "in" lines before the first "out" line
  std::vector<Exchange> exchanges_;
  int lastLine_ = 0;

  mutable std::mutex mutex_;  // guards the state below
  std::condition_variable preludeDone_;
  bool preludeStarted_ = false;
  bool preludePlaying_ = false;
  std::size_t next_ = 0;  // the exchange whose "out" line comes next
  bool ended_ = false;
  std::string mismatch_;
  Report onMismatch_;

  std::atomic<bool> halted_{false};
  std::mutex senderMutex_;
  Sender sender_;
  std::thread preludeThread_;
  MessageLog log_;
};

}  // namespace sim
