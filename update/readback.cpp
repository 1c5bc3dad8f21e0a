// Read-back: the flash read in reads of a few KB, each checked like a block, so that what an
// update wrote can be proved and what a device holds can be saved.
#include <algorithm>
#include <cstring>
#include <vector>

#include "res/resource.h"
#include "update/engine.h"
#include "update/images.h"

int CH4sUpdatorDlg::ReadBack(DWORD address, DWORD count, BYTE* out, DWORD* readSize) {
  return ReadBackShowing(this, IDS_VERIFYING, address, count, out, readSize);
}

int ReadBackShowing(CH4sUpdatorDlg* window, UINT statusText, DWORD address, DWORD count, BYTE* out,
                    DWORD* readSize) {
  const CString format = LoadText(statusText);
  const auto showStatus = [&](DWORD done) {
    CString status;
    status.Format(format, static_cast<int>(done), static_cast<int>(count));
    window->m_statusText.SetWindowText(status);
  };
  // The bar starts over before the new text shows, so that the text never shows beside the bar
  // of the read before (the command line prints a line with each new text).
  window->m_progress.SetPos(0);
  window->m_progress.SetRange32(0, static_cast<int>(count));
  showStatus(0);
  DWORD done = 0;
  int failures = 0;
  while (done < count) {
    const DWORD n = std::min(*readSize, count - done);
    showStatus(done);

    const int aligned = window->Realign();
    if (aligned == kReplyAborted) return kReplyAborted;
    window->m_readBackAt = address + done;
    if (aligned == -1) return CH4sUpdatorDlg::kReadBackNoAnswer;  // silent for every sync read
    bool taken = false, partial = false;
    g_readCount = 0;
    // A read that cannot go out gets no answer: the wait below ends it as a silent device's.
    window->SendReadMemory(address + done, n);
    if (window->WaitForReply(kBlockWaitMs) == 0) {
      const int32_t reply = window->m_replyStatus;
      if (reply == kReplyAborted) return kReplyAborted;
      // Refused, or a message that failed its check: another try. Fewer bytes than asked for:
      // the device serves shorter reads.
      const DWORD got = static_cast<DWORD>(g_readCount.load());
      if (reply == kReplyOk) {
        taken = got == n;
        partial = got > 0 && got < n;
      }
    }
    if (taken) {
      std::memcpy(out + done, g_deviceData + 4, n);
      done += n;
      failures = 0;
      window->m_progress.SetPos(static_cast<int>(done));
      continue;
    }
    if (partial) {
      // The device serves shorter reads only: the same place again, in halves.
      if (*readSize / 2 < CH4sUpdatorDlg::kReadBackMinSize)
        return CH4sUpdatorDlg::kReadBackTooShort;
      *readSize /= 2;
      continue;
    }
    if (++failures == kMaxBlockFailures) return CH4sUpdatorDlg::kReadBackNoAnswer;
    Sleep(kRepeatPauseMs);
  }
  showStatus(done);
  return 0;
}

CString CH4sUpdatorDlg::ReadBackFailureText(int result, DWORD readSize) const {
  CString text;
  if (result == kReadBackTooShort)
    text.Format(LoadText(IDS_READS_TOO_SHORT), static_cast<int>(readSize));
  else
    text.Format(LoadText(IDS_READ_FAILED), static_cast<unsigned>(m_readBackAt));
  return text;
}

void CH4sUpdatorDlg::ReportReadBackFailure(int result, DWORD readSize) {
  if (result == kReplyAborted) return;
  Fail(ReadBackFailureText(result, readSize));
}

int CH4sUpdatorDlg::CheckReadBack() {
  m_readSize = kReadBackSize;
  std::vector<BYTE> bytes(kReadBackSize);
  const int result = ReadBack(kBootBase, kReadBackSize, bytes.data(), &m_readSize);
  if (result == 0) return 0;
  ReportReadBackFailure(result, m_readSize);
  return -1;
}

int CH4sUpdatorDlg::ReadBackRegion(const FlashPlanRow& write, DWORD* readSize, DWORD* differsAt) {
  const ImageBytes image = FindImage(write.imageId);
  const DWORD size = write.size != 0 ? write.size : image.size;
  std::vector<BYTE> device(size);
  const int result = ReadBack(write.address, size, device.data(), readSize);
  if (result != 0) return result;
  const auto at = std::mismatch(device.begin(), device.end(), image.data).first;
  if (at == device.end()) return 0;
  *differsAt = write.address + static_cast<DWORD>(at - device.begin());
  return kReadBackDiffers;
}

int CH4sUpdatorDlg::VerifyWrites() {
  // The version block says that an update is complete, so it never stands beside a region that
  // is being rewritten: the first rewrite erases it again, and it is written back (and checked)
  // last, as the update itself does. A verification that fails erases it too, so that no
  // failed update leaves a version that claims more than the flash holds.
  bool versionErased = false;
  CString failure;
  const int result = VerifyWrittenRows(&versionErased, &failure);
  // Without a text, the failure was a rewrite's, whose box has been shown; the version block was
  // erased before it.
  if (result == 0 || m_replyStatus == kReplyAborted || failure.IsEmpty()) return result;
  if (!versionErased) {
    // Quietly, before the box: the failure already has its text.
    SendEraseFlash(ModelId(), kSystemVersionBase, kSystemVersionSize);
    WaitForReply(kEraseWaitMs);
    if (m_replyStatus == kReplyAborted) return -1;
  }
  return Fail(failure);
}

int CH4sUpdatorDlg::VerifyWrittenRows(bool* versionErased, CString* failure) {
  for (std::size_t i = 0; i < kFlashPlanRows; ++i) {
    if (!m_rowWritten[i]) continue;
    const FlashPlanRow& write = g_flashPlan[i];
    const bool versionBlock = write.address == kSystemVersionBase;
    if (versionBlock && *versionErased) {
      if (WriteImage(write.address, write.size, write.imageId) == -1) return -1;
      *versionErased = false;  // it holds a version again
    }
    for (int pass = 0;; ++pass) {
      DWORD at = 0;
      const int result = ReadBackRegion(write, &m_readSize, &at);
      if (result == 0) break;
      if (result == kReplyAborted) return -1;
      if (result != kReadBackDiffers) {
        *failure = ReadBackFailureText(result, m_readSize);
        return -1;
      }
      if (pass == 1) {
        failure->Format(LoadText(IDS_VERIFY_FAILED), RegionName(write.imageId),
                        static_cast<unsigned>(at));
        return -1;
      }
      // Once more from scratch: the region's erase (and the version block's, before the first
      // rewrite), then its image again.
      for (const FlashPlanRow& erase : g_flashPlan) {
        const bool needed = erase.address == write.address ||
                            (erase.address == kSystemVersionBase && !*versionErased);
        if (erase.kind == kFlashErase && needed) {
          if (EraseFlash(erase.address, erase.size) == -1) return -1;
          if (erase.address == kSystemVersionBase) *versionErased = true;
        }
      }
      if (WriteImage(write.address, write.size, write.imageId) == -1) return -1;
      if (versionBlock) *versionErased = false;
    }
  }
  return 0;
}
