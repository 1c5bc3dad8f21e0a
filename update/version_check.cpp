#include <cstring>

#include "update/engine.h"
#include "update/images.h"

namespace {

CString ImageVersion(DWORD imageId, DWORD offset) {
  char text[5] = {};
  LoadImageBytes(imageId, offset, 4, text);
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

// The version reads, each into its slots. -1 with m_versionCheckError naming the read that
// failed (none when the window closes).
int ReadVersions(CH4sUpdatorDlg* self) {
  for (const VersionRead& read : kVersionReads) {
    char device[5] = {};
    const int result = self->ReadMemory(read.address, 4, reinterpret_cast<BYTE*>(device));
    if (self->m_replyStatus == kReplyAborted) return -1;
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
    self->m_versionCheckError.Format(
        result == CH4sUpdatorDlg::kReadNoAnswer
            ? "the device did not answer the %s version read at 0x%06X"
            : "the device's answer to the %s version read at 0x%06X failed its check",
        read.region, static_cast<unsigned>(read.address));
    return -1;
  }
  return 0;
}

}  // namespace

void CH4sUpdatorDlg::OnVersionCheck() { StartWorker(VersionCheckThread); }

UINT CH4sUpdatorDlg::VersionCheckThread(LPVOID param) {
  auto* self = static_cast<CH4sUpdatorDlg*>(param);
  self->m_versionCheckError = "";
  auto check = [self]() -> int {
    if (self->IdentifyDevice() == -1) return -1;
    self->Trust();
    // The reads are settled at a sync point: a version that came in another read's answer is
    // never shown. Out of step, they are read again.
    for (int redo = 0;; ++redo) {
      if (ReadVersions(self) == -1) return -1;
      const int synced = self->Sync();
      if (synced == kReplyAborted) return -1;
      if (synced == -1) {
        self->m_versionCheckError.Format(
            "the device did not answer the sync read at 0x%06X after the version reads",
            static_cast<unsigned>(kBootVersionAddress));
        return -1;
      }
      if (!self->InDoubt()) return 0;
      self->Trust();
      if (redo == kMaxRedos) {
        self->m_versionCheckError = "the device's answers to the version reads were out of step";
        return -1;
      }
    }
  };
  const int result = check();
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
