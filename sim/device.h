// The simulated device: answers the updater's SysEx requests as the device would, with a flash
// that behaves like flash, faults taken from a profile, and a record of every message.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "protocol/replies.h"
#include "sim/faults.h"
#include "sim/flash.h"
#include "sim/message_log.h"
#include "sim/profile.h"
#include "sim/responder.h"

namespace sim {

// Number of unsolicited messages that `noise` cycles through.
constexpr int kNoiseKinds = 10;

class Device : public Responder {
 public:
  explicit Device(Profile profile = {});
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Where answers go. May be changed while the device runs.
  void SetSender(Sender sender) override;

  // How the device waits before a late answer (latency, busy, late reads): the platform's Sleep,
  // which the time scale shortens like every wait of the program, unless replaced, e.g. by a
  // fuzz target that runs each input without waiting. Set before the device is attached.
  using Pause = std::function<void(std::uint32_t milliseconds)>;
  void SetPause(Pause pause);

  // Records one received message and answers it. Messages are answered one at a time, in the
  // order of the calls.
  void Receive(const std::uint8_t* data, std::size_t length);
  // The two halves of Receive, for attachments that take a message on one thread and answer it
  // on another: the record then keeps the time of arrival, and `arrivalTick` (GetTickCount()
  // when the message arrived) is what a late answer counts its wait from.
  void RecordReceived(const std::uint8_t* data, std::size_t length) override;
  void Answer(const std::uint8_t* data, std::size_t length, std::uint32_t arrivalTick) override;
  void CrossLink(std::size_t length) override;

  // Whether messages go into the record (the default). A run that writes no log may do without:
  // the record keeps a copy of every block. Set before the device is attached.
  void KeepRecord(bool keep);
  // Writes each message to `path` as it comes, one line as WriteLog writes it, so that the file
  // follows the device while it runs and keeps what it did however the run ends. Call before
  // the device is attached; false with *error when the file cannot be created.
  bool StreamLog(const std::string& path, std::string* error);
  // Ends that file; false with *error when any of it could not be written.
  bool EndLog(std::string* error);
  // The record and the file behind the calls above.
  MessageLog& Log() { return log_; }

  // ---- what the device holds; safe to call while it runs ----
  std::vector<LoggedMessage> Record() const;
  std::vector<std::uint8_t> Flash() const;
  std::vector<std::uint8_t> ReadFlash(std::uint32_t address, std::uint32_t count) const;
  // Bytes written by Write Block over flash bytes that were not erased (not FF) first.
  std::uint64_t UnerasedBytesWritten() const;
  bool Updating() const;
  const Profile& GetProfile() const { return profile_; }

  // One line per message: "ELAPSED_MS rx|tx HEX HEX ...".
  void WriteLog(std::ostream& out) const;
  // Return false with *error saying why when the file cannot be written.
  bool WriteLogFile(const std::string& path, std::string* error) const;
  bool WriteFlashFile(const std::string& path, std::string* error) const;
  // Replaces the whole flash with a file WriteFlashFile wrote, as a device that keeps its flash
  // across runs: the file's content stands in place of the profile's versions and old content.
  // The file must hold exactly kFlashSize bytes; otherwise returns false with *error naming the
  // file and why, and the flash is unchanged. Waits for the message being answered, so it is
  // safe at any time (though not from the Sender), but call it before the device is attached:
  // an updater that is already talking to it would see its flash change under it.
  bool LoadFlashFile(const std::string& path, std::string* error);

  // The unsolicited message number `index` (0 to kNoiseKinds - 1) of the noise cycle.
  std::vector<std::uint8_t> NoiseMessage(int index) const;
  // The unasked message of a stray of that kind, as the device would send it now (a Memory Data
  // carries the BOOT version bytes that the flash holds).
  std::vector<std::uint8_t> StrayMessage(StrayKind kind) const;

 private:
  // A message of the device's own: in the record and out, whatever request is being answered.
  void Emit(const std::uint8_t* data, std::size_t length);
  // An answer to the request being answered: the strays meant for before it go first, then the
  // answer, unless it is lost on its way.
  void Send(const std::uint8_t* data, std::size_t length);
  void SendStrays(std::vector<StrayKind>* strays);
  void Respond(const std::uint8_t* data, std::size_t length);
  void SendStatus(std::uint8_t status);
  void SendReply(const Reply& reply);  // Status or silence
  bool IsRequest(const std::uint8_t* data, std::size_t length) const;
  static RequestClass ClassOf(const std::uint8_t* data, std::size_t length);
  void HandleErase(const std::uint8_t* data, std::size_t length);
  void HandleWrite(const std::uint8_t* data, std::size_t length);
  void HandleRead(const std::uint8_t* data, std::size_t length);
  // Whether this stored write of the block at address is to be corrupted; counts it.
  bool CorruptsStoredWrite(std::uint32_t address);
  // The pattern letter for this attempt of the request at address; where no pattern decides,
  // chaos's draw for the request applies.
  Letter NextLetter(const std::optional<Pattern>& every, const std::map<std::uint32_t, Pattern>& at,
                    std::uint32_t address, std::map<std::uint32_t, std::uint64_t>* attempts);
  void AnswerAfterLatency(Letter letter, std::uint8_t statusIfAcknowledged);
  void Wait(std::uint32_t milliseconds);
  // The time `length` bytes take on the link, waited in whole milliseconds: what is left of a
  // millisecond is carried to the next message (in *owed), so that many short messages add up
  // right.
  void WaitOnLink(std::size_t length, std::uint64_t* owed);
  // Waits until `milliseconds` have passed since the message being answered arrived.
  void WaitSinceArrival(std::uint32_t milliseconds);
  std::uint8_t Model() const { return profile_.signature[0]; }

  const Profile profile_;

  std::atomic<bool> updating_{false};
  std::mutex answerMutex_;  // one message answered at a time; guards the state below
  std::map<std::uint32_t, std::uint64_t> eraseAttempts_, writeAttempts_;
  std::map<std::uint32_t, std::uint64_t> storedWrites_;  // at the corrupt@ADDR addresses
  Pause pause_;
  std::uint32_t arrivalTick_ = 0;  // of the message being answered
  // Link time not yet waited, under 1 ms, in bytes times 1000; under answerMutex_.
  std::uint64_t linkOwed_ = 0;
  // The same for the messages that CrossLink took across, on its one thread; and whether it
  // has, so that Answer does not wait for them again.
  std::uint64_t crossingOwed_ = 0;
  std::atomic<bool> portCrossesLink_{false};
  std::uint64_t requests_ = 0;  // requests received, the number of the next one
  std::vector<Stray> strays_;   // of stray=, in request order
  std::size_t nextStray_ = 0;
  std::vector<StrayKind> straysBefore_, straysAfter_;  // of the request being answered
  bool lossy_ = false;  // whether lose= may take the answers being sent
  Draws loseDraws_;
  std::optional<ChaosDraws> chaosDraws_;  // of chaos=
  ChaosDraw chaos_;                       // its draw for the request being answered
  bool lost_ = false;                     // chaos lost the answer being sent
  int nextNoise_ = 0;
  std::uint8_t unknownCommand_, unknownSubId_, otherMaker_, fragmentByte_;

  std::mutex senderMutex_;
  Sender sender_;

  mutable std::mutex dataMutex_;  // guards what tests read while the device runs
  FlashMemory flash_;
  std::uint64_t unerasedBytesWritten_ = 0;
  MessageLog log_;
};

}  // namespace sim
