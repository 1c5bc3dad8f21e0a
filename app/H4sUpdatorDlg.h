// The updater window: the program's central object. It owns the two MIDI ports, the polling
// timer, the reply event and status, the device signature, the version strings and every
// control. Its members are defined in this folder by subsystem: the window and its commands
// (H4sUpdatorDlg.cpp), the dispatcher and the waits (dispatcher.cpp), identification
// (identify.cpp), erase and transfer (transfer.cpp), the update sequence (sequence.cpp), the
// version check (version_check.cpp) and read-back (readback.cpp).
#pragma once

#include <afxcmn.h>
#include <afxmt.h>
#include <afxwin.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "app/outcome.h"
#include "app/tally.h"
#include "midi/DxMTimer.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "protocol/answer_count.h"
#include "protocol/limits.h"
#include "protocol/replies.h"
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

// The device's usual port names, compared byte for byte with the platform's ANSI names: the
// system's name for a USB audio device in Japanese (code page 932) and in English, and the
// device's own.
extern const char* const g_defaultPortNames[3];

// Whether copy `slot` of the window preselects a port of this name: the device's usual names,
// numbered for that copy as plat::CopyName numbers them.
bool PreselectsPortName(const CString& name, int32_t slot);

// Where copy `slot` of the window stands: the first where `centered` says, each further one a
// cascade step lower and to the right, as a desktop cascades new windows. A copy that would leave
// the work area starts again at its top-left corner.
RECT CascadedPlace(const RECT& centered, const RECT& workArea, int step, int32_t slot);

class CH4sUpdatorDlg : public CDialog {
 public:
  explicit CH4sUpdatorDlg(CWnd* pParent = nullptr);
  ~CH4sUpdatorDlg() override;

  enum { IDD = IDD_Q8UPDATER_DIALOG };

  // The window's steps, senders and waits return 0 on success and -1 on failure. How a step
  // ended, and why, is its outcome (End, LastOutcome): a failure that the step reports has shown
  // its box and unlocked the window (Fail); one that it leaves to its caller has shown nothing
  // (FailQuietly); a step that stopped because the window closed is Aborted.

  // ---- how the last step ended ------------------------------------------------------------------
  void End(const Outcome& outcome);
  Outcome LastOutcome() const;
  // The failure path of a step: the error box with the text, then the window unlocked. Returns
  // -1, a step's failure.
  int Fail(UINT stringId);
  int Fail(const CString& text);
  int Fail(Outcome failure);
  // A failure that shows no box (yet): its caller reports it, or the front end does. Returns -1.
  int FailQuietly(const Outcome& failure);
  // The window closed while the step ran: -1, with nothing shown.
  int Abort();
  // The window is closing: every wait ends at once, and no step goes on.
  bool Closing() const { return m_replyStatus == kReplyAborted; }

  // ---- window state -----------------------------------------------------------------------------
  void UnlockWindow();
  void EnableCommandButtons(bool enable);
  void FillPortLists();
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
  // The Memory Data branch of DispatchReplies: true when a waiting request took it.
  bool HandleMemoryData(const msg::Received& message);
  int SendSysEx(const BYTE* data, DWORD length);
  // The request of `length` bytes in g_txBuffer, after BeginRequest(syncCount).
  int SendRequest(std::size_t length, DWORD syncCount = 0);
  // The request senders: each starts its request's wait (BeginRequest) before it goes out.
  int SendIdentityRequest(DWORD syncCount = 0);
  int SendIdentityReply();
  int SendStatus(BYTE status);
  int SendBeginUpdate(BYTE model);
  int SendEndUpdate(BYTE model);
  int SendWriteBlock(BYTE model, const BYTE* data, DWORD address, DWORD count);
  int SendEraseFlash(BYTE model, DWORD address, DWORD count);
  int SendReadMemory(DWORD address, DWORD count, DWORD syncCount = 0);
  // Waits up to `timeoutMs` for the answer of the request sent last. 0 once it has come (or the
  // window closes: m_replyStatus is then kReplyAborted); -1 when the wait ran out.
  int WaitForReply(DWORD timeoutMs);
  // A version read of `count` bytes (4 or more) at `address`, waited for 60 s after any
  // catching up; the first 4 bytes go to `out`. 0, or -1 failed quietly: Cause::NoAnswer when
  // the device did not answer in time, Cause::BadAnswer for a refusal or an answer that failed
  // its count or CRC; or Aborted.
  int ReadMemory(DWORD address, DWORD count, BYTE* out);

