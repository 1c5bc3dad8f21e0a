// The class library's windows over the system's own: the dialogs are the resource script's, as
// windres compiled them, run by the system's dialog manager; every control operation is the
// system's window message. A library of its own (q8_mfc_win32, with the class core): the desktop
// program links it in place of the window model, never beside it.
#include <afxcmn.h>
#include <afxwin.h>
#include <resdata.h>

#include <atomic>
#include <thread>

#include "mfc_common.h"

namespace {

// A box that the window's own thread shows for another thread (CWnd::MessageBox).
constexpr UINT WM_AFX_MESSAGEBOX = WM_APP + 0x3F00;
struct BoxRequest {
  LPCSTR text;
  LPCSTR caption;
  UINT type;
};

// Set by CWnd::DefWindowProc while a dialog's message runs: the message goes on to the
// system's dialog manager.
thread_local bool t_defaultWanted = false;

INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* dialog = reinterpret_cast<CDialog*>(lParam);
    dialog->m_hWnd = hwnd;
    SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
  }
  auto* dialog = reinterpret_cast<CDialog*>(GetWindowLongPtrA(hwnd, DWLP_USER));
  if (dialog == nullptr) return FALSE;
  if (message == WM_AFX_MESSAGEBOX) {
    const auto* box = reinterpret_cast<const BoxRequest*>(lParam);
    SetWindowLongPtrA(hwnd, DWLP_MSGRESULT,
                      ::MessageBoxA(hwnd, box->text, box->caption, box->type));
    return TRUE;
  }
  const bool saved = t_defaultWanted;
  t_defaultWanted = false;
  const LRESULT result = dialog->WindowProc(message, wParam, lParam);
  const bool wanted = t_defaultWanted;
  t_defaultWanted = saved;
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrA(hwnd, DWLP_USER, 0);
    dialog->m_hWnd = nullptr;
  }
  if (wanted) return FALSE;
  if (message == WM_INITDIALOG) {
    // The answer says whether the dialog manager sets the focus. Where it should, the focus goes
    // to the first tab stop through the dialog manager's own navigation instead, as Tab moves
    // it: a push button that gets it this way becomes the default button, which Enter presses.
    // A plain SetFocus, as the dialog manager does on its own, leaves Enter to the template's
    // last default-style button.
    if (result == 0) return FALSE;
    if (HWND first = ::GetNextDlgTabItem(hwnd, nullptr, FALSE))
      ::SendMessageA(hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), TRUE);
    return FALSE;
  }
  // The rest answer through DWLP_MSGRESULT.
  SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, result);
  return TRUE;
}

HWND HandleOf(const CWnd* window) { return window ? window->m_hWnd : nullptr; }

}  // namespace

// ---- CWnd ---------------------------------------------------------------------------------------
CWnd::~CWnd() = default;

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
  return ::SendMessageA(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
  return ::PostMessageA(m_hWnd, message, wParam, lParam);
}

void CWnd::SetWindowText(LPCSTR text) { ::SetWindowTextA(m_hWnd, text); }

int CWnd::GetWindowText(LPSTR buffer, int maxCount) const {
  return ::GetWindowTextA(m_hWnd, buffer, maxCount);
}

void CWnd::GetWindowText(CString& text) const {
  const int length = GetWindowTextLength();
  std::string buffer(static_cast<std::size_t>(length) + 1, '\0');
  const int got = ::GetWindowTextA(m_hWnd, buffer.data(), length + 1);
  text = CString(buffer.data(), got > 0 ? got : 0);
}

int CWnd::GetWindowTextLength() const { return ::GetWindowTextLengthA(m_hWnd); }

BOOL CWnd::EnableWindow(BOOL enable) { return ::EnableWindow(m_hWnd, enable); }

BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }

BOOL CWnd::IsIconic() const { return ::IsIconic(m_hWnd); }

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
  return reinterpret_cast<HICON>(
      SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

CMenu* CWnd::GetSystemMenu(BOOL revert) {
  m_systemMenu.m_hMenu = ::GetSystemMenu(m_hWnd, revert);
  return m_systemMenu.m_hMenu ? &m_systemMenu : nullptr;
}

void CWnd::GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }

void CWnd::GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }

BOOL CWnd::SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags) {
  return ::SetWindowPos(m_hWnd, HandleOf(insertAfter), x, y, cx, cy, flags);
}

