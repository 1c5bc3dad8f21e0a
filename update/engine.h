// Shared pieces of the update engine: the accepted device signatures and the error-box
// convention that every step uses when it gives up.
#pragma once

#include <cstdint>

#include "app/H4sUpdatorDlg.h"

// Signatures accepted by identification, compared byte for byte in this order.
extern const BYTE g_acceptedSignatures[3][4];

// The simulator's mark in the software revision of its Identity Reply.
inline constexpr BYTE kSimulatorRevision[4] = {'S', 'I', 'M', '1'};

// Shows the string-table text `stringId` in a modal error box owned by the window (caption
// "Error", error icon, one OK button); the calling thread blocks until it is dismissed.
void ShowErrorBox(CH4sUpdatorDlg* window, UINT stringId);

// Text of the string table entry `stringId`.
CString LoadText(UINT stringId);