  // ---- answers counted against requests --------------------------------------------------------
  // A request goes out: from now on its wait takes the first answer that comes, and a signal of an
  // earlier answer no longer wakes it. `syncCount` makes it a sync request: the byte count of a
  // sync read, or kSyncByIdentityReply; its wait then takes only the answer that matches it.
  void BeginRequest(DWORD syncCount = 0);
  static constexpr DWORD kSyncByIdentityReply = 1;
  // Hands an answer to the request that waits: true when it was taken, after `store` wrote its
  // outcome. Counted either way. `matchesSync(m_syncCount)` says whether it is the answer of the
  // sync request that waits, read under the lock that the worker writes it under.
  template <class Matches, class Store>
  bool Answered(Matches matchesSync, Store store);
  // A sync point: a sync read, waited for a block's wait and sent up to a block's number of times,
  // that every earlier answer comes before. 0 once it is answered; -1 failed quietly
  // (Cause::NoAnswer) when it never was, or Aborted.
  int Sync();
  // After a wait that ran out, a sync point before the next request, so that the late answer
  // never counts for it. 0 when nothing ran out; otherwise as Sync.
  int Realign();
  // How the steps end a sync point that failed: aborted, or the error box `stringId`.
  int FailSync(UINT stringId);
  // Whether a sync point since the last Trust() found more answers than requests: a request may
  // have taken another's answer. Trust() after the step has been checked or redone.
  bool InDoubt();
  void Trust();

  // ---- read-back --------------------------------------------------------------------------------
  // Reads `count` bytes of the device's flash at `address` into `out`, in reads of *readSize
  // bytes (at most kBlockSize), each checked for count and CRC, waited for a block's wait and
  // tried a block's number of times. A read the device answers only in part halves *readSize,
  // down to kReadBackMinSize. Progress goes to the bar and the status line, whose text
  // `statusText` (a string of the table) formats the bytes read so far and the count. 0 when all
  // was read; otherwise -1 failed quietly, with its box's text and the read's address:
  // Cause::NoAnswer when a read failed every time or the device went silent,
  // Cause::ReadsTooShort when it does not serve the shortest reads; or Aborted.
  int ReadBack(DWORD address, DWORD count, BYTE* out, DWORD* readSize,
               UINT statusText = IDS_VERIFYING);
  // Reads back the image that the plan row `write` puts on the device and compares: 0 when the
  // same; -1 failed quietly with Cause::Differs, the address of the first differing byte and the
  // region, or as a failed ReadBack.
  int ReadBackRegion(const FlashPlanRow& write, DWORD* readSize);
  // The box of the failure that a read-back left quietly, then UnlockWindow; none when aborted.
  // Returns -1.
  int ReportReadBackFailure();
  // Before Begin Update: one read at the start of the flash, so that an update that is to be
  // verified never begins on a device that cannot be read. 0, or -1 reported.
  int CheckReadBack();
  // After the plan's last row: reads back every region this run wrote and compares it with its
  // image; a region that differs is erased, written and read back once more. 0, or -1 reported
  // (a region that still differs: "verification failed: REGION differs at 0xADDRESS").
  int VerifyWrites();
  // VerifyWrites without its last words: -1 failed quietly, or reported when a rewrite failed and
  // showed its own box; *versionErased while the version block holds no version.
  int VerifyWrittenRows(bool* versionErased);
  // Reads back the region of plan row `write` and, where it differs, erases and writes it once
  // more and reads it back again. As VerifyWrittenRows.
  int VerifyRow(const FlashPlanRow& write, bool* versionErased);

