// Common controls of the class library: the progress bar, and their registration.
#pragma once

#include <afxwin.h>

struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
using LPINITCOMMONCONTROLSEX = INITCOMMONCONTROLSEX*;
constexpr DWORD ICC_WIN95_CLASSES = 0x000000FF;
constexpr DWORD ICC_PROGRESS_CLASS = 0x00000020;

// The framework provides every control class itself: nothing to register.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

class CProgressCtrl : public CWnd {
 public:
  void SetRange32(int lower, int upper);
  int SetPos(int pos);
  int GetPos() const;
};
