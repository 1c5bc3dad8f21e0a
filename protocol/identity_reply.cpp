/*
 * Keeps the four signature bytes packed in one atomic word, so a copy taken during a store holds
 * either the old signature or the new one, never a mix.
 */
#include "protocol/identity_reply.h"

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
