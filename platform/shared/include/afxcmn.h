// Common controls of the class library: the progress bar, and their registration.
#pragma once

#include <windows.h>

#include <afxwin.h>
#include <commctrl.h>

class CProgressCtrl : public CWnd {
 public:
  void SetRange32(int lower, int upper);
  int SetPos(int pos);
  int GetPos() const;
};
