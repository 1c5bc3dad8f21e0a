#include <cstring>

#include "update/engine.h"
#include "update/images.h"

namespace {

// Reads one version string from the device into `text` (five bytes, zero-filled by the caller)
// and makes it fit to show.
int ReadDeviceVersion(CH4sUpdatorDlg* window, DWORD address, char* text) {
  if (window->ReadMemory(address, 4, reinterpret_cast<BYTE*>(text)) == -1) return -1;
  SanitizeVersion(text);
  return 0;
}

CString ImageVersion(DWORD imageId, DWORD offset) {
  char text[5] = {};
  LoadImageBytes(imageId, offset, 4, text);
  return CString(text);
}

}  // namespace

void CH4sUpdatorDlg::OnVersionCheck() { StartWorker(VersionCheckThread); }

UINT CH4sUpdatorDlg::VersionCheckThread(LPVOID param) {
  auto* self = static_cast<CH4sUpdatorDlg*>(param);
  auto check = [self]() -> int {
    if (self->IdentifyDevice() == -1) return -1;
    char device[5] = {};
    if (ReadDeviceVersion(self, kSystemVersionAddress, device) == -1) return -1;
    self->m_versions[kSystemDevice] = device;
    self->m_versions[kSystemImage] = ImageVersion(kSystemVersionImageId, kSystemVersionOffset);

    // PRESET is the one read whose failure does not end the check. Its values are cleared then,
    // so that the report never shows what an earlier check read, perhaps from another device.
    std::memset(device, 0, sizeof device);
    if (ReadDeviceVersion(self, kPresetVersionAddress, device) == 0) {
      self->m_versions[kPresetDevice] = device;
      self->m_versions[kPresetImage] = ImageVersion(kPresetImageId, kPresetVersionOffset);
    } else {
      // The window is closing: nothing more goes out, and no later read waits out its time.
      if (self->m_replyStatus == kReplyAborted) return -1;
      self->m_versions[kPresetDevice] = "";
      self->m_versions[kPresetImage] = "";
    }

    std::memset(device, 0, sizeof device);
    if (ReadDeviceVersion(self, kBootVersionAddress, device) == -1) return -1;
    self->m_versions[kBootDevice] = device;
    self->m_versions[kBootImage] = ImageVersion(kBootImageId, kBootVersionOffset);

    std::memset(device, 0, sizeof device);
    if (ReadDeviceVersion(self, kSubmcuVersionAddress, device) == -1) return -1;
    self->m_versions[kSubmcuDevice] = device;
    self->m_versions[kSubmcuImage] = ImageVersion(kSubmcuImageId, kSubmcuVersionOffset);
    return 0;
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
