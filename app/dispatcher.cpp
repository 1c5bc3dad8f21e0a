// The reply dispatcher, the senders and the waits: the window's side of the device protocol.
#include "app/dispatcher.h"

#include <atomicref.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "app/H4sUpdatorDlg.h"
#include "app/engine.h"
#include "protocol/codecs.h"
#include "protocol/messages.h"
#include "protocol/replies.h"

BYTE g_deviceData[4 + kDeviceDataAreaSize];
std::atomic<int32_t> g_readCount{0};

std::uint8_t g_txBuffer[kTxBufferSize];
IdentityReply g_identityReply;

namespace {
// The dispatcher's own buffer for its answers: g_txBuffer belongs to the worker. Only the timer
// thread uses it, one tick after the other.
BYTE g_answerBuffer[msg::kIdentityReplyLength > msg::kStatusLength ? msg::kIdentityReplyLength
                                                                   : msg::kStatusLength];

// For the answers that no sync request waits for.
constexpr auto kNoSync = [](DWORD) { return false; };
}  // namespace

BYTE ModelId() { return plat::atomic::Load(g_deviceData[0]); }

void StoreDeviceSignature(const BYTE signature[4]) {
  std::memcpy(g_deviceData + 1, signature + 1, 3);
  plat::atomic::Store(g_deviceData[0], signature[0]);
}

int CH4sUpdatorDlg::SendSysEx(const BYTE* data, DWORD length) {
  MIDIHDR header;
  std::memset(&header, 0, sizeof header);
  header.lpData = reinterpret_cast<LPSTR>(const_cast<BYTE*>(data));
  header.dwBufferLength = length;
  return m_midiOut.SendLong(&header) ? 0 : -1;
}

int CH4sUpdatorDlg::SendRequest(std::size_t length, DWORD syncCount) {
  BeginRequest(syncCount);
  return SendSysEx(g_txBuffer, static_cast<DWORD>(length));
}

int CH4sUpdatorDlg::SendIdentityRequest(DWORD syncCount) {
  return SendRequest(msg::BuildIdentityRequest(g_txBuffer), syncCount);
}

int CH4sUpdatorDlg::SendIdentityReply() {
  g_identityReply.CopyTo(g_answerBuffer);
  return SendSysEx(g_answerBuffer, msg::kIdentityReplyLength);
}

int CH4sUpdatorDlg::SendStatus(BYTE status) {
  const std::size_t n = msg::BuildStatus(g_answerBuffer, ModelId(), status);
  return SendSysEx(g_answerBuffer, static_cast<DWORD>(n));
}

int CH4sUpdatorDlg::SendBeginUpdate(BYTE model) {
  return SendRequest(msg::BuildBeginUpdate(g_txBuffer, model));
}

int CH4sUpdatorDlg::SendEndUpdate(BYTE model) {
  return SendRequest(msg::BuildEndUpdate(g_txBuffer, model));
}

int CH4sUpdatorDlg::SendWriteBlock(BYTE model, const BYTE* data, DWORD address, DWORD count) {
  if (count == 0 || count > kBlockSize) return -1;
  return SendRequest(msg::BuildWriteBlock(g_txBuffer, model, address, data, count));
}

int CH4sUpdatorDlg::SendEraseFlash(BYTE model, DWORD address, DWORD count) {
  return SendRequest(msg::BuildEraseFlash(g_txBuffer, model, address, count));
}

int CH4sUpdatorDlg::SendReadMemory(DWORD address, DWORD count, DWORD syncCount) {
  return SendRequest(msg::BuildReadMemory(g_txBuffer, ModelId(), address, count), syncCount);
}

void CALLBACK CH4sUpdatorDlg::PollTimerProc(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  reinterpret_cast<CH4sUpdatorDlg*>(user)->DispatchReplies();
}