void CWnd::CenterWindow(CWnd* alternateOwner) {
  RECT over{};
  HWND owner = alternateOwner ? alternateOwner->m_hWnd : ::GetWindow(m_hWnd, GW_OWNER);
  if (owner == nullptr || !::GetWindowRect(owner, &over) || ::IsIconic(owner)) {
    ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &over, 0);
  }
  RECT self{};
  ::GetWindowRect(m_hWnd, &self);
  const int cx = self.right - self.left, cy = self.bottom - self.top;
  ::SetWindowPos(m_hWnd, nullptr, over.left + (over.right - over.left - cx) / 2,
                 over.top + (over.bottom - over.top - cy) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int CWnd::MessageBox(LPCSTR text, LPCSTR caption, UINT type) {
  if (caption == nullptr) caption = AfxGetApp() ? AfxGetApp()->m_pszAppName : "";
  // Shown by the window's own thread, modal to it; 0 once the window is gone.
  BoxRequest box{text, caption, type};
  return static_cast<int>(SendMessage(WM_AFX_MESSAGEBOX, 0, reinterpret_cast<LPARAM>(&box)));
}

BOOL CWnd::DestroyWindow() { return ::DestroyWindow(m_hWnd); }

// A dialog's default handling is the system's dialog manager, which takes the message once the
// dialog procedure returns.
LRESULT CWnd::DefWindowProc(UINT, WPARAM, LPARAM) {
  t_defaultWanted = true;
  return 0;
}

void CWnd::OnPaint() { Default(); }
void CWnd::OnDestroy() { Default(); }

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR idNewItem, LPCSTR newItem) {
  return ::AppendMenuA(m_hMenu, flags, idNewItem, newItem);
}

BOOL CDC::DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }

CPaintDC::CPaintDC(CWnd* wnd) {
  m_hWnd = wnd->m_hWnd;
  m_hDC = ::GetDC(m_hWnd);
}

CPaintDC::~CPaintDC() {
  ::ReleaseDC(m_hWnd, m_hDC);
  ::ValidateRect(m_hWnd, nullptr);
}

// ---- controls -----------------------------------------------------------------------------------
void CComboBox::GetLBText(int index, CString& text) const {
  const int length = GetLBTextLen(index);
  if (length < 0) {
    text.Empty();
    return;
  }
  std::string buffer(static_cast<std::size_t>(length) + 1, '\0');
  const int got = GetLBText(index, buffer.data());
  text = CString(buffer.data(), got > 0 ? got : 0);
}

void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
  // Bound on the first exchange of each run of the dialog: a control of an earlier run is gone.
  if (control.m_hWnd == nullptr || !::IsWindow(control.m_hWnd))
    control.m_hWnd = ::GetDlgItem(pDX->m_pDlgWnd->m_hWnd, id);
}

// ---- dialogs ------------------------------------------------------------------------------------
INT_PTR CDialog::DoModal() {
  HWND owner = HandleOf(m_pParentWnd);
  if (owner == nullptr && AfxGetMainWnd() != this) owner = HandleOf(AfxGetMainWnd());
  m_ended = false;
  const INT_PTR result =
      ::DialogBoxParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(m_lpszTemplateName), owner,
                        &DialogProc, reinterpret_cast<LPARAM>(this));
  m_nModalResult = static_cast<int>(result);
  return result;
}

void CDialog::EndDialog(int result) {
  m_nModalResult = result;
  m_ended = true;
  ::EndDialog(m_hWnd, result);
}

// ---- application and threads --------------------------------------------------------------------
HICON CWinApp::LoadIcon(UINT id) const {
  return ::LoadIconA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id));
}

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int, UINT, DWORD,
                           LPSECURITY_ATTRIBUTES) {
  auto* thread = new CWinThread;
  afx::detail::RunningThreads().fetch_add(1);
  std::thread([thread, proc, param] {
    proc(param);
    if (thread->m_bAutoDelete) delete thread;
    afx::detail::RunningThreads().fetch_sub(1);
  }).detach();
  return thread;
}

int AfxMessageBox(LPCSTR text, UINT type, UINT) {
  // A box whose type names no icon gets the exclamation mark.
  if (!(type & MB_ICONMASK)) type |= MB_ICONEXCLAMATION;
  const CWinApp* app = AfxGetApp();
  return ::MessageBoxA(nullptr, text, app ? app->m_pszAppName : "", type);
}

void AfxPumpMessagesUntil(const std::function<bool()>& done) {
  while (!done()) {
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
    }
    if (!done()) ::MsgWaitForMultipleObjectsEx(0, nullptr, 5, QS_ALLINPUT, 0);
  }
}
