// The update sequence: identification, Begin Update, the flash plan row by row with its stretches
// settled at sync points, End Update.
#include <resdata.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "app/dispatcher.h"
#include "app/engine.h"
#include "res/resource.h"
#include "update/images.h"

namespace {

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

// The update's tally counts from its first request to its last.
struct Counting {
  explicit Counting(UpdateTally& tally) : tally(tally) { tally.Begin(); }
  ~Counting() { tally.End(); }
  UpdateTally& tally;
};

// Whether plan row `row` runs in this update: the BOOT rows only when BOOT is written.
bool RowRuns(const FlashPlanRow& row, bool bootRows) {
  return row.address != kBootBase || bootRows;
}
}  // namespace

void CH4sUpdatorDlg::OnExecute() { StartWorker(UpdateThread); }

UINT CH4sUpdatorDlg::UpdateThread(LPVOID param) {
  auto* self = static_cast<CH4sUpdatorDlg*>(param);
  const Counting counting(self->m_tally);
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
  if (self->BeginUpdate(model) == -1) return 0;
  if (self->RunFlashPlan() == -1) return 0;
  if (self->m_verifyWrites && self->VerifyWrites() == -1) return 0;
  // End Update's wait must take its own answer: whatever came since the last sync point comes
  // before it. What the flash holds has been settled region by region (or read back).
  if (self->SyncIfSentSince() == -1) return 0;

  // As for Begin Update: the wait below covers a request that did not go out.
  self->SendEndUpdate(model);
  if (self->WaitForReply(kBeginEndWaitMs) != 0) {
    self->Fail(IDS_TRANSFER_ERROR);
    return 0;
  }
  const int32_t end = self->m_replyStatus;
  if (end == kReplyAborted) {
    self->Abort();
    return 0;
  }
  Outcome completed = Outcome::Completed(IDS_UPDATE_COMPLETED);
  completed.endUpdateStatus = end;
  self->End(completed);
  self->m_statusText.SetWindowText(completed.text);
  self->UnlockWindow();
  self->EnableCommandButtons(false);
  return 0;
}

int CH4sUpdatorDlg::BeginUpdate(BYTE model) {
  // A request that cannot go out gets no answer: the wait below ends it with the step's box.
  SendBeginUpdate(model);
  m_statusText.SetWindowText(LoadText(IDS_ERASING));
  if (WaitForReply(kBeginEndWaitMs) != 0) return Fail(IDS_TIMEOUT_1);
  const int32_t begin = m_replyStatus;
  if (begin == kReplyAborted) return Abort();
  m_statusText.SetWindowText("");
  if (begin != kReplyOk)
    return Fail(begin == kReplyNotUpdating ? IDS_USE_UPDATE_MODE : IDS_TRANSFER_ERROR);
  Sleep(kPauseAfterBeginMs);
  return 0;
}

int CH4sUpdatorDlg::ReadBootVersion(bool* bootRows) {
  for (int redo = 0;; ++redo) {
    BYTE device[kVersionLength] = {};
    if (ReadMemory(kBootVersionAddress, kVersionLength, device) != 0) {
      if (Closing()) return -1;
      // No box: the device said nothing that a box could name. It stays in update mode.
      Outcome failure = Outcome::Failed(
          "the device did not answer the BOOT version read after Begin Update; it is still in "
          "update mode",
          LastOutcome().cause);
      failure.address = kBootVersionAddress;
      failure.region = "BOOT";
      FailQuietly(failure);
      UnlockWindow();
      return -1;
    }
    // The read decides whether BOOT is written: it must have been answered by the device's own
    // Memory Data, not by one sent unasked.
    if (Sync() != 0) return FailSync(IDS_TIMEOUT_2);
    if (InDoubt()) {
      Trust();
      if (redo == kMaxRedos) return Fail(IDS_TRANSFER_ERROR);
      continue;
    }
    const ImageBytes boot = FindImage(kBootImageId);
    m_imageData = boot.data;
    *bootRows = std::memcmp(device, boot.data + kBootVersionOffset, kVersionLength) != 0;
    return 0;
  }
}

int CH4sUpdatorDlg::RunPlanRow(std::size_t i, bool bootRows) {
  const FlashPlanRow& row = g_flashPlan[i];
  ShowStep(this, static_cast<int>(i) + 1);
  if (!RowRuns(row, bootRows)) return 0;
  const int result = row.kind == kFlashErase ? EraseFlash(row.address, row.size)
                                             : WriteImage(row.address, row.size, row.imageId);
  if (result == -1) return -1;
  m_rowWritten[i] = row.kind == kFlashWrite;
  return 0;
}

