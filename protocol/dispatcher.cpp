// The reply dispatcher, the senders and the waits: the window's side of the device protocol.
#include "protocol/dispatcher.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "app/H4sUpdatorDlg.h"
#include "protocol/codecs.h"
#include "protocol/messages.h"
#include "protocol/replies.h"

BYTE g_deviceData[4 + kDeviceDataAreaSize];
std::atomic<int32_t> g_readCount{0};

std::uint8_t g_txBuffer[kTxBufferSize];
IdentityReply g_identityReply;

void IdentityReply::StoreSignature(const std::uint8_t signature[4]) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | signature[i];
  signature_.store(v, std::memory_order_release);
}

void IdentityReply::CopyTo(std::uint8_t out[msg::kIdentityReplyLength]) const {
  const std::uint32_t v = signature_.load(std::memory_order_acquire);
  const std::uint8_t signature[4] = {
      static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
      static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  msg::BuildIdentityReply(out, signature, kRevision);
}

namespace {
// The dispatcher's own buffer for its answers: g_txBuffer belongs to the worker. Only the timer
// thread uses it, one tick after the other.
BYTE g_answerBuffer[msg::kIdentityReplyLength > msg::kStatusLength ? msg::kIdentityReplyLength
                                                                   : msg::kStatusLength];

constexpr DWORD kReadMemoryTimeoutMs = 60000;
}  // namespace

BYTE ModelId() { return std::atomic_ref<BYTE>(g_deviceData[0]).load(); }

void StoreDeviceSignature(const BYTE signature[4]) {
  std::memcpy(g_deviceData + 1, signature + 1, 3);
  std::atomic_ref<BYTE>(g_deviceData[0]).store(signature[0]);
}

int CH4sUpdatorDlg::SendSysEx(const BYTE* data, DWORD length) {
  MIDIHDR header;
  std::memset(&header, 0, sizeof header);
  header.lpData = reinterpret_cast<LPSTR>(const_cast<BYTE*>(data));
  header.dwBufferLength = length;
  return m_midiOut.SendLong(&header) ? 0 : -1;
}

int CH4sUpdatorDlg::SendIdentityRequest() {
  const std::size_t n = msg::BuildIdentityRequest(g_txBuffer);
  return SendSysEx(g_txBuffer, static_cast<DWORD>(n));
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
  const std::size_t n = msg::BuildBeginUpdate(g_txBuffer, model);
  return SendSysEx(g_txBuffer, static_cast<DWORD>(n));
}

int CH4sUpdatorDlg::SendEndUpdate(BYTE model) {
  const std::size_t n = msg::BuildEndUpdate(g_txBuffer, model);
  return SendSysEx(g_txBuffer, static_cast<DWORD>(n));
}

int CH4sUpdatorDlg::SendWriteBlock(BYTE model, const BYTE* data, DWORD address, DWORD count) {
  if (count == 0 || count > msg::kMaxBlock) return -1;
  const std::size_t n = msg::BuildWriteBlock(g_txBuffer, model, address, data, count);
  return SendSysEx(g_txBuffer, static_cast<DWORD>(n));
}

int CH4sUpdatorDlg::SendEraseFlash(BYTE model, DWORD address, DWORD count) {
  const std::size_t n = msg::BuildEraseFlash(g_txBuffer, model, address, count);
  return SendSysEx(g_txBuffer, static_cast<DWORD>(n));
}

int CH4sUpdatorDlg::SendReadMemory(DWORD address, DWORD count) {
  const std::size_t n = msg::BuildReadMemory(g_txBuffer, ModelId(), address, count);
  return SendSysEx(g_txBuffer, static_cast<DWORD>(n));
}

void CALLBACK CH4sUpdatorDlg::PollTimerProc(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  reinterpret_cast<CH4sUpdatorDlg*>(user)->DispatchReplies();
}

template <class Store>
void CH4sUpdatorDlg::Answered(Answer kind, Store store) {
  std::lock_guard lock(m_answerLock);
  if (m_awaited != Answer::Any) {
    if (m_awaited != kind) return;
    // Everything the device owed before the awaited answer has come.
    m_awaited = Answer::Any;
  }
  store();
  m_replyEvent->SetEvent();
}

void CH4sUpdatorDlg::DispatchReplies() {
  // The answers sent here (a status, the Identity Reply) go out unexamined: nothing waits on
  // them, and one that cannot go out is the asking device's loss, as with the device itself.
  for (;;) {
    const SysexNode* node = m_midiIn.Front();
    if (!node) return;
    const msg::Received m = msg::Recognise(node->data, node->length);
    BYTE b = 0;
    switch (m.kind) {
      case msg::Kind::Manufacturer:
        switch (m.command) {
          case msg::kStatus:
            // A Status without its status byte is too short to mean anything.
            if (m.At(5, &b)) Answered(Answer::Status, [&] { m_replyStatus = b; });
            break;
          case msg::kBeginUpdate:
          case msg::kEndUpdate:
          case msg::kCommand05:
            SendStatus(kReplyOk);
            break;
          case msg::kWriteBlock:
            Answered(Answer::Status, [&] { m_replyStatus = kReplyOk; });
            break;
          case msg::kCommand03:
            break;
          case msg::kReadMemory:
            HandleMemoryData(m);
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
        Answered(Answer::IdentityReply, [&] {
          m_replyStatus = kReplyOk;
          std::memcpy(m_deviceSignature, m.bytes + 6, 4);
          // The software revision; a reply too short to carry it leaves none, so that an
          // earlier device's mark can never pass for this one's.
          if (m.length >= 14)
            std::memcpy(m_deviceRevision, m.bytes + 10, 4);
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
    m_midiIn.Pop();
  }
}

void CH4sUpdatorDlg::HandleMemoryData(const msg::Received& m) {
  msg::MemoryData md;
  // Too short to carry its reply kind: no effect.
  if (!msg::ParseMemoryData(m, &md)) return;
  // Another reply kind only wakes the waiter; it answers no read of the program's.
  if (!md.replyKind) return Answered(Answer::Other, [] {});
  Answered(Answer::MemoryData, [&] {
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
  if (WaitForSingleObject(m_replyEvent->m_hObject, timeoutMs) == WAIT_OBJECT_0) return 0;
  // The device may still answer: its answer must not be taken for a later request's.
  m_realignNeeded = true;
  return -1;
}

void CH4sUpdatorDlg::Await(Answer kind) {
  std::lock_guard lock(m_answerLock);
  m_awaited = kind;
}

int CH4sUpdatorDlg::WaitForAwaited(DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    const DWORD spent = GetTickCount() - start;
    const bool woken = spent < timeoutMs && WaitForSingleObject(m_replyEvent->m_hObject,
                                                                timeoutMs - spent) == WAIT_OBJECT_0;
    if (m_replyStatus == kReplyAborted) return kReplyAborted;
    std::lock_guard lock(m_answerLock);
    if (m_awaited == Answer::Any) {
      // Taken, and signalled in the same step: this wake may have been a dropped answer's, so
      // a signal can still be pending. The next request starts from none.
      m_replyEvent->ResetEvent();
      // A close that came meanwhile keeps its signal.
      if (m_replyStatus != kReplyAborted) return 0;
      m_replyEvent->SetEvent();
      return kReplyAborted;
    }
    if (!woken) {
      m_awaited = Answer::Any;
      return m_replyStatus == kReplyAborted ? kReplyAborted : -1;
    }
  }
}

int CH4sUpdatorDlg::Realign() {
  if (!m_realignNeeded) return 0;
  g_readCount = 0;
  Await(Answer::MemoryData);
  // The BOOT version, a read that the device answers in and out of its update mode.
  if (SendReadMemory(kBootVersionAddress, kVersionLength) != 0) {
    Await(Answer::Any);
    return -2;
  }
  const int result = WaitForAwaited(kReadMemoryTimeoutMs);
  if (result == 0) m_realignNeeded = false;
  return result;
}

int CH4sUpdatorDlg::ReadMemory(DWORD address, DWORD count, BYTE* out) {
  if (Realign() != 0) return -1;
  g_readCount = 0;
  // A read that cannot go out gets no answer: the wait below ends it.
  SendReadMemory(address, count);
  if (WaitForReply(kReadMemoryTimeoutMs) != 0) return -1;
  if (m_replyStatus != kReplyOk) return -1;
  // Fewer bytes than asked for would leave an earlier read's bytes in the data area, to be taken
  // for the device's.
  if (g_readCount < static_cast<int32_t>(count) || g_readCount < 4) return -1;
  std::memcpy(out, g_deviceData + 4, 4);
  return 0;
}
