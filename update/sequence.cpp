#include <resdata.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "protocol/dispatcher.h"
#include "protocol/messages.h"
#include "res/resource.h"
#include "update/engine.h"
#include "update/images.h"

namespace {
constexpr DWORD kPauseAfterBeginMs = 500;

void ShowStep(CH4sUpdatorDlg* window, int row) {
  CString text;
  text.Format("%d/%d", row, static_cast<int>(kFlashPlanRows));
  window->m_stepText.SetWindowText(text);
}

// A build that carries test images may only ever write the simulator: a real device would be
// left unusable.
bool RefusesRealDevice(const CH4sUpdatorDlg& window) {
  return plat::res::CarriesTestImages() &&
         std::memcmp(window.m_deviceRevision, kSimulatorRevision, 4) != 0;
}
}  // namespace

void CH4sUpdatorDlg::OnExecute() { StartWorker(UpdateThread); }

UINT CH4sUpdatorDlg::UpdateThread(LPVOID param) {
  auto* self = static_cast<CH4sUpdatorDlg*>(param);
  self->m_endUpdateStatus = 0;
  self->m_bootReadFailed = false;
  ShowStep(self, 0);
  if (self->IdentifyDevice() == -1) return 0;
  if (RefusesRealDevice(*self)) {
    self->Fail(IDS_TEST_IMAGES_ONLY);
    return 0;
  }
  // A verified update first makes sure that the device can be read at all.
  if (self->m_verifyWrites && self->CheckReadBack() == -1) return 0;
  g_identityReply.StoreSignature(g_deviceData);

  const BYTE model = ModelId();
  // A request that cannot go out gets no answer: the wait below ends it with the step's box.
  self->SendBeginUpdate(model);
  self->m_statusText.SetWindowText(LoadText(IDS_ERASING));
  if (self->WaitForReply(kBeginEndWaitMs) != 0) {
    self->Fail(IDS_TIMEOUT_1);
    return 0;
  }
  const int32_t begin = self->m_replyStatus;
  if (begin == kReplyAborted) return 0;
  self->m_statusText.SetWindowText("");
  if (begin != kReplyOk) {
    self->Fail(begin == kReplyNotUpdating ? IDS_USE_UPDATE_MODE : IDS_TRANSFER_ERROR);
    return 0;
  }
  Sleep(kPauseAfterBeginMs);

  if (self->RunFlashPlan() == -1) return 0;
  if (self->m_verifyWrites && self->VerifyWrites() == -1) return 0;

  // As for Begin Update: the wait below covers a request that did not go out.
  self->SendEndUpdate(model);
  if (self->WaitForReply(kBeginEndWaitMs) != 0) {
    self->Fail(IDS_TRANSFER_ERROR);
    return 0;
  }
  const int32_t end = self->m_replyStatus;
  if (end == kReplyAborted) return 0;
  self->m_endUpdateStatus = end;
  self->m_statusText.SetWindowText(LoadText(IDS_UPDATE_COMPLETED));
  self->UnlockWindow();
  self->EnableCommandButtons(false);
  return 0;
}

int CH4sUpdatorDlg::RunFlashPlan() {
  bool bootRows = true;
  for (const FlashPlanRow& row : g_flashPlan) {
    if (row.address != 0) continue;
    BYTE device[4] = {};
    if (ReadMemory(kBootVersionAddress, 4, device) == -1) {
      if (m_replyStatus == kReplyAborted) return -1;
      m_bootReadFailed = true;
      UnlockWindow();
      return -1;
    }
    const ImageBytes boot = FindImage(kBootImageId);
    m_imageData = boot.data;
    if (std::memcmp(device, boot.data + kBootVersionOffset, 4) == 0) bootRows = false;
    break;
  }

  std::fill(std::begin(m_rowWritten), std::end(m_rowWritten), false);
  for (std::size_t i = 0; i < kFlashPlanRows; ++i) {
    const FlashPlanRow& row = g_flashPlan[i];
    ShowStep(this, static_cast<int>(i) + 1);
    if (row.address == 0 && !bootRows) continue;
    int result = 0;
    if (row.kind == kFlashErase)
      result = EraseFlash(row.address, row.size);
    else if (row.kind == kFlashWrite)
      result = WriteImage(row.address, row.size, row.imageId);
    if (result == -1) return -1;
    m_rowWritten[i] = row.kind == kFlashWrite;
  }
  return 0;
}