int CH4sUpdatorDlg::RowsHeld(std::size_t first, std::size_t last, bool bootRows) {
  DWORD readSize = m_readSize;
  for (std::size_t i = first; i <= last; ++i) {
    const FlashPlanRow& row = g_flashPlan[i];
    if (!RowRuns(row, bootRows)) continue;
    if (row.kind == kFlashWrite) {
      if (ReadBackRegion(row, &readSize) != 0) return -1;
      continue;
    }
    // An erase whose range no row of the stretch writes must have left it erased.
    bool written = false;
    for (std::size_t j = first; j <= last; ++j)
      written =
          written || (g_flashPlan[j].kind == kFlashWrite && g_flashPlan[j].address == row.address);
    if (written) continue;
    std::vector<BYTE> bytes(row.size);
    if (ReadBack(row.address, row.size, bytes.data(), &readSize) != 0) return -1;
    const auto at = std::find_if(bytes.begin(), bytes.end(), [](BYTE b) { return b != 0xFF; });
    if (at != bytes.end()) {
      Outcome differs = Outcome::Failed("the erased range differs", Outcome::Cause::Differs);
      differs.address = row.address + static_cast<DWORD>(at - bytes.begin());
      return FailQuietly(differs);
    }
  }
  return 0;
}

int CH4sUpdatorDlg::SettleRows(std::size_t first, std::size_t last, bool bootRows) {
  for (int redo = 0;; ++redo) {
    if (Sync() != 0) return FailSync(IDS_TIMEOUT_2);
    if (!InDoubt()) return 0;
    Trust();
    // An answer too many came: one of the stretch's requests may have taken an answer that was
    // not its own, a refusal among them. What the device holds decides: read it back, and
    // only when it is not what the rows put there, run them again.
    const int held = RowsHeld(first, last, bootRows);
    if (Closing()) return Abort();
    if (held == 0) {
      Trust();
      return 0;
    }
    if (redo == kMaxRedos) return Fail(IDS_TRANSFER_ERROR);
    m_tally.StretchRedone();
    for (std::size_t i = first; i <= last; ++i) {
      const FlashPlanRow& row = g_flashPlan[i];
      if (!RowRuns(row, bootRows)) continue;
      if (row.kind == kFlashErase) {
        m_tally.EraseRepeated(row.address);
        continue;
      }
      m_tally.Plan(WriteLength(row));
      m_tally.Redone(row.address);
    }
    for (std::size_t i = first; i <= last; ++i)
      if (RunPlanRow(i, bootRows) == -1) return -1;
  }
}

int CH4sUpdatorDlg::SyncIfSentSince() {
  {
    std::lock_guard lock(m_answerLock);
    if (m_answers.Requests() == 0 && m_answers.Answers() == 0) return 0;
  }
  if (Sync() != 0) return FailSync(IDS_TIMEOUT_2);
  Trust();
  return 0;
}

int CH4sUpdatorDlg::RunFlashPlan() {
  Trust();
  bool bootRows = true;
  if (std::any_of(std::begin(g_flashPlan), std::end(g_flashPlan),
                  [](const FlashPlanRow& row) { return row.address == kBootBase; }) &&
      ReadBootVersion(&bootRows) == -1)
    return -1;
  // The bytes to write, and to read back once written.
  std::uint64_t bytes = 0;
  for (const FlashPlanRow& row : g_flashPlan)
    if (row.kind == kFlashWrite && RowRuns(row, bootRows)) bytes += WriteLength(row);
  m_tally.Plan(m_verifyWrites ? 2 * bytes : bytes);

  std::fill(std::begin(m_rowWritten), std::end(m_rowWritten), false);
  // Each write row ends a stretch at a sync point, which settles the rows since the last one.
  std::size_t first = 0;
  for (std::size_t i = 0; i < kFlashPlanRows; ++i) {
    if (RunPlanRow(i, bootRows) == -1) return -1;
    if (g_flashPlan[i].kind != kFlashWrite) continue;
    if (!RowRuns(g_flashPlan[i], bootRows)) continue;
    if (SettleRows(first, i, bootRows) == -1) return -1;
    first = i + 1;
  }
  return 0;
}
