// Read-back: the flash read in reads of a few KB, each checked like a block, so that what an
// update wrote can be proved and what a device holds can be saved.
#include <algorithm>
#include <cstring>
#include <vector>

#include "app/engine.h"
#include "res/resource.h"
#include "update/images.h"

namespace {

// The read at `address` failed for `cause`: its text, as the box will show it.
Outcome ReadFailure(Outcome::Cause cause, DWORD address, DWORD readSize) {
  CString text;
  if (cause == Outcome::Cause::ReadsTooShort)
    text.Format(LoadText(IDS_READS_TOO_SHORT), static_cast<int>(readSize));
  else
    text.Format(LoadText(IDS_READ_FAILED), static_cast<unsigned>(address));
  Outcome failure = Outcome::Failed(text, cause);
  failure.address = address;
  return failure;
}

}  // namespace

int CH4sUpdatorDlg::ReadBack(DWORD address, DWORD count, BYTE* out, DWORD* readSize,
                             UINT statusText) {
  const CString format = LoadText(statusText);
  const auto showStatus = [&](DWORD done) {
    CString status;
    status.Format(format, static_cast<int>(done), static_cast<int>(count));
    m_statusText.SetWindowText(status);
  };
  // The bar starts over before the new text shows, so that the text never shows beside the bar
  // of the read before (the command line prints a line with each new text).
  m_progress.SetPos(0);
  m_progress.SetRange32(0, static_cast<int>(count));
  showStatus(0);
  DWORD done = 0;
  int failures = 0;
  while (done < count) {
    const DWORD n = std::min(*readSize, count - done);
    showStatus(done);

    const int aligned = Realign();
    if (Closing()) return Abort();
    m_readBackAt = address + done;
    // Silent for every sync read.
    if (aligned != 0) return FailQuietly(ReadFailure(Outcome::Cause::NoAnswer, m_readBackAt, 0));
    bool taken = false, partial = false;
    g_readCount = 0;
    // A read that cannot go out gets no answer: the wait below ends it as a silent device's.
    SendReadMemory(address + done, n);
    if (WaitForReply(kBlockWaitMs) == 0) {
      const int32_t reply = m_replyStatus;
      if (reply == kReplyAborted) return Abort();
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
      m_tally.ReadBack(n);
      failures = 0;
      m_progress.SetPos(static_cast<int>(done));
      continue;
    }
    if (partial) {
      // The device serves shorter reads only: the same place again, in halves.
      if (*readSize / 2 < kReadBackMinSize)
        return FailQuietly(ReadFailure(Outcome::Cause::ReadsTooShort, m_readBackAt, *readSize));
      *readSize /= 2;
      continue;
    }
    if (!RepeatAfterFailure(&failures))
      return FailQuietly(ReadFailure(Outcome::Cause::NoAnswer, m_readBackAt, 0));
  }
  showStatus(done);
  End(Outcome::Completed());
  return 0;
}

int CH4sUpdatorDlg::ReportReadBackFailure() {
  const Outcome failure = LastOutcome();
  if (failure.IsAborted()) return -1;
  return Fail(failure);
}

int CH4sUpdatorDlg::CheckReadBack() {
  m_readSize = kBlockSize;
  std::vector<BYTE> bytes(kBlockSize);
  if (ReadBack(kBootBase, kBlockSize, bytes.data(), &m_readSize) == 0) return 0;
  return ReportReadBackFailure();
}

