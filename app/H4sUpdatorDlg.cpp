// The updater window: construction and destruction, controls, port lists, commands, and how a
// step ends.
#include "app/H4sUpdatorDlg.h"

#include <copyname.h>

#include <cstring>

#include "app/AboutDlg.h"
#include "app/H4sUpdator.h"
#include "protocol/replies.h"
#include "res/resource.h"

// Entry 0 matches only where code page 932 is the ANSI code page.
const char* const g_defaultPortNames[3] = {
    "USB \x83\x49\x81\x5B\x83\x66\x83\x42\x83\x49 \x83\x66\x83\x6F\x83\x43\x83\x58",
    "USB Audio Device",
    "KORU Q8",
};

namespace {

int32_t InstanceSlot() {
  auto* app = static_cast<CH4sUpdatorApp*>(AfxGetApp());
  return app ? app->GetInstanceSlot() : 1;
}

}  // namespace

CString LoadText(UINT stringId) {
  CString text;
  text.LoadString(stringId);
  return text;
}

void ShowErrorBox(CH4sUpdatorDlg* window, UINT stringId) {
  ShowErrorBox(window, LoadText(stringId));
}

void ShowErrorBox(CH4sUpdatorDlg* window, const CString& text) {
  window->MessageBox(text, LoadText(IDS_ERROR_CAPTION), MB_OK | MB_ICONERROR);
}

BEGIN_MESSAGE_MAP(CH4sUpdatorDlg, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_MESSAGE(WM_VERSION_CHECK_DONE, &CH4sUpdatorDlg::OnVersionCheckDone)
ON_MESSAGE(WM_START_WORKER, &CH4sUpdatorDlg::OnStartWorker)
ON_BN_CLICKED(IDOK, &CH4sUpdatorDlg::OnExecute)
ON_WM_DESTROY()
ON_BN_CLICKED(IDC_RESCAN, &CH4sUpdatorDlg::OnRescanDevice)
ON_BN_CLICKED(IDC_VERSION_CHECK, &CH4sUpdatorDlg::OnVersionCheck)
END_MESSAGE_MAP()

CH4sUpdatorDlg::CH4sUpdatorDlg(CWnd* pParent) : CDialog(IDD, pParent) {
  m_hIcon = AfxGetApp() ? AfxGetApp()->LoadIcon(IDR_MAINFRAME) : nullptr;
  m_replyStatus = 0;
  m_busy = 0;
  m_replyEvent = new CEvent(FALSE, FALSE, nullptr, nullptr);
}

CH4sUpdatorDlg::~CH4sUpdatorDlg() {
  // A worker may still be finishing after the window closed: its messages to the window return
  // at once, and its last steps still use this object. Keep handling messages until it is gone.
  AfxPumpMessagesUntil([] { return AfxGetRunningThreadCount() == 0; });
  m_timer.Stop();
  delete m_replyEvent;
  m_replyEvent = nullptr;
}

void CH4sUpdatorDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_MIDI_IN, m_inPortList);
  DDX_Control(pDX, IDC_MIDI_OUT, m_outPortList);
  DDX_Control(pDX, IDC_PROGRESS, m_progress);
  DDX_Control(pDX, IDOK, m_executeButton);
  DDX_Control(pDX, IDC_STATUS_TEXT, m_statusText);
  DDX_Control(pDX, IDC_RESCAN, m_rescanButton);
  DDX_Control(pDX, IDC_BITMAP, m_bitmap);
  DDX_Control(pDX, IDC_STEP_TEXT, m_stepText);
  DDX_Control(pDX, IDC_VERSION_CHECK, m_versionCheckButton);
}

BOOL CH4sUpdatorDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  if (CMenu* menu = GetSystemMenu(FALSE)) {
    CString about;
    about.LoadString(IDS_ABOUTBOX);
    if (!about.IsEmpty()) {
      menu->AppendMenu(MF_SEPARATOR);
      menu->AppendMenu(MF_STRING, IDM_ABOUTBOX, about);
    }
  }

  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  FillPortLists();
  m_timer.Start(kPollPeriodMs, PollTimerProc, reinterpret_cast<DWORD_PTR>(this));
  m_progress.SetRange32(0, 100);

  const int32_t slot = InstanceSlot();
  PlaceForSlot(slot);
  SetWindowText(plat::CopyName(kProgramTitle, slot).c_str());
  return TRUE;
}

