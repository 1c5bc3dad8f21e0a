// The program's own Identity Reply, which it sends whenever the device asks. Its signature (bytes
// 6-9) is written by the update worker and copied by the reply dispatcher, each as one atomic
// step.
#pragma once

#include <atomic>
#include <cstdint>

#include "protocol/messages.h"

class IdentityReply {
 public:
  static constexpr std::uint8_t kRevision[4] = {0x31, 0x30, 0x30, 0x30};
  void StoreSignature(const std::uint8_t signature[4]);
  // Writes the whole 15-byte message with the signature as it is at this moment.
  void CopyTo(std::uint8_t out[msg::kIdentityReplyLength]) const;

 private:
  std::atomic<std::uint32_t> signature_{0};  // bytes 6-9 in wire order, byte 6 lowest
};
