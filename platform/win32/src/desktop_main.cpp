// The desktop program's entry on Windows: the application object's dialogs are the system's own
// windows (mfc_win32.cpp). The application object comes with the program's objects.
#include <windows.h>

#include <afxwin.h>
#include <stdlib.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return AfxWinMain(__argc, __argv); }
