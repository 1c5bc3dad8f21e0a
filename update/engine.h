// Shared pieces of the update engine.
#pragma once

#include <cstdint>

#include "app/H4sUpdatorDlg.h"

// Signatures accepted by identification, compared byte for byte in this order.
extern const BYTE g_acceptedSignatures[3][4];

// The simulator's mark in the software revision of its Identity Reply.
inline constexpr BYTE kSimulatorRevision[4] = {'S', 'I', 'M', '1'};
