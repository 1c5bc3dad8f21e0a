// The reply dispatcher's process-wide state beside the window's own (the window's dispatcher and
// senders are members of CH4sUpdatorDlg, in dispatcher.cpp): the worker's send buffer and the
// program's own Identity Reply.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "protocol/messages.h"

// ---- process-wide buffers of the program
// ---------------------------------------------------------
constexpr std::size_t kTxBufferSize = 65536;
// The worker's buffer for every manufacturer request.
extern std::uint8_t g_txBuffer[kTxBufferSize];

// The program's own Identity Reply. Its signature (bytes 6-9) is written by the update worker and
// copied by the dispatcher, each as one atomic step.
class IdentityReply {
 public:
  static constexpr std::uint8_t kRevision[4] = {0x31, 0x30, 0x30, 0x30};
  void StoreSignature(const std::uint8_t signature[4]);
  // Writes the whole 15-byte message with the signature as it is at this moment.
  void CopyTo(std::uint8_t out[msg::kIdentityReplyLength]) const;

 private:
  std::atomic<std::uint32_t> signature_{0};  // bytes 6-9 in wire order, byte 6 lowest
};
extern IdentityReply g_identityReply;
