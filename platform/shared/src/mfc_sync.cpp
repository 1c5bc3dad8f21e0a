// The class library's synchronisation objects over the kernel's events, on either host.
#include <afxmt.h>

CSyncObject::~CSyncObject() {
  if (m_hObject) CloseHandle(m_hObject);
}

CEvent::CEvent(BOOL initiallyOwn, BOOL manualReset, LPCSTR name, LPSECURITY_ATTRIBUTES attributes) {
  m_hObject = CreateEventA(attributes, manualReset, initiallyOwn, name);
}

BOOL CEvent::SetEvent() { return ::SetEvent(m_hObject); }

BOOL CEvent::ResetEvent() { return ::ResetEvent(m_hObject); }
