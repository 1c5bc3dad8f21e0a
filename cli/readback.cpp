#include "cli/readback.h"

#include <algorithm>
#include <cstdio>

#include "app/H4sUpdatorDlg.h"
#include "protocol/replies.h"
#include "res/resource.h"
#include "update/engine.h"
#include "update/images.h"

namespace cli {

ReadBackJob& Job() {
  static ReadBackJob job;
  return job;
}

std::string ResultText(const RegionCheck& check) {
  switch (check.result) {
    case RegionCheck::Result::Same:
      return "same";
    case RegionCheck::Result::Differs: {
      char text[32];
      std::snprintf(text, sizeof text, "differs at 0x%06X", check.differsAt);
      return text;
    }
    case RegionCheck::Result::Unreadable:
      break;
  }
  return "unreadable";
}

UINT VerifyThread(LPVOID param) {
  auto* window = static_cast<CH4sUpdatorDlg*>(param);
  ReadBackJob& job = Job();
  job.regions.clear();
  if (window->IdentifyDevice() == 0) {
    std::vector<const FlashPlanRow*> writes;
    for (const FlashPlanRow& row : g_flashPlan)
      if (row.kind == kFlashWrite) writes.push_back(&row);
    std::sort(writes.begin(), writes.end(),
              [](const FlashPlanRow* a, const FlashPlanRow* b) { return a->address < b->address; });
    DWORD readSize = CH4sUpdatorDlg::kReadBackSize;
    std::vector<RegionCheck> regions;
    for (const FlashPlanRow* row : writes) {
      RegionCheck check;
      check.name = RegionName(row->imageId);
      check.address = row->address;
      check.size = row->size != 0 ? row->size : FindImage(row->imageId).size;
      DWORD at = 0;
      const int result = window->ReadBackRegion(*row, &readSize, &at);
      if (result == kReplyAborted) return 0;  // the window is closing
      if (result == 0) check.result = RegionCheck::Result::Same;
      if (result == CH4sUpdatorDlg::kReadBackDiffers) {
        check.result = RegionCheck::Result::Differs;
        check.differsAt = at;
      }
      regions.push_back(check);
    }
    job.regions = std::move(regions);
    window->ClosePorts();
    window->UnlockWindow();
    return 0;
  }
  window->ClosePorts();
  return 0;
}

UINT DumpThread(LPVOID param) {
  auto* window = static_cast<CH4sUpdatorDlg*>(param);
  ReadBackJob& job = Job();
  job.read = false;
  if (window->IdentifyDevice() == 0) {
    job.bytes.assign(job.size, 0);
    DWORD readSize = CH4sUpdatorDlg::kReadBackSize;
    // A dump compares nothing: its status line says that it reads.
    const int result =
        ReadBackShowing(window, IDS_READING, job.address, job.size, job.bytes.data(), &readSize);
    if (result == kReplyAborted) return 0;
    window->ClosePorts();
    if (result == 0) {
      job.read = true;
      window->UnlockWindow();
    } else {
      window->ReportReadBackFailure(result, readSize);
    }
    return 0;
  }
  window->ClosePorts();
  return 0;
}

}  // namespace cli
