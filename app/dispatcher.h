// The reply dispatcher's process-wide state beside the window's own: the worker's send buffer and
// the program's own Identity Reply.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/identity_reply.h"
#include "protocol/limits.h"

// The worker's buffer for every manufacturer request.
extern std::uint8_t g_txBuffer[kTxBufferSize];

extern IdentityReply g_identityReply;
