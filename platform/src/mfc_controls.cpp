// Common controls and synchronisation objects.
#include <afxcmn.h>
#include <afxmt.h>

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  return init && init->dwSize == sizeof(INITCOMMONCONTROLSEX);
}

// A negative lower bound survives the trip through WPARAM, because the receiving procedure casts
// it back to int.
void CProgressCtrl::SetRange32(int lower, int upper) {
  SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(lower), static_cast<LPARAM>(upper));
}

int CProgressCtrl::SetPos(int pos) {
  return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos)));
}

int CProgressCtrl::GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }

CSyncObject::~CSyncObject() {
  if (m_hObject) CloseHandle(m_hObject);
}

// CreateEventA takes the manual-reset flag before the initial state, the reverse of this
// constructor's order, so the two arguments are swapped here on purpose.
CEvent::CEvent(BOOL initiallyOwn, BOOL manualReset, LPCSTR name, LPSECURITY_ATTRIBUTES attributes) {
  m_hObject = CreateEventA(attributes, manualReset, initiallyOwn, name);
}

BOOL CEvent::SetEvent() { return ::SetEvent(m_hObject); }

BOOL CEvent::ResetEvent() { return ::ResetEvent(m_hObject); }
