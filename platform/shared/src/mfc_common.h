// What the class library's two kinds of windows share (mfc_common.cpp).
#pragma once

#include <atomic>

namespace afx::detail {

// Threads started by AfxBeginThread that have not yet ended.
std::atomic<int>& RunningThreads();

}  // namespace afx::detail
