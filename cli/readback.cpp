/*
 * Runs the window's device reads on worker threads and leaves what they found in one shared job.
 * Each worker takes the window as its parameter, stores its results before unlocking it, and
 * closes the ports first. An aborted read returns at once, touching neither ports nor lock.
 */
#include "cli/readback.h"

#include <algorithm>
#include <cstdio>

#include "app/H4sUpdatorDlg.h"
#include "res/resource.h"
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

// Rows collect in a local vector and reach the job only after the last region, so an abort midway
// leaves job.regions empty rather than partly filled.
UINT VerifyThread(LPVOID param) {
  auto* window = static_cast<CH4sUpdatorDlg*>(param);
  ReadBackJob& job = Job();
  job.regions.clear();
  if (window->IdentifyDevice() == 0) {
    // Shared by all regions: a size that one read leaves here is what the next one starts with.
    DWORD readSize = kBlockSize;
    std::vector<RegionCheck> regions;
    for (const FlashPlanRow* row : PlanRowsByAddress(kFlashWrite)) {
      RegionCheck check;
      check.name = RegionName(row->imageId);
      check.address = row->address;
      check.size = WriteLength(*row);
      if (window->ReadBackRegion(*row, &readSize) == 0) {
        check.result = RegionCheck::Result::Same;
      } else {
        // Any cause but Differs keeps the row's default, Unreadable, and the loop goes on to the
        // next region.
        const Outcome failure = window->LastOutcome();
        if (failure.IsAborted()) return 0;  // the window is closing
        if (failure.cause == Outcome::Cause::Differs) {
          check.result = RegionCheck::Result::Differs;
          // Relies on a Differs outcome carrying an address; dereferencing an empty optional is
          // undefined.
          check.differsAt = *failure.address;
        }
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
  // Cleared first, so that a failed or aborted dump cannot show an earlier run's success.
  job.read = false;
  if (window->IdentifyDevice() == 0) {
    // The buffer needs its full size before the read, which gets only a raw pointer into it.
    job.bytes.assign(job.size, 0);
    DWORD readSize = kBlockSize;
    // A dump compares nothing: its status line says that it reads.
    const int result =
        window->ReadBack(job.address, job.size, job.bytes.data(), &readSize, IDS_READING);
    if (result != 0 && window->LastOutcome().IsAborted()) return 0;
    window->ClosePorts();
    if (result == 0) {
      job.read = true;
      window->UnlockWindow();
    } else {
      window->ReportReadBackFailure();
    }
    return 0;
  }
  window->ClosePorts();
  return 0;
}

UINT VersionsThread(LPVOID param) {
  auto* window = static_cast<CH4sUpdatorDlg*>(param);
  ReadBackJob& job = Job();
  const int result = window->CheckVersions();
  if (result != 0 && window->LastOutcome().IsAborted()) return 0;
  job.versionsRead = result == 0;
  window->ClosePorts();
  // A failed identification has shown its box and unlocked the window.
  if (result == 0 || !window->LastOutcome().boxShown) window->UnlockWindow();
  return 0;
}

}  // namespace cli
