// Erase and transfer: one range erased, one image written in acknowledged blocks.
#include "app/engine.h"
#include "res/resource.h"
#include "update/images.h"

int CH4sUpdatorDlg::EraseFlash(DWORD address, DWORD size) {
  const UpdateTally::Timing timing(m_tally, address);
  m_progress.SetRange32(0, 10);
  for (int refusals = 0;;) {
    // An erase that cannot go out gets no answer: the wait below ends it with its box.
    SendEraseFlash(ModelId(), address, size);
    m_progress.SetPos(1);
    m_statusText.SetWindowText(LoadText(IDS_ERASING));
    if (WaitForReply(kEraseWaitMs) != 0) {
      return Fail(IDS_TIMEOUT_3);
    }
    const int32_t status = m_replyStatus;
    if (status == kReplyOk) {
      m_tally.Erased(address);
      m_progress.SetPos(10);
      End(Outcome::Completed());
      return 0;
    }
    if (status == kReplyAborted) return Abort();
    if (!RepeatAfterFailure(&refusals, kMaxEraseRefusals)) {
      return Fail(IDS_TRANSFER_ERROR);
    }
    m_tally.EraseRepeated(address);
  }
}

int CH4sUpdatorDlg::WriteImage(DWORD address, DWORD size, DWORD imageId) {
  const UpdateTally::Timing timing(m_tally, address);
  m_imageData = FindImage(imageId).data;
  m_imageSize = static_cast<int32_t>(WriteLength(size, imageId));

  m_progress.SetRange32(0, m_imageSize);
  const CString format = LoadText(IDS_DATA_TRANSMIT);
  int32_t offset = 0;
  int32_t blockLength = kBlockSize;
  int failures = 0;
  for (;;) {
    if (offset + blockLength > m_imageSize) blockLength = m_imageSize - offset;
    UINT failureText = IDS_TIMEOUT_2;
    // After a wait that ran out the device catches up first, so that its late answer to an
    // earlier send never counts for this one. A device that answers no sync read is gone.
    if (Realign() != 0) return FailSync(IDS_TIMEOUT_2);
    SendWriteBlock(ModelId(), m_imageData + offset, address + static_cast<DWORD>(offset),
                   static_cast<DWORD>(blockLength));
    CString status;
    status.Format(format, offset, m_imageSize);
    m_statusText.SetWindowText(status);

    if (WaitForReply(kBlockWaitMs) == 0) {
      const int32_t reply = m_replyStatus;
      if (reply == kReplyAborted) return Abort();
      if (reply == kReplyOk) {
        failures = 0;
        offset += blockLength;
        m_tally.Written(address, static_cast<DWORD>(blockLength), offset >= m_imageSize);
        m_progress.SetPos(offset);
        if (offset >= m_imageSize) {
          End(Outcome::Completed());
          return 0;
        }
        continue;
      }
      failureText = IDS_TRANSFER_ERROR;
    }
    if (!RepeatAfterFailure(&failures)) {
      return Fail(failureText);
    }
    m_tally.BlockResent(address);
  }
}