void CH4sUpdatorDlg::BeginRequest(DWORD syncCount) {
  std::lock_guard lock(m_answerLock);
  if (syncCount != 0)
    m_answers.SentSync();
  else
    m_answers.Sent();
  m_syncCount = syncCount;
  m_identityReplyTaken = false;
  ++m_requestSerial;
  // A signal still pending belongs to an earlier request; the closing window's stays.
  if (m_replyStatus != kReplyAborted) m_replyEvent->ResetEvent();
}

template <class Matches, class Store>
bool CH4sUpdatorDlg::Answered(Matches matchesSync, Store store) {
  std::lock_guard lock(m_answerLock);
  if (!m_answers.Arrived(matchesSync(m_syncCount))) return false;
  store();
  m_answeredSerial = m_requestSerial;
  return true;
}

void CH4sUpdatorDlg::DispatchReplies() {
  // The answers sent here (a status, the Identity Reply) go out unexamined: nothing waits on
  // them, and one that cannot go out is the asking device's loss, as with the device itself.
  bool taken = false;
  for (const SysexNode* node; (node = m_midiIn.Front()) != nullptr; m_midiIn.Pop()) {
    const msg::Received m = msg::Recognise(node->data, node->length);
    BYTE b = 0;
    switch (m.kind) {
      case msg::Kind::Manufacturer:
        switch (m.command) {
          case msg::kStatus:
            // A Status without its status byte is too short to mean anything.
            if (m.At(msg::kStatusByte, &b)) taken |= Answered(kNoSync, [&] { m_replyStatus = b; });
            break;
          case msg::kBeginUpdate:
          case msg::kEndUpdate:
          case msg::kAcknowledgedCommand:
            SendStatus(kReplyOk);
            break;
          case msg::kWriteBlock:
            taken |= Answered(kNoSync, [&] { m_replyStatus = kReplyOk; });
            break;
          case msg::kUnansweredCommand:
            break;
          case msg::kReadMemory:
            taken |= HandleMemoryData(m);
            break;
          default:
            SendStatus(kReplyRefused);
            break;
        }
        break;
      case msg::Kind::IdentityRequest:
        SendIdentityReply();
        break;
      case msg::Kind::IdentityReply:
        taken |= Answered([](DWORD sync) { return sync == kSyncByIdentityReply; },
                          [&] {
                            m_replyStatus = kReplyOk;
                            m_identityReplyTaken = true;
                            std::memcpy(m_deviceSignature, m.bytes + msg::kSignatureByte, 4);
                            // The software revision; a reply too short to carry it leaves none, so
                            // that an earlier device's mark can never pass for this one's.
                            if (m.length >= msg::kRevisionByte + 4)
                              std::memcpy(m_deviceRevision, m.bytes + msg::kRevisionByte, 4);
                            else
                              std::memset(m_deviceRevision, 0, 4);
                          });
        break;
      case msg::Kind::OtherGeneralInformation:
        SendStatus(kReplyRefused);
        break;
      case msg::Kind::Drop:
        break;
    }
  }
  // The worker wakes once the messages that came together have all been counted: a repeated
  // answer right behind the first then finds no request waiting yet, rather than passing for the
  // answer of the request that the worker would send next.
  if (!taken) return;
  std::lock_guard lock(m_answerLock);
  if (m_answeredSerial == m_requestSerial) m_replyEvent->SetEvent();
}

bool CH4sUpdatorDlg::HandleMemoryData(const msg::Received& m) {
  msg::MemoryData md;
  // Too short to carry its reply kind: no effect.
  if (!msg::ParseMemoryData(m, &md)) return false;
  // Another reply kind answers no read of the program's: it ends a waiting request's wait
  // without a status of its own.
  if (!md.replyKind) return Answered(kNoSync, [] {});
  // The answer of a sync read is the one Memory Data that carries the count it asked for.
  const auto sync = [&](DWORD count) {
    return count > kSyncByIdentityReply && md.complete && md.count == count;
  };
  return Answered(sync, [&] {
    int32_t status = 1;
    if (md.subCommand && md.complete &&
        static_cast<std::uint64_t>(g_readCount.load()) + md.count <= kDeviceDataAreaSize) {
      BYTE* area = g_deviceData + 4 + g_readCount;
      const int n = Unpack7(area, md.packed, md.packedLength);
      if (Crc32(area, static_cast<std::uint32_t>(n)) == md.crc) {
        g_readCount += n;
        status = 0;
      }
    }
    m_replyStatus = status;
  });
}