int CH4sUpdatorDlg::ReadBackRegion(const FlashPlanRow& write, DWORD* readSize) {
  const UpdateTally::Timing timing(m_tally, write.address);
  const ImageBytes image = FindImage(write.imageId);
  std::vector<BYTE> device(WriteLength(write));
  if (ReadBack(write.address, static_cast<DWORD>(device.size()), device.data(), readSize) != 0) {
    Outcome failure = LastOutcome();
    if (failure.IsAborted()) return -1;
    failure.region = RegionName(write.imageId);
    return FailQuietly(failure);
  }
  const auto at = std::mismatch(device.begin(), device.end(), image.data).first;
  if (at == device.end()) return 0;
  const DWORD differsAt = write.address + static_cast<DWORD>(at - device.begin());
  CString text;
  text.Format(LoadText(IDS_VERIFY_FAILED), RegionName(write.imageId),
              static_cast<unsigned>(differsAt));
  Outcome differs = Outcome::Failed(text, Outcome::Cause::Differs);
  differs.address = differsAt;
  differs.region = RegionName(write.imageId);
  return FailQuietly(differs);
}

int CH4sUpdatorDlg::VerifyWrites() {
  // The version block says that an update is complete, so it never stands beside a region that
  // is being rewritten: the first rewrite erases it again, and it is written back (and checked)
  // last, as the update itself does. A verification that fails erases it too, so that no
  // failed update leaves a version that claims more than the flash holds.
  bool versionErased = false;
  m_tally.CountReads(true);
  const int verified = VerifyWrittenRows(&versionErased);
  m_tally.CountReads(false);
  if (verified == 0) return 0;
  const Outcome failure = LastOutcome();
  // A rewrite's failure has shown its box; the version block was erased before it.
  if (failure.IsAborted() || failure.boxShown) return -1;
  if (!versionErased) {
    // Quietly, before the box: the failure already has its text.
    SendEraseFlash(ModelId(), kSystemVersionBase, kSystemVersionSize);
    WaitForReply(kEraseWaitMs);
    if (Closing()) return Abort();
  }
  return Fail(failure);
}

int CH4sUpdatorDlg::VerifyWrittenRows(bool* versionErased) {
  for (std::size_t i = 0; i < kFlashPlanRows; ++i) {
    if (!m_rowWritten[i]) continue;
    const FlashPlanRow& write = g_flashPlan[i];
    if (write.address == kSystemVersionBase && *versionErased) {
      m_tally.Plan(WriteLength(write));
      m_tally.Redone(write.address);
      if (WriteImage(write.address, write.size, write.imageId) == -1) return -1;
      *versionErased = false;  // it holds a version again
    }
    if (VerifyRow(write, versionErased) == -1) return -1;
  }
  End(Outcome::Completed());
  return 0;
}

int CH4sUpdatorDlg::VerifyRow(const FlashPlanRow& write, bool* versionErased) {
  for (int pass = 0;; ++pass) {
    if (ReadBackRegion(write, &m_readSize) == 0) {
      m_tally.ReadBackFound(write.address, UpdateTally::Found::Same);
      return 0;
    }
    const Outcome failure = LastOutcome();
    if (failure.IsAborted()) return -1;
    const bool differs = failure.cause == Outcome::Cause::Differs;
    m_tally.ReadBackFound(write.address,
                          differs ? UpdateTally::Found::Differs : UpdateTally::Found::Unreadable,
                          differs ? *failure.address : 0);
    // The second difference stands: its text names the region and the first byte that differs.
    if (!differs || pass == 1) return -1;
    // Once more from scratch: the region's erase (and the version block's, before the first
    // rewrite), then its image again, and its read-back.
    m_tally.Plan(2 * static_cast<std::uint64_t>(WriteLength(write)));
    m_tally.Redone(write.address);
    for (const FlashPlanRow& erase : g_flashPlan) {
      const bool needed = erase.address == write.address ||
                          (erase.address == kSystemVersionBase && !*versionErased);
      if (erase.kind == kFlashErase && needed) {
        m_tally.EraseRepeated(erase.address);
        if (EraseFlash(erase.address, erase.size) == -1) return -1;
        if (erase.address == kSystemVersionBase) *versionErased = true;
      }
    }
    if (WriteImage(write.address, write.size, write.imageId) == -1) return -1;
    if (write.address == kSystemVersionBase) *versionErased = false;
  }
}
