// The system metrics, the work area and the common controls as the window model has them.
#include <windows.h>

#include <commctrl.h>
#include <screen.h>

int GetSystemMetrics(int index) {
  // A desktop at 96 dots per inch, with the caption and frame of a classic window.
  switch (index) {
    case SM_CXICON:
    case SM_CYICON:
      return 32;
    case SM_CYCAPTION:
      return 23;
    case SM_CXSIZEFRAME:
    case SM_CYSIZEFRAME:
      return 4;
    default:
      return 0;
  }
}

BOOL SystemParametersInfo(UINT action, UINT, void* value, UINT) {
  if (action != SPI_GETWORKAREA || !value) return FALSE;
  const plat::screen::Rect area = plat::screen::GetScreen()->WorkArea();
  *static_cast<RECT*>(value) = RECT{area.x, area.y, area.x + area.cx, area.y + area.cy};
  return TRUE;
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  return init && init->dwSize == sizeof(INITCOMMONCONTROLSEX);
}
