// The updater window: the program's central object. It owns the two MIDI ports, the polling
// timer, the reply event and status, the device signature, the version strings and every
// control. The reply dispatcher (protocol/) and the update engine (update/) add their operations.
#pragma once

#include <afxcmn.h>
#include <afxmt.h>
#include <afxwin.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "midi/DxMTimer.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"

namespace msg {
struct Received;
}

constexpr UINT WM_VERSION_CHECK_DONE = WM_APP + 1;
constexpr UINT IDM_ABOUTBOX = 0x0010;

class CH4sUpdatorDlg : public CDialog {
 public:
  explicit CH4sUpdatorDlg(CWnd* pParent = nullptr);
  ~CH4sUpdatorDlg() override;

  enum { IDD = 103 };

  // ---- window state -----------------------------------------------------------------------------
  void UnlockWindow();
  void EnableCommandButtons(bool enable);
  void FillPortLists();

  // ---- commands and workers ---------------------------------------------------------------------
  void StartWorker(AFX_THREADPROC proc);
  int OpenPorts();
  int ClosePorts();

  // ---- reply dispatcher and senders -------------------------------------------------------------
  static void CALLBACK PollTimerProc(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR dw1,
                                     DWORD_PTR dw2);
  void DispatchReplies();
  // The Memory Data branch of DispatchReplies.
  void HandleMemoryData(const msg::Received& message);
  int SendSysEx(const BYTE* data, DWORD length);
  int SendIdentityRequest();
  int SendIdentityReply();
  int SendStatus(BYTE status);
  int SendBeginUpdate(BYTE model);
  int SendEndUpdate(BYTE model);
  int SendWriteBlock(BYTE model, const BYTE* data, DWORD address, DWORD count);
  int SendEraseFlash(BYTE model, DWORD address, DWORD count);
  int SendReadMemory(DWORD address, DWORD count);
  int WaitForReply(DWORD timeoutMs);
  int ReadMemory(DWORD address, DWORD count, BYTE* out);

  // ---- update engine ----------------------------------------------------------------------------
  int IdentifyDevice();
  int EraseFlash(DWORD address, DWORD size);
  int WriteImage(DWORD address, DWORD size, DWORD imageId);
  int RunFlashPlan();
  static UINT UpdateThread(LPVOID window);
  static UINT VersionCheckThread(LPVOID window);
  void ShowVersionReport();

  // ---- members, in declaration order ------------------------------------------------------------
  const BYTE* m_imageData = nullptr;
  int32_t m_imageSize = 0;
  CMidiIn m_midiIn;
  CMidiOut m_midiOut;
  CDxMTimer m_timer;
  CEvent* m_replyEvent = nullptr;
  // Written by the dispatcher (or the closing window) before the event is signalled and read by
  // the worker after its wait; atomic so that a reply that races a time-out stays well defined.
  std::atomic<int32_t> m_replyStatus{0};
  BYTE m_deviceSignature[4] = {};
  // Bytes 10-13 of the last Identity Reply, the software revision: a build that carries test
  // images looks there for the simulator's mark before it writes anything.
  BYTE m_deviceRevision[4] = {};
  // Set on the UI thread, cleared by UnlockWindow on either thread.
  std::atomic<int32_t> m_busy{0};
  CString m_versions[8];
  HICON m_hIcon = nullptr;
  CComboBox m_inPortList;
  CComboBox m_outPortList;
  CProgressCtrl m_progress;
  CButton m_executeButton;
  CEdit m_statusText;
  CButton m_rescanButton;
  CButton m_versionCheckButton;
  CStatic m_bitmap;
  CEdit m_stepText;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;

  afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
  afx_msg void OnPaint();
  afx_msg HCURSOR OnQueryDragIcon();
  afx_msg LRESULT OnVersionCheckDone(WPARAM wParam, LPARAM lParam);
  afx_msg void OnExecute();
  afx_msg void OnDestroy();
  afx_msg void OnRescanDevice();
  afx_msg void OnVersionCheck();
  DECLARE_MESSAGE_MAP()
};

// The error-box convention: the string-table text `stringId` in a modal box owned by the window,
// captioned "Error", with the error icon and one OK button; the calling thread blocks until it
// is dismissed.
void ShowErrorBox(CH4sUpdatorDlg* window, UINT stringId);
// Text of the string-table entry `stringId`.
CString LoadText(UINT stringId);

// The identified device's signature (4 bytes) followed by the data area of memory reads.
constexpr std::size_t kDeviceDataAreaSize = 0x58E000;
extern BYTE g_deviceData[4 + kDeviceDataAreaSize];
// Data bytes taken into the data area since the last Read Memory request.
// Written by the dispatcher and by ReadMemory before its request; atomic because a late reply to
// an earlier read may be handled while a new read starts.
extern std::atomic<int32_t> g_readCount;
