// What the window's steps share beside the window's own members.
#pragma once

#include "app/H4sUpdatorDlg.h"
#include "protocol/limits.h"
#include "protocol/replies.h"

// Signatures accepted by identification, compared byte for byte in this order. The third entry
// repeats the first: the table keeps its three entries as the device's makers gave them.
extern const BYTE g_acceptedSignatures[3][4];

// The repeat rule of every request that goes out again: one more attempt failed, so counts it;
// whether the request may go out again, after at most `limit` attempts in a row, with the pause
// before a repeat already made.
bool RepeatAfterFailure(int* failures, int limit = kMaxBlockFailures);
