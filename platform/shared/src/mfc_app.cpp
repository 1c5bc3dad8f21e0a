// CWinApp, the program's entry, worker threads and boxes without an owner.
#include <atomic>
#include <string>
#include <thread>

#include "mfc_common.h"
#include "mfc_internal.h"

using namespace afx::detail;

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int, UINT, DWORD,
                           LPSECURITY_ATTRIBUTES) {
  auto* thread = new CWinThread;
  RunningThreads().fetch_add(1);
  std::thread([thread, proc, param] {
    proc(param);
    if (thread->m_bAutoDelete) delete thread;
    // The window waits for this count to reach 0 and may then take the screen down, so the
    // count drops only after the wake-up's last use of the screen.
    WakeThen([] { RunningThreads().fetch_sub(1); });
  }).detach();
  return thread;
}

void AfxPumpMessagesUntil(const std::function<bool()>& done) {
  while (!done()) HandleOneMessage();
}

int AfxMessageBox(LPCSTR text, UINT type, UINT) {
  // A box whose type names no icon gets the exclamation mark.
  if (!(type & MB_ICONMASK)) type |= MB_ICONEXCLAMATION;
  const CWinApp* app = AfxGetApp();
  const char* caption = app && app->m_pszAppName ? app->m_pszAppName : "";
  return RunMessageBox(nullptr, text, caption, type);
}
