/*
 * Asks the device for its identity and accepts it only if the four signature bytes of its answer
 * match an entry of the table; a failure gives -1, after a message box except for status 255.
 */
#include <cstring>

#include "res/resource.h"
#include "update/engine.h"

const BYTE g_acceptedSignatures[3][4] = {
    {0x6E, 0x00, 0x08, 0x00},
    {0x6E, 0x00, 0x18, 0x00},
    {0x6E, 0x00, 0x08, 0x00},
};

int CH4sUpdatorDlg::IdentifyDevice() {
  if (SendIdentityRequest() == -1) {
    ShowErrorBox(this, IDS_CANT_OPEN_MIDI_OUT);
    UnlockWindow();
    return -1;
  }
  if (WaitForReply(30000) != 0) {
    ShowErrorBox(this, IDS_TIMEOUT_1);
    UnlockWindow();
    return -1;
  }
  const int32_t status = m_replyStatus;
  if (status == 255) return -1;
  if (status != 0) {
    ShowErrorBox(this, IDS_ILLEGAL_DEVICE);
    UnlockWindow();
    return -1;
  }
  // g_deviceData keeps the signature even when the device is then refused.
  std::memcpy(g_deviceData, m_deviceSignature, 4);
  for (const auto& signature : g_acceptedSignatures)
    if (std::memcmp(signature, g_deviceData, 4) == 0) return 0;
  ShowErrorBox(this, IDS_ILLEGAL_DEVICE);
  UnlockWindow();
  return -1;
}
