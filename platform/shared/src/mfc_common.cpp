// What the class library's two kinds of windows share: the message maps, the window procedure's
// dispatch, the controls' messages, the dialog's standard handlers, the application object and
// the count of worker threads. The window model (mfc_*.cpp here) and the system's windows on
// Windows (platform/win32/src/mfc_win32.cpp) each add the rest.
#include "mfc_common.h"

#include <afxcmn.h>
#include <afxwin.h>

#include <atomic>

#include "host.h"

namespace {
// Set by the CWinApp constructor and cleared by its destructor; not owned.
CWinApp* g_app = nullptr;
}  // namespace

std::atomic<int>& afx::detail::RunningThreads() {
  // Local to the function so that it is initialised at first use, whichever source file's static
  // objects ask for it first.
  static std::atomic<int> count{0};
  return count;
}

int AfxGetRunningThreadCount() { return afx::detail::RunningThreads().load(); }

// ---- message maps -------------------------------------------------------------------------------
const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  // The closing entry of a table is the one with a null thunk; every map needs it, because the
  // lookup has no count to stop at.
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, &entries[0]};
  return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT message, WPARAM wParam) const {
  // Walks from the object's own class towards CCmdTarget, table by table; the first match ends the
  // search.
  for (const AFX_MSGMAP* map = GetMessageMap(); map;
       map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->thunk; ++e) {
      if (e->nMessage != message) continue;
      // A command carries the control's id in the low word of wParam and the notification code in
      // the high word, and both must match. Other messages match by number alone.
      if (message == WM_COMMAND && (e->nID != LOWORD(wParam) || e->nCode != HIWORD(wParam)))
        continue;
      return e;
    }
  }
  return nullptr;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // A handler may cause another message to be dispatched to this same window before it returns.
  // Saving the outer message here and restoring it below lets a later Default() in the outer
  // handler pass on its own message, not the nested one.
  const UINT savedMessage = m_currentMessage;
  const WPARAM savedW = m_currentWParam;
  const LPARAM savedL = m_currentLParam;
  m_currentMessage = message;
  m_currentWParam = wParam;
  m_currentLParam = lParam;
  LRESULT result;
  if (const AFX_MSGMAP_ENTRY* e = FindMessageEntry(message, wParam))
    result = e->thunk(this, wParam, lParam);
  else
    result = DefWindowProc(message, wParam, lParam);
  m_currentMessage = savedMessage;
  m_currentWParam = savedW;
  m_currentLParam = savedL;
  return result;
}

// Meant for use inside a handler: it repeats the message that WindowProc recorded, with the
// original parameters, even if the handler has changed its own copies.
LRESULT CWnd::Default() {
  return DefWindowProc(m_currentMessage, m_currentWParam, m_currentLParam);
}

// Passes on the handler's arguments, unlike Default(), so an override can hand a changed command
// to the base.
void CWnd::OnSysCommand(UINT nID, LPARAM lParam) { DefWindowProc(WM_SYSCOMMAND, nID, lParam); }

// ---- controls -----------------------------------------------------------------------------------
int CComboBox::AddString(LPCSTR text) {
  return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
}
void CComboBox::ResetContent() { SendMessage(CB_RESETCONTENT); }
int CComboBox::GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
int CComboBox::GetLBTextLen(int index) const {
  return static_cast<int>(SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index)));
}
// The message carries no buffer size, so the caller must provide GetLBTextLen(index) + 1
// characters, the last for the terminating null.
int CComboBox::GetLBText(int index, LPSTR buffer) const {
  return static_cast<int>(
      SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer)));
}
int CComboBox::SetCurSel(int select) {
  return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(select)));
}
int CComboBox::GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }

void CProgressCtrl::SetRange32(int lower, int upper) {
  SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(lower), static_cast<LPARAM>(upper));
}

int CProgressCtrl::SetPos(int pos) {
  return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos)));
}

int CProgressCtrl::GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }

// ---- dialogs ------------------------------------------------------------------------------------
CDialog::CDialog(UINT templateId, CWnd* parent)
    : m_lpszTemplateName(templateId), m_pParentWnd(parent) {}

// The flag sets the direction: TRUE reads the controls into the members, FALSE fills the controls
// from them. The result is TRUE whatever DoDataExchange did.
BOOL CDialog::UpdateData(BOOL saveAndValidate) {
  CDataExchange dx(this, saveAndValidate);
  DoDataExchange(&dx);
  return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // Reads the controls before the dialog ends, while they can still be asked; OnCancel leaves the
  // members as they were.
  UpdateData(TRUE);
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Map entries come before the standard handling, so an entry for IDOK's click replaces the call
  // of OnOK below.
  if (FindMessageEntry(message, wParam)) return CWnd::WindowProc(message, wParam, lParam);
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog();
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDOK) {
        OnOK();
        return 0;
      }
      if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDCANCEL) {
        OnCancel();
        return 0;
      }
      // Other commands without a map entry end here and do not reach DefWindowProc.
      return 0;
    // Goes back through the virtual WindowProc instead of calling OnCancel, so that a map entry
    // for IDCANCEL also takes effect on closing.
    case WM_CLOSE:
      // The close box, Alt+F4 and the system menu's Close act as the Cancel button.
      return WindowProc(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    default:
      return CWnd::WindowProc(message, wParam, lParam);
  }
}

// ---- the application ----------------------------------------------------------------------------
CWinApp::CWinApp(LPCSTR appName) {
  // Registering in the constructor makes a global application object known before AfxWinMain asks
  // for it.
  g_app = this;
  appName_ = appName ? appName : plat::detail::ExecutableName();
  // Points into appName_, which must therefore stay unchanged for as long as the pointer is used.
  m_pszAppName = appName_.c_str();
  m_hInstance = GetModuleHandleA(nullptr);
}

CWinApp::~CWinApp() {
  // A newer application object may have taken the place; it then stays registered.
  if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

const AFX_MSGMAP* CWinApp::GetThisMessageMap() { return CCmdTarget::GetThisMessageMap(); }
const AFX_MSGMAP* CWinApp::GetMessageMap() const { return GetThisMessageMap(); }

CWinApp* AfxGetApp() { return g_app; }

CWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }

void AfxEnableControlContainer() {}

int AfxWinMain(int, char**) {
  CWinApp* app = AfxGetApp();
  // Without an application object there is nothing to run, so the status is 1; otherwise
  // ExitInstance supplies it, whatever InitInstance returned.
  if (!app) return 1;
  // The application does its work in InitInstance; with FALSE it asks for no loop of its own,
  // and the framework has none to offer: either way the program ends here.
  app->InitInstance();
  return app->ExitInstance();
}