  // ---- update engine ----------------------------------------------------------------------------
  int IdentifyDevice();
  int EraseFlash(DWORD address, DWORD size);
  int WriteImage(DWORD address, DWORD size, DWORD imageId);
  int RunFlashPlan();
  // The BOOT version read before the plan, settled at a sync point: *bootRows says whether the
  // BOOT rows run. 0, or -1 reported (a read that got no good answer leaves no box, and says so
  // in the outcome).
  int ReadBootVersion(bool* bootRows);
  // Plan row `i` with its step number; BOOT rows only when `bootRows`. 0, or -1 reported.
  int RunPlanRow(std::size_t i, bool bootRows);
  // Ends the stretch of plan rows `first` to `last` at a sync point. When it had an answer too
  // many, reads back what the rows put on the device and runs them again unless the device
  // holds it, up to kMaxRedos times. 0, or -1 reported.
  int SettleRows(std::size_t first, std::size_t last, bool bootRows);
  // 0 when the device holds what rows `first` to `last` put there (images, erased ranges that
  // no row of them writes); otherwise as ReadBackRegion.
  int RowsHeld(std::size_t first, std::size_t last, bool bootRows);
  // A sync point when anything was sent or came since the last one. 0, or -1 reported.
  int SyncIfSentSince();
  // Begin Update and its answer. 0, or -1 reported.
  int BeginUpdate(BYTE model);
  static UINT UpdateThread(LPVOID window);
  // Identification, then the four version strings read into m_versions beside the images' and
  // settled at a sync point. 0, or -1: identification's box, or failed quietly naming the read.
  int CheckVersions();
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
  // A wait ran out since the device last caught up: the device may still answer that request.
  // Worker threads only, one at a time; atomic because successive workers hand it over.
  std::atomic<bool> m_realignNeeded{false};
  // The answers counted against the requests, what the waiting request is, and which request
  // took the last answer; the lock makes the dispatcher's taking of an answer and the worker's
  // giving up one step for either.
  std::mutex m_answerLock;
  AnswerCount m_answers;
  DWORD m_syncCount = 0;  // what the waiting sync request matches (BeginRequest); under the lock
  std::uint64_t m_requestSerial = 0, m_answeredSerial = 0;
  // The answer that the request sent last took was an Identity Reply.
  std::atomic<bool> m_identityReplyTaken{false};
  // Which count the last sync read asked for (1 to kSyncCounts). Worker threads only.
  DWORD m_syncSerial = 0;
  // Bytes 10-13 of the last Identity Reply, the software revision: a build that carries test
  // images looks there for the simulator's mark before it writes anything.
  BYTE m_deviceRevision[4] = {};
  // Set on the UI thread, cleared by UnlockWindow on either thread.
  std::atomic<int32_t> m_busy{0};
  // A version check has posted its done message, and the message has not been handled yet. With
  // a worker thread still running, this means a run that is not over although identification
  // may have unlocked the window already: no worker starts then.
  std::atomic<bool> m_doneMessagePending{false};
  // How the last step ended (End): written by the worker, read by front ends once it is done.
  mutable std::mutex m_outcomeLock;
  Outcome m_outcome;
  // Set by a front end before Execute: the update reads back what it wrote before End Update.
  // The window's own Execute leaves it off.
  bool m_verifyWrites = false;
  // The read size that the device serves, found by CheckReadBack and used by the verification.
  DWORD m_readSize = kBlockSize;
  // Where the last read of ReadBack went: after a failure, the read that failed.
  DWORD m_readBackAt = 0;
  // The write rows of the flash plan that the last update ran (skipped BOOT rows do not).
  bool m_rowWritten[kFlashPlanRows] = {};
  // What the last update did, for a front end to show: bytes, times, repeats.
  UpdateTally m_tally;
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
