// Registration of the common controls. The window model provides every control class itself.
#pragma once

#include <windows.h>

struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
using LPINITCOMMONCONTROLSEX = INITCOMMONCONTROLSEX*;
constexpr DWORD ICC_WIN95_CLASSES = 0x000000FF;
constexpr DWORD ICC_PROGRESS_CLASS = 0x00000020;

// Nothing to register: true.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);