RECT CascadedPlace(const RECT& centered, const RECT& workArea, int step, int32_t slot) {
  const LONG width = centered.right - centered.left, height = centered.bottom - centered.top;
  LONG x = centered.left, y = centered.top;
  for (int32_t n = 1; n < slot; ++n) {
    x += step;
    y += step;
    if (x + width > workArea.right || y + height > workArea.bottom) {
      x = workArea.left;
      y = workArea.top;
    }
  }
  return RECT{x, y, x + width, y + height};
}

void CH4sUpdatorDlg::PlaceForSlot(int32_t slot) {
  CenterWindow();
  if (slot <= 1) return;
  RECT centered, workArea;
  GetWindowRect(&centered);
  if (!SystemParametersInfo(SPI_GETWORKAREA, 0, &workArea, 0)) return;
  const int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYSIZEFRAME);
  const RECT place = CascadedPlace(centered, workArea, step, slot);
  SetWindowPos(nullptr, place.left, place.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CH4sUpdatorDlg::OnSysCommand(UINT nID, LPARAM lParam) {
  if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about;
    about.DoModal();
  } else {
    CDialog::OnSysCommand(nID, lParam);
  }
}

void CH4sUpdatorDlg::OnPaint() {
  if (IsIconic()) {
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    const int cxIcon = GetSystemMetrics(SM_CXICON);
    const int cyIcon = GetSystemMetrics(SM_CYICON);
    CRect rect;
    GetClientRect(&rect);
    const int x = (rect.Width() - cxIcon + 1) / 2;
    const int y = (rect.Height() - cyIcon + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
  } else {
    CDialog::OnPaint();
  }
}

HCURSOR CH4sUpdatorDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

Outcome Outcome::Completed(UINT stringId) {
  Outcome outcome;
  outcome.ended = Ended::Completed;
  outcome.stringId = stringId;
  if (stringId != 0) outcome.text = LoadText(stringId);
  return outcome;
}

Outcome Outcome::Failed(UINT stringId, Cause cause) {
  Outcome outcome = Failed(LoadText(stringId), cause);
  outcome.stringId = stringId;
  return outcome;
}

Outcome Outcome::Failed(const CString& text, Cause cause) {
  Outcome outcome;
  outcome.ended = Ended::Failed;
  outcome.cause = cause;
  outcome.text = text;
  return outcome;
}

Outcome Outcome::Aborted() {
  Outcome outcome;
  outcome.ended = Ended::Aborted;
  return outcome;
}

void CH4sUpdatorDlg::End(const Outcome& outcome) {
  std::lock_guard lock(m_outcomeLock);
  m_outcome = outcome;
}

Outcome CH4sUpdatorDlg::LastOutcome() const {
  std::lock_guard lock(m_outcomeLock);
  return m_outcome;
}

int CH4sUpdatorDlg::Fail(UINT stringId) { return Fail(Outcome::Failed(stringId)); }

int CH4sUpdatorDlg::Fail(const CString& text) { return Fail(Outcome::Failed(text)); }

int CH4sUpdatorDlg::Fail(Outcome failure) {
  // Told before the box shows: a front end that answers the box reads the outcome next.
  failure.ended = Outcome::Ended::Failed;
  failure.boxShown = true;
  End(failure);
  ShowErrorBox(this, failure.text);
  UnlockWindow();
  return -1;
}

int CH4sUpdatorDlg::FailQuietly(const Outcome& failure) {
  End(failure);
  return -1;
}

int CH4sUpdatorDlg::Abort() {
  End(Outcome::Aborted());
  return -1;
}

void CH4sUpdatorDlg::UnlockWindow() {
  m_inPortList.EnableWindow(TRUE);
  m_outPortList.EnableWindow(TRUE);
  m_versionCheckButton.EnableWindow(TRUE);
  m_executeButton.EnableWindow(TRUE);
  m_rescanButton.EnableWindow(TRUE);
  m_busy = 0;
}

void CH4sUpdatorDlg::EnableCommandButtons(bool enable) {
  m_executeButton.EnableWindow(enable);
  m_versionCheckButton.EnableWindow(enable);
}

void CH4sUpdatorDlg::ClearProgress() {
  // Only a control that shows something changes: a window with nothing to clear redraws nothing.
  for (CEdit* line : {&m_statusText, &m_stepText})
    if (line->GetWindowTextLength() > 0) line->SetWindowText("");
  if (m_progress.GetPos() != 0) m_progress.SetPos(0);
}

void CH4sUpdatorDlg::FillPortLists() {
  char name[260];
  m_outPortList.ResetContent();
  for (UINT i = 0; i < m_midiOut.GetDeviceCount(); ++i) {
    name[0] = '\0';
    m_midiOut.GetDeviceName(i, name);
    m_outPortList.AddString(name);
  }
  m_inPortList.ResetContent();
  for (UINT i = 0; i < m_midiIn.GetDeviceCount(); ++i) {
    name[0] = '\0';
    m_midiIn.GetDeviceName(i, name);
    m_inPortList.AddString(name);
  }

  const int32_t slot = InstanceSlot();
  // The last position whose text equals any wanted name ends up selected.
  for (CComboBox* list : {&m_outPortList, &m_inPortList}) {
    const int count = list->GetCount();
    for (int p = 0; p < count; ++p) {
      CString item;
      list->GetLBText(p, item);
      if (PreselectsPortName(item, slot)) list->SetCurSel(p);
    }
  }
}

bool PreselectsPortName(const CString& name, int32_t slot) {
  for (const char* usual : g_defaultPortNames)
    if (name == plat::CopyName(usual, slot).c_str()) return true;
  return false;
}

void CH4sUpdatorDlg::StartWorker(AFX_THREADPROC proc) {
  // A worker that has unlocked the window may still be closing its ports, or its done message
  // may still be on its way: its run is not over, and a second one must not overlap it.
  if (m_busy == 1 || AfxGetRunningThreadCount() != 0 || m_doneMessagePending) {
    ShowErrorBox(this, IDS_IN_PROGRESS);
    return;
  }
  // What the last run left there would stand beside this run's waits and boxes as if this run
  // had said it.
  ClearProgress();
  End(Outcome{});
  if (OpenPorts() == -1) return;
  m_inPortList.EnableWindow(FALSE);
  m_outPortList.EnableWindow(FALSE);
  m_executeButton.EnableWindow(FALSE);
  m_rescanButton.EnableWindow(FALSE);
  m_versionCheckButton.EnableWindow(FALSE);
  m_busy = 1;
  m_replyEvent->ResetEvent();
  AfxBeginThread(proc, this, THREAD_PRIORITY_NORMAL, 0, 0, nullptr);
}

LRESULT CH4sUpdatorDlg::OnStartWorker(WPARAM, LPARAM proc) {
  StartWorker(reinterpret_cast<AFX_THREADPROC>(proc));
  return 0;
}

int CH4sUpdatorDlg::OpenPorts() {
  m_midiOut.Close();
  // The window stays unlocked: no worker started.
  const auto refuse = [this](UINT stringId) {
    Outcome failure = Outcome::Failed(stringId);
    failure.boxShown = true;
    End(failure);
    ShowErrorBox(this, stringId);
    return -1;
  };
  if (!m_midiOut.Open(static_cast<UINT>(m_outPortList.GetCurSel())))
    return refuse(IDS_CANT_OPEN_MIDI_OUT);
  m_midiIn.Close();
  m_midiIn.m_deviceIndex = static_cast<UINT>(m_inPortList.GetCurSel());
  if (!m_midiIn.Start()) return refuse(IDS_CANT_OPEN_MIDI_IN);
  return 0;
}

int CH4sUpdatorDlg::ClosePorts() {
  m_midiOut.Close();
  m_midiIn.Close();
  return 0;
}

void CH4sUpdatorDlg::OnRescanDevice() {
  FillPortLists();
  EnableCommandButtons(true);
}

void CH4sUpdatorDlg::OnDestroy() {
  m_midiOut.Close();
  m_midiIn.Close();
  // No tick may run after this point: one that handled a reply queued before the ports closed
  // would overwrite the abort status that the waiting worker must see.
  m_timer.Stop();
  m_replyStatus = kReplyAborted;
  m_replyEvent->SetEvent();
  CDialog::OnDestroy();
}
