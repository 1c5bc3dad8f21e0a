// Synchronisation objects of the class library, over the kernel's events.
#pragma once

#include <afxwin.h>

class CSyncObject : public CObject {
 public:
  CSyncObject() = default;
  CSyncObject(const CSyncObject&) = delete;
  CSyncObject& operator=(const CSyncObject&) = delete;
  ~CSyncObject() override;
  operator HANDLE() const { return m_hObject; }  // NOLINT
  HANDLE m_hObject = nullptr;
};

class CEvent : public CSyncObject {
 public:
  // An unnamed event; with manualReset FALSE a wait takes the signal (automatic reset).
  explicit CEvent(BOOL initiallyOwn = FALSE, BOOL manualReset = FALSE, LPCSTR name = nullptr,
                  LPSECURITY_ATTRIBUTES attributes = nullptr);
  BOOL SetEvent();
  BOOL ResetEvent();
};
