// The desktop program's host on Windows: the application object's dialogs are the system's own
// windows (mfc_win32.cpp).
#include <windows.h>

#include <afxwin.h>
#include <desktop.h>

#include <cstdio>

namespace plat::desktop {

void UseStartingConsole() {
  // A windowed program gets no console of its own. Output that is redirected already has its
  // handle; otherwise the text goes to the console of the prompt that started the program, if
  // any. Only called when there is something to say: a program attached to a console would be
  // ended with it.
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  std::freopen("CONOUT$", "w", stdout);
  std::freopen("CONOUT$", "w", stderr);
}

int Run(int argc, char** argv) { return AfxWinMain(argc, argv); }

}  // namespace plat::desktop
