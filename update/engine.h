// Shared pieces of the update engine.
#pragma once

#include <cstdint>

#include "app/H4sUpdatorDlg.h"

// Signatures accepted by identification, compared byte for byte in this order.
extern const BYTE g_acceptedSignatures[3][4];

// Blocks, and the reads that read them back: each waits this long for its answer, goes out at
// most this many times, with this pause before each repeat.
inline constexpr DWORD kBlockWaitMs = 1000;
inline constexpr int kMaxBlockFailures = 32;
inline constexpr DWORD kRepeatPauseMs = 100;

// The simulator's mark in the software revision of its Identity Reply.
inline constexpr BYTE kSimulatorRevision[4] = {'S', 'I', 'M', '1'};
