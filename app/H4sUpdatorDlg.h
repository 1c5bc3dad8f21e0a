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
#include <mutex>

#include "midi/DxMTimer.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "res/resource.h"
#include "update/images.h"

namespace msg {
struct Received;
}

constexpr UINT WM_VERSION_CHECK_DONE = WM_APP + 1;
// Starts a worker as the command buttons do, with lParam as its AFX_THREADPROC: how a front end
// runs a command of its own (the command line's read-back) on the window's UI thread.
constexpr UINT WM_START_WORKER = WM_APP + 2;
constexpr UINT IDM_ABOUTBOX = 0x0010;

// The slots of m_versions: the device's version of each region, then the image's.
enum VersionSlot : int {
  kSubmcuDevice,
  kBootDevice,
  kPresetDevice,
  kSystemDevice,
  kSubmcuImage,
  kBootImage,
  kPresetImage,
  kSystemImage,
  kVersionSlotCount,
};

// Where a region's versions sit in m_versions: the device's and the image's, in the order of
// the version report.
struct VersionSlots {
  const char* region;
  int device, image;
};
inline constexpr VersionSlots kVersionSlots[4] = {{"SYSTEM", kSystemDevice, kSystemImage},
                                                  {"PRESET", kPresetDevice, kPresetImage},
                                                  {"BOOT", kBootDevice, kBootImage},
                                                  {"SUBMCU", kSubmcuDevice, kSubmcuImage}};

// Where copy `slot` of the window stands: the first where `centered` says, each further one a
// cascade step lower and to the right, as a desktop cascades new windows. A copy that would leave
// the work area starts again at its top-left corner.
RECT CascadedPlace(const RECT& centered, const RECT& workArea, int step, int32_t slot);

class CH4sUpdatorDlg : public CDialog {
 public:
  explicit CH4sUpdatorDlg(CWnd* pParent = nullptr);
  ~CH4sUpdatorDlg() override;

  enum { IDD = IDD_Q8UPDATER_DIALOG };

  // The window's steps, senders and waits return 0 on success and -1 on failure; a step's
  // failure has shown its box and unlocked the window (Fail). Waits also return kReplyAborted
  // (255) when the window closes meanwhile. Where a member says more, it says so below.

  // ---- window state -----------------------------------------------------------------------------
  void UnlockWindow();
  void EnableCommandButtons(bool enable);
  void FillPortLists();
  // The failure path of a step: the error box with the text, then the window unlocked. Returns
  // -1, a step's failure.
  int Fail(UINT stringId);
  int Fail(const CString& text);
  // Centres the window, then moves each further copy a step aside so that none hides another.
  void PlaceForSlot(int32_t slot);
  // Empties the status line, the progress bar and the step counter.
  void ClearProgress();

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

  // ---- re-alignment after a wait that ran out ---------------------------------------------------
  // The kinds of answer that end a wait. While the worker awaits one kind, the dispatcher takes
  // only that kind and drops every other answer unseen.
  enum class Answer { Any, Status, IdentityReply, MemoryData, Other };
  // Hands an answer of `kind` to the worker: `store` writes its outcome, then the reply event is
  // signalled; dropped while the worker awaits another kind.
  template <class Store>
  void Answered(Answer kind, Store store);
  // From now on only answers of `kind` reach the worker (Any: every answer, as normally).
  void Await(Answer kind);
  // Waits up to `timeoutMs` until the dispatcher has taken an answer of the awaited kind; wakes by
  // anything else are slept through. 0 once taken, -1 on time-out, 255 when the window closes.
  int WaitForAwaited(DWORD timeoutMs);
  // When a wait has run out since the device last caught up, sends a 4-byte Read Memory and
  // waits for its Memory Data, dropping every answer that comes before it: those belong to
  // earlier requests. 0 when aligned (or nothing ran out), -1 when the read got no answer in
  // time, -2 when it could not be sent, 255 when the window closes.
  int Realign();

