// Identification: the device's Identity Reply, its signature checked against the accepted ones.
#include <cstring>

#include "app/engine.h"
#include "res/resource.h"

const BYTE g_acceptedSignatures[3][4] = {
    {0x6E, 0x00, 0x08, 0x00},
    {0x6E, 0x00, 0x18, 0x00},
    {0x6E, 0x00, 0x08, 0x00},
};

int CH4sUpdatorDlg::IdentifyDevice() {
  // Whatever an earlier command left in doubt has been dealt with by that command.
  Trust();
  for (int redo = 0;; ++redo) {
    // After a wait that ran out, the device may still owe that answer: only its Identity Reply,
    // which no other answer can pass for, then tells that it has caught up.
    const bool realign = m_realignNeeded;
    if (SendIdentityRequest(realign ? kSyncByIdentityReply : 0) == -1) {
      return Fail(IDS_CANT_OPEN_MIDI_OUT);
    }
    if (WaitForReply(kIdentifyTimeoutMs) != 0) {
      return Fail(IDS_TIMEOUT_1);
    }
    if (realign) m_realignNeeded = false;
    const int32_t status = m_replyStatus;
    if (status == kReplyAborted) return Abort();
    if (!m_identityReplyTaken) {
      // Another kind of answer: the device's own, which makes it an illegal device, or a message
      // it sent unasked just before its Identity Reply. A sync point tells them apart.
      const int synced = Sync();
      if (Closing()) return Abort();
      if (synced == 0 && InDoubt() && redo < kMaxRedos) {
        Trust();
        continue;
      }
      return Fail(IDS_ILLEGAL_DEVICE);
    }
    if (status != kReplyOk) {
      return Fail(IDS_ILLEGAL_DEVICE);
    }
    StoreDeviceSignature(m_deviceSignature);
    for (const auto& signature : g_acceptedSignatures)
      if (std::memcmp(signature, g_deviceData, 4) == 0) {
        End(Outcome::Completed());
        return 0;
      }
    return Fail(IDS_ILLEGAL_DEVICE);
  }
}
