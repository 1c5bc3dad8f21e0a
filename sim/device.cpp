/*
 * Plays the device's side of the update protocol against a flash held in memory. A message enters
 * through RecordReceived and Answer (Receive does both). Answer holds answerMutex_ while it resets
 * the per-request state, draws faults and strays, and lets Respond choose a handler. Replies go
 * through Send, which puts waiting strays first and may drop the reply; noise and strays go
 * straight to Emit, which logs and delivers. Locks nest with answerMutex_ outermost, then
 * dataMutex_ for the flash or senderMutex_ for delivery, so other threads can read the flash while
 * a long wait is under way.
 */
#include "sim/device.h"

#include <timescale.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "protocol/codecs.h"
#include "protocol/messages.h"
#include "sim/faults.h"

namespace sim {

namespace {

// Compares by subtraction, since address + count could wrap in 32 bits and let a huge range
// through. An empty range at address kFlashSize itself still passes.
bool InFlash(std::uint32_t address, std::uint64_t count) {
  return address <= kFlashSize && count <= kFlashSize - address;
}

}  // namespace

// profile_ is the first member declared, so it is already built when the seed and the versions are
// read from it for loseDraws_ and flash_.
Device::Device(Profile profile)
    : profile_(std::move(profile)),
      loseDraws_(Draws::kLose, profile_.seed),
      flash_(profile_.seed, {{kSystemVersionAddress, profile_.system},
                             {kPresetVersionAddress, profile_.preset},
                             {kBootVersionAddress, profile_.boot},
                             {kSubmcuVersionAddress, profile_.submcu}}) {
  // The noise messages' variable bytes and where the cycle starts come from the seed.
  std::mt19937 rng(profile_.seed);
  // The draws below share one generator, so their order is part of what a seed means: adding or
  // moving one changes the later bytes for the same seed.
  nextNoise_ = static_cast<int>(rng() % kNoiseKinds);
  static constexpr std::uint8_t kKnown[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x0A, 0x60};
  // Redraws until the command is none of the known ones; otherwise the noise meant as an unknown
  // command could be a real one.
  do {
    unknownCommand_ = static_cast<std::uint8_t>(rng() % 0x80);
  } while (std::find(std::begin(kKnown), std::end(kKnown), unknownCommand_) != std::end(kKnown));
  // rng() % 125 gives 0 to 124, so the sub-ID runs from 03 to 7F: past the Identity Request and
  // Reply, and still a 7-bit byte.
  unknownSubId_ = static_cast<std::uint8_t>(0x03 + rng() % (0x80 - 0x03));
  do {
    otherMaker_ = static_cast<std::uint8_t>(0x01 + rng() % 0x7D);  // 01-7D: not universal
  } while (otherMaker_ == msg::kManufacturerId);
  fragmentByte_ = static_cast<std::uint8_t>(rng() % 0x80);
  strays_ = PlanStrays(profile_.stray, profile_.seed);
  if (profile_.chaos) chaosDraws_.emplace(*profile_.chaos);
}

void Device::SetSender(Sender sender) {
  // Takes senderMutex_ alone, so a change of sender waits for one delivery at most, not for the
  // waits of a whole answer.
  std::lock_guard lock(senderMutex_);
  sender_ = std::move(sender);
}

void Device::SetPause(Pause pause) {
  std::lock_guard lock(answerMutex_);
  pause_ = std::move(pause);
}

void Device::Receive(const std::uint8_t* data, std::size_t length) {
  RecordReceived(data, length);
  Answer(data, length, plat::ScaledTickCount());
}

// Through the platform's Sleep unless replaced, so that the time scale shortens it like every
// wait of the program.
void Device::Wait(std::uint32_t milliseconds) {
  // A zero wait returns before the replaceable pause, so a replacement is called only for real
  // waits.
  if (milliseconds == 0) return;
  if (pause_) {
    pause_(milliseconds);
  } else {
    plat::ScaledSleep(milliseconds);
  }
}

// For example, at 3000 bytes per second a 7-byte message owes 7000: 2 ms are waited and 1000
// carried. The next makes 8000, again 2 ms with 2000 carried, and the third 9000, exactly 3 ms. So
// 21 bytes take 7 ms, where rounding each message down would give 6.
void Device::WaitOnLink(std::size_t length, std::uint64_t* owed) {
  if (profile_.linkBytesPerSecond == 0) return;
  // In bytes times milliseconds per second, so that no fraction is ever dropped.
  const std::uint64_t perMs = profile_.linkBytesPerSecond;
  *owed += static_cast<std::uint64_t>(length) * 1000;
  Wait(static_cast<std::uint32_t>(*owed / perMs));
  *owed %= perMs;
}

void Device::CrossLink(std::size_t length) {
  if (profile_.linkBytesPerSecond == 0) return;
  // Stays set from the first call on: Answer then stops charging incoming messages, which would
  // otherwise pay for the link twice. The separate remainder keeps this thread off linkOwed_,
  // which belongs to answerMutex_.
  portCrossesLink_ = true;
  WaitOnLink(length, &crossingOwed_);
}

// Unsigned subtraction stays right across the wrap: an arrival at FFFFFFF0 and a tick of 00000010
// give 32 ms elapsed. When the time has already passed, nothing is waited.
void Device::WaitSinceArrival(std::uint32_t milliseconds) {
  // The tick counts the same scaled milliseconds as Sleep, and wraps like a DWORD.
  const std::uint32_t elapsed = plat::ScaledTickCount() - arrivalTick_;
  if (elapsed < milliseconds) Wait(milliseconds - elapsed);
}

void Device::KeepRecord(bool keep) { log_.KeepRecord(keep); }

bool Device::StreamLog(const std::string& path, std::string* error) {
  return log_.StreamLog(path, error);
}

bool Device::EndLog(std::string* error) { return log_.EndLog(error); }

void Device::RecordReceived(const std::uint8_t* data, std::size_t length) {
  log_.Add(false, data, length);
}

// The link time is waited first, so the record and the sender get the message when it has crossed.
// The sender runs with senderMutex_ held, and answerMutex_ too, so it must not call SetSender,
// Receive or Answer from the same thread.
void Device::Emit(const std::uint8_t* data, std::size_t length) {
  WaitOnLink(length, &linkOwed_);
  log_.Add(true, data, length);
  std::lock_guard lock(senderMutex_);
  if (sender_) sender_(data, length);
}

// Strays go out even when the answer itself is then lost. The lose= draw is made only for an
// answer that it may take and that chaos has not already taken, so other answers do not advance
// its sequence.
void Device::Send(const std::uint8_t* data, std::size_t length) {
  SendStrays(&straysBefore_);
  // Lost on the way: never on the wire, so not in the record either.
  if (lost_ || (lossy_ && loseDraws_.Percent(profile_.lose))) return;
  Emit(data, length);
}

void Device::SendStrays(std::vector<StrayKind>* strays) {
  for (StrayKind kind : *strays) {
    const auto m = StrayMessage(kind);
    Emit(m.data(), m.size());
  }
  // Emptied so that the second call, at the end of Answer, sends only what no answer has already
  // carried out.
  strays->clear();
}

void Device::SendStatus(std::uint8_t status) {
  std::uint8_t buffer[msg::kStatusLength];
  Send(buffer, msg::BuildStatus(buffer, Model(), status));
}

// Kinds other than Status send nothing here; a caller that has a normal answer to give must build
// it itself.
void Device::SendReply(const Reply& reply) {
  if (reply.kind == Reply::Kind::Status) SendStatus(reply.status);
}

std::vector<std::uint8_t> Device::NoiseMessage(int index) const {
  const std::uint8_t m = Model();
  switch (index) {
    case 0:
      return {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7};  // Identity Request
    case 1:
      return {0xF0, 0x52, 0x00, m, 0x01, 0xF7};  // command 01
    case 2:
      return {0xF0, 0x52, 0x00, m, 0x03, 0xF7};  // command 03
    case 3:
      return {0xF0, 0x52, 0x00, m, 0x04, 0xF7};  // command 04
    case 4:
      return {0xF0, 0x52, 0x00, m, 0x05, 0xF7};  // command 05
    case 5:
      return {0xF0, 0x52, 0x00, m, unknownCommand_, 0xF7};
    case 6:
      return {0xF0, 0x7E, 0x00, 0x06, unknownSubId_, 0xF7};
    case 7:
      // Bytes 4 and 5 are 00, so a reader that skipped the maker byte would take this for a Status
      // of OK.
      return {0xF0, otherMaker_, 0x00, 0x00, 0x00, 0x00, fragmentByte_, 0xF7};
    // A tail of a Status without its F0: nothing may take it for a message.
    case 8:
      return {0x52, 0x00, m, 0x00, 0x00, fragmentByte_, 0xF7};
    // Cut short before its command byte.
    default:
      // Index 9, the last of the cycle. The message has 4 bytes, so byte 4, where the command is
      // read, does not exist.
      return {0xF0, 0x52, 0x00, 0xF7};
  }
}

std::vector<std::uint8_t> Device::StrayMessage(StrayKind kind) const {
  const std::uint8_t m = Model();
  switch (kind) {
    case StrayKind::Status:
      // A Status of 00, which reads just like the acknowledgement of a request.
      return {0xF0, 0x52, 0x00, m, 0x00, 0x00, 0xF7};
    case StrayKind::Command02:
      return {0xF0, 0x52, 0x00, m, 0x02, 0xF7};
    case StrayKind::IdentityReply: {
      std::vector<std::uint8_t> out(msg::kIdentityReplyLength);
      msg::BuildIdentityReply(out.data(), profile_.signature.data(), kSimulatorRevision);
      return out;
    }
    case StrayKind::MemoryData:
      break;
  }
  // Reads the flash under dataMutex_, so the caller must not hold that mutex. The CRC is computed
  // from the same bytes, so the message is a valid one that merely was not asked for.
  const std::vector<std::uint8_t> boot = ReadFlash(kBootVersionAddress, 4);
  std::vector<std::uint8_t> out(msg::MemoryDataLength(4));
  msg::BuildMemoryData(out.data(), m, boot.data(), 4, Crc32(boot.data(), 4));
  return out;
}

// Goes by the header bytes alone: an erase or write with a broken frame still counts as
// EraseOrWrite, although its handler will refuse it.
RequestClass Device::ClassOf(const std::uint8_t* data, std::size_t length) {
  const msg::Received r = msg::Recognise(data, length);
  if (r.kind != msg::Kind::Manufacturer) return RequestClass::Other;
  if (r.command == msg::kEraseFlash || r.command == msg::kWriteBlock)
    return RequestClass::EraseOrWrite;
  return r.command == msg::kReadMemory ? RequestClass::Read : RequestClass::Other;
}

// Status messages are left out because they are the updater's own acknowledgements; counting them
// would shift the request numbers that noise and strays are planned by. A malformed request does
// count.
bool Device::IsRequest(const std::uint8_t* data, std::size_t length) const {
  const msg::Received r = msg::Recognise(data, length);
  return r.kind == msg::Kind::IdentityRequest ||
         (r.kind == msg::Kind::Manufacturer && r.command != msg::kStatus);
}

void Device::Answer(const std::uint8_t* data, std::size_t length, std::uint32_t arrivalTick) {
  std::lock_guard lock(answerMutex_);
  arrivalTick_ = arrivalTick;
  // The whole message has crossed the link before the device can act on it: here, unless the
  // port held the program's send while it crossed.
  if (!portCrossesLink_) WaitOnLink(length, &linkOwed_);
  // Cleared for each message, since a fault or loss left over from the previous request would
  // otherwise spoil this one's answer.
  lossy_ = false;
  lost_ = false;
  chaos_ = {};
  if (IsRequest(data, length)) {
    const std::uint64_t request = requests_++;
    if (chaosDraws_) {
      // Drawn for each request, even one whose answer a pattern in the profile will decide, so
      // that such a pattern does not shift the draws of later requests.
      chaos_ = chaosDraws_->Next(ClassOf(data, length));
      // Other requests may meet only a stray, and no key names them.
      if (chaos_.fault == Fault::Stray && ClassOf(data, length) == RequestClass::Other)
        straysBefore_.push_back(chaos_.stray);
    }
    // Requests count from 0, so a noise of 3 sends a message at requests 2, 5 and 8. It goes ahead
    // of the answer and is never subject to loss.
    if (profile_.noise != 0 && (request + 1) % profile_.noise == 0) {
      const auto noise = NoiseMessage(nextNoise_);
      nextNoise_ = (nextNoise_ + 1) % kNoiseKinds;
      Emit(noise.data(), noise.size());
    }
    // Relies on strays_ being in request order: the index only moves forward, and several strays
    // may share one request.
    for (; nextStray_ < strays_.size() && strays_[nextStray_].request == request; ++nextStray_) {
      const Stray& stray = strays_[nextStray_];
      (stray.beforeAnswer ? straysBefore_ : straysAfter_).push_back(stray.kind);
    }
  }
  Respond(data, length);
  // Strays meant for before an answer that never came still go, where it would have gone.
  SendStrays(&straysBefore_);
  SendStrays(&straysAfter_);
}

void Device::Respond(const std::uint8_t* data, std::size_t length) {
  const msg::Received r = msg::Recognise(data, length);
  switch (r.kind) {
    case msg::Kind::IdentityRequest: {
      // A malformed Identity Request gets silence, whereas the malformed manufacturer requests
      // below get a refusal.
      if (length != msg::kIdentityRequestLength || !msg::IsWellFormed(data, length)) return;
      if (profile_.identify.kind == Reply::Kind::Normal) {
        std::uint8_t reply[msg::kIdentityReplyLength];
        Send(reply, msg::BuildIdentityReply(reply, profile_.signature.data(), kSimulatorRevision));
      } else {
        SendReply(profile_.identify);
      }
      return;
    }
    case msg::Kind::Manufacturer:
      break;
    default:
      return;  // the updater's Identity Reply, other universal messages, noise: nothing to say
  }

  switch (r.command) {
    case msg::kStatus:
      return;  // the updater's answer to something the device sent
    case msg::kBeginUpdate:
      if (length != msg::kBeginUpdateLength || !msg::IsWellFormed(data, length))
        return SendStatus(kReplyRefused);
      // Only a Begin that is answered with OK opens the update. After a refused or silent one, a
      // closed device keeps answering erases and writes with kReplyNotUpdating.
      if (profile_.begin.kind == Reply::Kind::Status && profile_.begin.status == kReplyOk) {
        updating_ = true;
        // Patterns and corruption counts start over with each update, so a repeated update meets
        // the same faults at the same attempts.
        eraseAttempts_.clear();
        writeAttempts_.clear();
        storedWrites_.clear();
      }
      return SendReply(profile_.begin);
    case msg::kEndUpdate:
      if (length != msg::kEndUpdateLength || !msg::IsWellFormed(data, length))
        return SendStatus(kReplyRefused);
      // The update ends whatever answer the profile sets for End Update, even a refusal or
      // silence.
      updating_ = false;
      return SendReply(profile_.end);
    case msg::kEraseFlash:
      return HandleErase(data, length);
    case msg::kWriteBlock:
      return HandleWrite(data, length);
    case msg::kReadMemory:
      return HandleRead(data, length);
    default:
      return SendStatus(kReplyRefused);  // a command this device does not handle
  }
}

// A pattern for the address wins outright, even when its letter is Acknowledge. Without one, the
// general pattern decides, and chaos applies only where that leaves an Acknowledge. Stray and Lost
// keep the letter: the request is carried out as usual and only what goes over the wire changes.
Letter Device::NextLetter(const std::optional<Pattern>& every,
                          const std::map<std::uint32_t, Pattern>& at, std::uint32_t address,
                          std::map<std::uint32_t, std::uint64_t>* attempts) {
  // Counts from 0 per address, so a retry of the same block takes the next letter while other
  // blocks keep their own place.
  const std::uint64_t attempt = (*attempts)[address]++;
  const auto it = at.find(address);
  if (it != at.end()) return it->second.At(attempt);
  const Letter letter = every ? every->At(attempt) : Letter::Acknowledge;
  if (letter != Letter::Acknowledge) return letter;
  switch (chaos_.fault) {
    case Fault::Refuse:
      return Letter::Refuse;
    case Fault::Silent:
      return Letter::Silent;
    case Fault::Busy:
      return Letter::Busy;
    case Fault::Double:
      return Letter::Double;
    case Fault::Stray:
      straysBefore_.push_back(chaos_.stray);
      break;
    case Fault::Lost:
      lost_ = true;
      break;
    default:
      break;
  }
  return letter;
}

void Device::AnswerAfterLatency(Letter letter, std::uint8_t statusIfAcknowledged) {
  if (letter == Letter::Silent) return;
  // Answers go out one at a time, so a busy request holds back the answers to later ones.
  Wait(letter == Letter::Busy ? kBusyMs : profile_.latencyMs);
  const std::uint8_t status = letter == Letter::Refuse ? kReplyRefused : statusIfAcknowledged;
  SendStatus(status);
  // Each of the two goes through Send, so lose= can take one and leave the other.
  if (letter == Letter::Double) SendStatus(status);
}

void Device::HandleErase(const std::uint8_t* data, std::size_t length) {
  std::uint32_t address = 0, count = 0;
  if (!msg::ParseEraseFlash(data, length, &address, &count)) return SendStatus(kReplyRefused);
  if (!updating_) return SendStatus(kReplyNotUpdating);
  // Drawn after the frame and update checks, so a request turned away by those uses up no attempt.
  const Letter letter = NextLetter(profile_.erase, profile_.eraseAt, address, &eraseAttempts_);
  // A refused or silent erase leaves the flash as it was; the status passed here is not used for
  // either letter.
  if (letter == Letter::Refuse || letter == Letter::Silent)
    return AnswerAfterLatency(letter, kReplyOk);
  if (!InFlash(address, count)) return AnswerAfterLatency(letter, kReplyOutOfRange);
  {
    std::lock_guard lock(dataMutex_);
    flash_.Erase(address, count);
  }
  // Rounds up to whole blocks: a range one byte longer than a block takes two blocks' time, and an
  // empty one takes none. The wait comes after dataMutex_ is released, so readers of the flash are
  // not held up by it.
  Wait(profile_.eraseMs * ((count + kBlockSize - 1) / kBlockSize));
  AnswerAfterLatency(letter, kReplyOk);
}

void Device::HandleWrite(const std::uint8_t* data, std::size_t length) {
  msg::WriteBlockRequest w{};
  if (!msg::ParseWriteBlock(data, length, &w)) return SendStatus(kReplyRefused);
  if (!updating_) return SendStatus(kReplyNotUpdating);
  const Letter letter = NextLetter(profile_.write, profile_.writeAt, w.address, &writeAttempts_);
  if (letter == Letter::Refuse || letter == Letter::Silent)
    return AnswerAfterLatency(letter, kReplyOk);
  std::vector<std::uint8_t> block(w.count);
  // Both the unpacked size and the CRC must match before the flash is touched. The attempt has
  // been counted by now, so a damaged block also uses up a letter.
  if (Unpack7(block.data(), w.packed, w.packedLength) != static_cast<int>(w.count) ||
      Crc32(block.data(), w.count) != w.crc)
    return AnswerAfterLatency(letter, kReplyRefused);
  if (!InFlash(w.address, w.count)) return AnswerAfterLatency(letter, kReplyOutOfRange);
  // Asked only once the block is certain to be stored, because the call itself counts a stored
  // write.
  const bool corrupt = CorruptsStoredWrite(w.address);
  {
    std::lock_guard lock(dataMutex_);
    unerasedBytesWritten_ += flash_.Program(w.address, block.data(), w.count);
    // Flipped after the AND, so that the cell ends as (old AND data) XOR 1: a flip of the data
    // before it would vanish whenever bit 0 of the cell was already clear.
    if (corrupt) flash_.Toggle(w.address, 0x01);
  }
  // Set only here, so lose= can hide a success but never a refusal. The updater that sends the
  // block again then writes over programmed cells, which unerasedBytesWritten_ shows unless they
  // were erased in between.
  lossy_ = profile_.lose != 0;  // stored, whatever becomes of the acknowledgement
  Wait(profile_.programMs);
  AnswerAfterLatency(letter, kReplyOk);
}

// An address listed without a number is corrupted at each stored write. With a number of 2, stored
// writes 0 and 1 are corrupted and the third is kept as sent.
bool Device::CorruptsStoredWrite(std::uint32_t address) {
  const auto it = profile_.corruptAt.find(address);
  if (it == profile_.corruptAt.end()) return false;
  const std::uint64_t stored = storedWrites_[address]++;
  return !it->second || stored < *it->second;
}

// Reads need no Begin Update and do not wait latencyMs; only a Late reply delays them, besides the
// link.
void Device::HandleRead(const std::uint8_t* data, std::size_t length) {
  std::uint32_t address = 0, count = 0;
  if (!msg::ParseReadMemory(data, length, &address, &count)) return SendStatus(kReplyRefused);
  // Short reads are exempt from lose=. In a longer one each message is drawn for separately, so
  // part of the data may arrive.
  lossy_ = profile_.lose != 0 && count > kShortReadCount;
  Reply reply;
  // An entry for this address overrides chaos altogether, including its strays and losses.
  if (const auto it = profile_.readAt.find(address); it != profile_.readAt.end()) {
    reply = it->second;
  } else {
    switch (chaos_.fault) {
      case Fault::Short:
        reply.kind = Reply::Kind::Short;
        break;
      case Fault::BadCrc:
        reply.kind = Reply::Kind::BadCrc;
        break;
      case Fault::Late:
        reply.kind = Reply::Kind::Late;
        break;
      case Fault::Lost:
        // Holds for the whole request, so each message of a read answered in several parts is
        // dropped.
        lost_ = true;
        break;
      case Fault::Stray:
        straysBefore_.push_back(chaos_.stray);
        break;
      default:
        break;
    }
  }
  switch (reply.kind) {
    case Reply::Kind::Silent:
      return;
    case Reply::Kind::Status:
      return SendStatus(reply.status);
    case Reply::Kind::Short: {
      // An empty Memory Data takes 0 + 17 bytes, the same as a Read Memory request, so that
      // constant sizes the buffer. This answer goes out before the range check, even for an
      // address outside the flash.
      std::uint8_t out[msg::kReadMemoryLength];
      return Send(out, msg::BuildMemoryData(out, Model(), nullptr, 0, Crc32(nullptr, 0)));
    }
    case Reply::Kind::Late:
      // Later than the program waits for this read, counted from its arrival: an answer that
      // comes while the program already waits for another.
      WaitSinceArrival(count <= kShortReadCount ? kLateShortReadMs : kLateReadMs);
      break;
    case Reply::Kind::Normal:
    case Reply::Kind::BadCrc:
      break;
  }
  if (!InFlash(address, count)) return SendStatus(kReplyOutOfRange);
  // At most readmax bytes, in messages of at most a block's size each, one after the other; a
  // count of 0 gets one empty message.
  const std::uint32_t served = std::min(count, profile_.readMax);
  // Sized for the largest message and reused; the last one may be shorter, and Send gets its real
  // length.
  std::vector<std::uint8_t> out(msg::MemoryDataLength(std::min(served, kBlockSize)));
  std::uint32_t offset = 0;
  // For example, with readMax at one and a half blocks, a read of two blocks gets one full message
  // and one of half a block. Testing at the end is what gives a count of 0 its one message.
  do {
    const std::uint32_t n = std::min(served - offset, kBlockSize);
    const std::vector<std::uint8_t> bytes = ReadFlash(address + offset, n);
    // Flipping one bit guarantees a value that differs from the right CRC, whatever the data.
    std::uint32_t crc = Crc32(bytes.data(), n);
    // badcrc spoils the message that holds the byte at the address read.
    if (reply.kind == Reply::Kind::BadCrc && offset == 0) crc ^= 0x00000001u;
    Send(out.data(), msg::BuildMemoryData(out.data(), Model(), bytes.data(), n, crc));
    offset += n;
  } while (offset < served);
}

std::vector<LoggedMessage> Device::Record() const { return log_.Record(); }

std::vector<std::uint8_t> Device::Flash() const {
  std::lock_guard lock(dataMutex_);
  return flash_.All();
}

std::vector<std::uint8_t> Device::ReadFlash(std::uint32_t address, std::uint32_t count) const {
  // An empty result means the range does not fit; nothing is cut to size, so callers that need
  // count bytes must check the range first.
  if (!InFlash(address, count)) return {};
  std::vector<std::uint8_t> bytes(count);
  std::lock_guard lock(dataMutex_);
  flash_.Read(address, count, bytes.data());
  return bytes;
}

std::uint64_t Device::UnerasedBytesWritten() const {
  std::lock_guard lock(dataMutex_);
  return unerasedBytesWritten_;
}

bool Device::Updating() const { return updating_; }

void Device::WriteLog(std::ostream& out) const { log_.Write(out); }

bool Device::WriteLogFile(const std::string& path, std::string* error) const {
  return log_.WriteFile(path, error);
}

bool Device::WriteFlashFile(const std::string& path, std::string* error) const {
  // Works on a copy, so the flash is not locked during the disk write.
  const std::vector<std::uint8_t> flash = Flash();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out)
    out.write(reinterpret_cast<const char*>(flash.data()),
              static_cast<std::streamsize>(flash.size()));
  // Closing flushes the buffer, so a failure to write the last bytes shows in the test below. A
  // failed open is caught by the same test.
  out.close();
  if (!out) {
    if (error) *error = "cannot write the flash file " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool Device::LoadFlashFile(const std::string& path, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return fail("cannot read the flash file " + path + ": " + ec.message());
  if (size != kFlashSize) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "; a flash file holds exactly %u bytes (%X hex)",
                  static_cast<unsigned>(kFlashSize), static_cast<unsigned>(kFlashSize));
    return fail("the flash file " + path + " holds " + std::to_string(size) + " bytes" + expected);
  }
  // The file is read into a buffer first, so a failure on the way leaves the flash untouched and
  // no lock is held during the disk access.
  std::vector<std::uint8_t> content(kFlashSize);
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read the flash file " + path + ": " + std::strerror(errno));
  in.read(reinterpret_cast<char*>(content.data()), static_cast<std::streamsize>(content.size()));
  // Catches a file that became shorter after its size was checked.
  if (in.gcount() != static_cast<std::streamsize>(content.size()))
    return fail("cannot read the flash file " + path + ": it ended early");
  // The same order as in Answer, where the handlers take dataMutex_ inside answerMutex_; the
  // reverse order here could deadlock with a running request.
  std::lock_guard answering(answerMutex_);
  std::lock_guard lock(dataMutex_);
  flash_.Assign(content);
  return true;
}

}  // namespace sim