  // ---- read-back --------------------------------------------------------------------------------
  // Reads `count` bytes of the device's flash at `address` into `out`, in reads of *readSize
  // bytes (at most 4096), each checked for count and CRC, waited for up to 1 s and tried up to 32
  // times. A read the device answers only in part halves *readSize, down to 256. Progress goes to
  // the bar and the status line. 0 when all was read; kReadBackNoAnswer when a read failed 32
  // times or the device went silent; kReadBackTooShort when it does not serve reads of 256 bytes;
  // 255 when the window closes. Shows no box.
  static constexpr int kReadBackNoAnswer = -1, kReadBackTooShort = -2, kReadBackDiffers = -3;
  static constexpr DWORD kReadBackSize = 4096, kReadBackMinSize = 256;
  int ReadBack(DWORD address, DWORD count, BYTE* out, DWORD* readSize);
  // Reads back the image that the plan row `write` puts on the device and compares: 0 when the
  // same, kReadBackDiffers with *differsAt the device address of the first differing byte, or
  // what a failed ReadBack gave.
  int ReadBackRegion(const FlashPlanRow& write, DWORD* readSize, DWORD* differsAt);
  // The box of the last failed ReadBack (none for 255), then UnlockWindow.
  void ReportReadBackFailure(int result, DWORD readSize);
  // Before Begin Update: one read at the start of the flash, so that an update that is to be
  // verified never begins on a device that cannot be read. 0, or -1 reported.
  int CheckReadBack();
  // After the plan's last row: reads back every region this run wrote and compares it with its
  // image; a region that differs is erased, written and read back once more. 0, or -1 reported
  // (a region that still differs: "verification failed: REGION differs at 0xADDRESS").
  int VerifyWrites();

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
  // A wait ran out since the device last caught up: the device may still answer that request,
  // and a Status carries nothing that says whose answer it is. Worker threads only, one at a
  // time; atomic because successive workers hand it over.
  std::atomic<bool> m_realignNeeded{false};
  // The one kind of answer the worker awaits while it re-aligns, or Any. The lock makes the
  // dispatcher's taking of an answer and its signal one step for the worker.
  std::mutex m_answerLock;
  Answer m_awaited = Answer::Any;
  // Bytes 10-13 of the last Identity Reply, the software revision: a build that carries test
  // images looks there for the simulator's mark before it writes anything.
  BYTE m_deviceRevision[4] = {};
  // Set on the UI thread, cleared by UnlockWindow on either thread.
  std::atomic<int32_t> m_busy{0};
  // A version check has posted its done message, and the message has not been handled yet. With
  // a worker thread still running, this means a run that is not over although identification
  // may have unlocked the window already: no worker starts then.
  std::atomic<bool> m_doneMessagePending{false};
  // What the window leaves unsaid about the last update, for front ends that must name it: the
  // status of the End Update answer (any counts as done), and a failed BOOT version read after
  // Begin Update (no box; the device stays in update mode).
  std::atomic<int32_t> m_endUpdateStatus{0};
  std::atomic<bool> m_bootReadFailed{false};
  // Set by a front end before Execute: the update reads back what it wrote before End Update.
  // The window's own Execute leaves it off.
  bool m_verifyWrites = false;
  // The read size that the device serves, found by CheckReadBack and used by the verification.
  DWORD m_readSize = kReadBackSize;
  // Where the last read of ReadBack went: after a failure, the read that failed.
  DWORD m_readBackAt = 0;
  // The write rows of the flash plan that the last update ran (skipped BOOT rows do not).
  bool m_rowWritten[kFlashPlanRows] = {};
  CString m_versions[kVersionSlotCount];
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
  afx_msg LRESULT OnStartWorker(WPARAM wParam, LPARAM lParam);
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
// The same box with a text made at run time.
void ShowErrorBox(CH4sUpdatorDlg* window, const CString& text);
// Text of the string-table entry `stringId`.
CString LoadText(UINT stringId);

// The identified device's signature (4 bytes) followed by the data area of memory reads.
constexpr std::size_t kDeviceDataAreaSize = 0x58E000;
extern BYTE g_deviceData[4 + kDeviceDataAreaSize];
// The model ID byte, g_deviceData[0]: identification writes it on the worker while the dispatcher
// reads it for its own answers on the timer thread, so both go through these.
BYTE ModelId();
// Copies an identified device's signature into g_deviceData bytes 0-3.
void StoreDeviceSignature(const BYTE signature[4]);
// Data bytes taken into the data area since the last Read Memory request.
// Written by the dispatcher and by ReadMemory before its request; atomic because a late reply to
// an earlier read may be handled while a new read starts.
extern std::atomic<int32_t> g_readCount;
