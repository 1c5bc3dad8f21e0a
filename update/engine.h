// Shared pieces of the update engine.
#pragma once

#include <cstdint>

#include "app/H4sUpdatorDlg.h"
#include "protocol/replies.h"

// Signatures accepted by identification, compared byte for byte in this order.
extern const BYTE g_acceptedSignatures[3][4];

// How long each step waits for the device's answer: identification, Begin and End Update, and
// an erase (the device answers once the range is erased).
inline constexpr DWORD kIdentifyTimeoutMs = 30000;
inline constexpr DWORD kBeginEndWaitMs = 30000;
inline constexpr DWORD kEraseWaitMs = 60000;

// Blocks, and the reads that read them back: each waits this long for its answer, goes out at
// most this many times, with this pause before each repeat.
inline constexpr DWORD kBlockWaitMs = 1000;
inline constexpr int kMaxBlockFailures = 32;
inline constexpr DWORD kRepeatPauseMs = 100;

// CH4sUpdatorDlg::ReadBack with a status line of the caller's choosing: `statusText` is a string
// of the table that formats the bytes read so far and the count, "Reading  %d / %d" for a read
// that verifies nothing.
int ReadBackShowing(CH4sUpdatorDlg* window, UINT statusText, DWORD address, DWORD count, BYTE* out,
                    DWORD* readSize);