int CH4sUpdatorDlg::WaitForReply(DWORD timeoutMs) {
  const bool woken = WaitForSingleObject(m_replyEvent->m_hObject, timeoutMs) == WAIT_OBJECT_0;
  std::lock_guard lock(m_answerLock);
  // An answer taken just as the wait ran out is still this request's. A wake with none is the
  // closing window's, which has stored its status.
  if (woken || m_answers.Answered()) return 0;
  m_answers.GiveUp();
  // The device may still answer: that answer is counted, never taken for a later request's.
  m_realignNeeded = true;
  return -1;
}

int CH4sUpdatorDlg::Sync() {
  for (int failures = 0;;) {
    // Each attempt asks for a count of its own, so that the late answer of an earlier attempt
    // can never pass for this one's.
    m_syncSerial = m_syncSerial % kSyncCounts + 1;
    const DWORD count = kSyncFirstCount + m_syncSerial - 1;
    g_readCount = 0;
    // A read that cannot go out gets no answer: the wait below ends it.
    SendReadMemory(kBootVersionAddress, count, count);
    const int wait = WaitForReply(kBlockWaitMs);
    if (Closing()) return Abort();
    if (wait == 0) {
      m_realignNeeded = false;
      return 0;
    }
    if (!RepeatAfterFailure(&failures)) {
      CString text;
      text.Format("the device did not answer the sync read at 0x%06X",
                  static_cast<unsigned>(kBootVersionAddress));
      Outcome failure = Outcome::Failed(text, Outcome::Cause::NoAnswer);
      failure.address = kBootVersionAddress;
      return FailQuietly(failure);
    }
  }
}

int CH4sUpdatorDlg::FailSync(UINT stringId) {
  return LastOutcome().IsAborted() ? -1 : Fail(stringId);
}

bool RepeatAfterFailure(int* failures, int limit) {
  if (++*failures >= limit) return false;
  Sleep(kRepeatPauseMs);
  return true;
}

int CH4sUpdatorDlg::Realign() {
  if (!m_realignNeeded) return 0;
  return Sync();
}

bool CH4sUpdatorDlg::InDoubt() {
  std::lock_guard lock(m_answerLock);
  return m_answers.InDoubt();
}

void CH4sUpdatorDlg::Trust() {
  std::lock_guard lock(m_answerLock);
  m_answers.Trust();
}

int CH4sUpdatorDlg::ReadMemory(DWORD address, DWORD count, BYTE* out) {
  const auto failed = [&](Outcome::Cause cause) {
    Outcome failure = Outcome::Failed(cause == Outcome::Cause::NoAnswer
                                          ? "the device did not answer the read"
                                          : "the device's answer to the read failed its check",
                                      cause);
    failure.address = address;
    return FailQuietly(failure);
  };
  if (Realign() != 0) return Closing() ? -1 : failed(Outcome::Cause::NoAnswer);
  g_readCount = 0;
  // A read that cannot go out gets no answer: the wait below ends it.
  SendReadMemory(address, count);
  if (WaitForReply(kReadMemoryTimeoutMs) != 0) return failed(Outcome::Cause::NoAnswer);
  if (Closing()) return Abort();
  if (m_replyStatus != kReplyOk) return failed(Outcome::Cause::BadAnswer);
  // Fewer bytes than asked for would leave an earlier read's bytes in the data area, to be taken
  // for the device's.
  if (g_readCount < static_cast<int32_t>(count) ||
      g_readCount < static_cast<int32_t>(kVersionLength))
    return failed(Outcome::Cause::BadAnswer);
  std::memcpy(out, g_deviceData + 4, kVersionLength);
  return 0;
}
