/*
 * Records messages with the time since construction, in memory, in a streamed file or both. Add
 * serves both under one mutex, so file and record share one order. A failed stream write doesn't
 * stop Add; the first errno stays in error_ until EndLog closes the file and reports it.
 */
#include "sim/message_log.h"

#include <hostfile.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>

namespace sim {

namespace {

std::string LogLine(const LoggedMessage& m) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(m.elapsed).count();
  std::string line = std::to_string(ms) + (m.sent ? " tx" : " rx");
  // Holds a space, two hex digits and the terminating zero.
  char hex[4];
  for (std::uint8_t b : m.bytes) {
    std::snprintf(hex, sizeof hex, " %02X", b);
    line += hex;
  }
  return line + '\n';
}

}  // namespace

MessageLog::MessageLog() : start_(std::chrono::steady_clock::now()) {}

void MessageLog::KeepRecord(bool keep) { keepRecord_ = keep; }

bool MessageLog::StreamLog(const std::string& path, std::string* error) {
  std::lock_guard lock(mutex_);
  file_ = plat::file::CreateTruncated(path);
  if (file_ == nullptr) {
    *error = "cannot write the log file " + path + ": " + std::strerror(errno);
    return false;
  }
  path_ = path;
  streaming_ = true;
  return true;
}

bool MessageLog::EndLog(std::string* error) {
  std::lock_guard lock(mutex_);
  if (file_ == nullptr) return true;
  // fclose writes out what is still buffered and so can fail too; an earlier error takes
  // precedence.
  if (std::fclose(file_) != 0 && error_ == 0) error_ = errno;
  file_ = nullptr;
  streaming_ = false;
  if (error_ == 0) return true;
  *error = "cannot write the log file " + path_ + ": " + std::strerror(error_);
  return false;
}

void MessageLog::Add(bool sent, const std::uint8_t* data, std::size_t length) {
  if (!keepRecord_ && !streaming_) return;
  LoggedMessage m{std::chrono::steady_clock::now() - start_, sent, {data, data + length}};
  std::lock_guard lock(mutex_);
  if (file_ != nullptr) {
    const std::string line = LogLine(m);
    // Flushed at once: whoever follows the file sees each message as it passes.
    if ((std::fputs(line.c_str(), file_) < 0 || std::fflush(file_) != 0) && error_ == 0)
      error_ = errno;
  }
  // Comes last because the move empties m, which LogLine has to read first.
  if (keepRecord_) record_.push_back(std::move(m));
}

std::vector<LoggedMessage> MessageLog::Record() const {
  std::lock_guard lock(mutex_);
  return record_;
}

void MessageLog::Write(std::ostream& out) const {
  // Record returns a copy, so the mutex isn't held during the output and a slow stream doesn't
  // block Add.
  for (const LoggedMessage& m : Record()) out << LogLine(m);
}

bool MessageLog::WriteFile(const std::string& path, std::string* error) const {
  std::ofstream out(path, std::ios::trunc);
  if (out) Write(out);
  // Closing flushes the buffer, so a write that fails only then still shows in the check below.
  out.close();
  if (!out) {
    if (error) *error = "cannot write the log file " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace sim
