// The version check: the device's four version strings read, and shown beside the images'.
#include <cstring>

#include "app/engine.h"
#include "update/images.h"

namespace {

CString ImageVersion(DWORD imageId, DWORD offset) {
  char text[kVersionLength + 1] = {};
  LoadImageBytes(imageId, offset, kVersionLength, text);
  return CString(text);
}

struct VersionRead {
  const char* region;
  DWORD address;
  int device, image;
  DWORD imageId, imageOffset;
};
// In the order they are read. PRESET is the one read whose failure does not end the check.
constexpr VersionRead kVersionReads[] = {
    {"SYSTEM", kSystemVersionAddress, kSystemDevice, kSystemImage, kSystemVersionImageId,
     kSystemVersionOffset},
    {"PRESET", kPresetVersionAddress, kPresetDevice, kPresetImage, kPresetImageId,
     kPresetVersionOffset},
    {"BOOT", kBootVersionAddress, kBootDevice, kBootImage, kBootImageId, kBootVersionOffset},
    {"SUBMCU", kSubmcuVersionAddress, kSubmcuDevice, kSubmcuImage, kSubmcuImageId,
     kSubmcuVersionOffset},
};

// The version reads, each into its slots. -1 failed quietly, naming the read that failed; or
// aborted.
int ReadVersions(CH4sUpdatorDlg* self) {
  for (const VersionRead& read : kVersionReads) {
    char device[kVersionLength + 1] = {};
    const int result =
        self->ReadMemory(read.address, kVersionLength, reinterpret_cast<BYTE*>(device));
    if (self->Closing()) return self->Abort();
    if (result == 0) {
      SanitizeVersion(device);
      self->m_versions[read.device] = device;
      self->m_versions[read.image] = ImageVersion(read.imageId, read.imageOffset);
      continue;
    }
    if (read.device == kPresetDevice) {
      // Cleared, so that the report never shows what an earlier check read, perhaps from
      // another device.
      self->m_versions[read.device] = "";
      self->m_versions[read.image] = "";
      continue;
    }
    Outcome failure = self->LastOutcome();
    failure.text.Format(
        failure.cause == Outcome::Cause::NoAnswer
            ? "the device did not answer the %s version read at 0x%06X"
            : "the device's answer to the %s version read at 0x%06X failed its check",
        read.region, static_cast<unsigned>(read.address));
    failure.region = read.region;
    return self->FailQuietly(failure);
  }
  return 0;
}

// Identification, then the version reads settled at a sync point: a version that came in another
// read's answer is never shown. Out of step, they are read again. 0, or -1 with its outcome.
int ReadVersionsSettled(CH4sUpdatorDlg* self) {
  if (self->IdentifyDevice() == -1) return -1;
  self->Trust();
  for (int redo = 0;; ++redo) {
    if (ReadVersions(self) == -1) return -1;
    if (self->Sync() != 0) {
      if (self->LastOutcome().IsAborted()) return -1;
      Outcome failure = self->LastOutcome();
      failure.text += " after the version reads";
      return self->FailQuietly(failure);
    }
    if (!self->InDoubt()) {
      self->End(Outcome::Completed());
      return 0;
    }
    self->Trust();
    if (redo == kMaxRedos)
      return self->FailQuietly(Outcome::Failed(
          "the device's answers to the version reads were out of step", Outcome::Cause::BadAnswer));
  }
}

}  // namespace

int CH4sUpdatorDlg::CheckVersions() { return ReadVersionsSettled(this); }

void CH4sUpdatorDlg::OnVersionCheck() { StartWorker(VersionCheckThread); }

UINT CH4sUpdatorDlg::VersionCheckThread(LPVOID param) {
  auto* self = static_cast<CH4sUpdatorDlg*>(param);
  const int result = self->CheckVersions();
  self->ClosePorts();
  self->m_doneMessagePending = true;
  self->PostMessage(WM_VERSION_CHECK_DONE, 0, result);
  return 0;
}

LRESULT CH4sUpdatorDlg::OnVersionCheckDone(WPARAM, LPARAM lParam) {
  if (lParam == 0) ShowVersionReport();
  UnlockWindow();
  // The check's run ends with its done message: only now may another worker start, so that
  // this unlock never meets a later worker's run.
  m_doneMessagePending = false;
  return 0;
}

void CH4sUpdatorDlg::ShowVersionReport() {
  CString text;
  for (const VersionSlots& line : kVersionSlots) {
    const CString& device = m_versions[line.device];
    const CString& image = m_versions[line.image];
    const bool system = &line == kVersionSlots;
    if (!system) text += "\n";
    text += line.region;
    text += ":\t\t";
    text += device;
    // The SYSTEM line always shows both versions; the others the image's only when it differs.
    if (system || (!image.IsEmpty() && image != device)) {
      text += " -> ";
      text += image;
    }
  }
  MessageBox(text, "Version Information", MB_OK | MB_ICONINFORMATION);
}
