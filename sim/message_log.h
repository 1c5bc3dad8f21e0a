// The record of every message that crossed the simulator's ports, kept in memory and, when asked,
// written to a file as it comes: one line a message, "ELAPSED_MS rx|tx HEX HEX ...".
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

struct LoggedMessage {
  std::chrono::steady_clock::duration elapsed;  // since the log was made
  bool sent;                                    // false: received from the updater
  std::vector<std::uint8_t> bytes;
};

class MessageLog {
 public:
  MessageLog();
  MessageLog(const MessageLog&) = delete;
  MessageLog& operator=(const MessageLog&) = delete;

  // Whether messages go into the record in memory (the default).
  void KeepRecord(bool keep);
  // Writes each message to `path` as it comes, so that the file follows the messages and keeps
  // what passed however the run ends; false with *error when the file cannot be created.
  bool StreamLog(const std::string& path, std::string* error);
  // Ends that file; false with *error when any of it could not be written.
  bool EndLog(std::string* error);

  // One message, stamped now. Any thread.
  void Add(bool sent, const std::uint8_t* data, std::size_t length);

  std::vector<LoggedMessage> Record() const;
  void Write(std::ostream& out) const;
  // False with *error saying why when the file cannot be written.
  bool WriteFile(const std::string& path, std::string* error) const;

 private:
  const std::chrono::steady_clock::time_point start_;
  mutable std::mutex mutex_;
  std::vector<LoggedMessage> record_;
  std::atomic<bool> keepRecord_{true};
  std::atomic<bool> streaming_{false};
  std::FILE* file_ = nullptr;  // the streamed log, under mutex_
  std::string path_;
  int error_ = 0;  // errno of the first write to it that failed
};

}  // namespace sim
