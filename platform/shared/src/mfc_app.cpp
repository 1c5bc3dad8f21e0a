// CWinApp, the program's entry, worker threads and boxes without an owner.
#include <atomic>
#include <climits>
#include <string>
#include <thread>

#include "host.h"
#include "mfc_internal.h"

using namespace afx::detail;

namespace {

CWinApp* g_app = nullptr;
std::atomic<int> g_runningThreads{0};

}  // namespace

CWinApp::CWinApp(LPCSTR appName) {
  g_app = this;
  appName_ = appName ? appName : plat::detail::ExecutableName();
  m_pszAppName = appName_.c_str();
}

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

const AFX_MSGMAP* CWinApp::GetThisMessageMap() { return CCmdTarget::GetThisMessageMap(); }
const AFX_MSGMAP* CWinApp::GetMessageMap() const { return GetThisMessageMap(); }

CWinApp* AfxGetApp() { return g_app; }

CWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }

void AfxEnableControlContainer() {}

int AfxWinMain(int, char**) {
  CWinApp* app = AfxGetApp();
  if (!app) return 1;
  // The application does its work in InitInstance; with FALSE it asks for no loop of its own,
  // and the framework has none to offer: either way the program ends here.
  app->InitInstance();
  return app->ExitInstance();
}

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int, UINT, DWORD,
                           LPSECURITY_ATTRIBUTES) {
  auto* thread = new CWinThread;
  g_runningThreads.fetch_add(1);
  std::thread([thread, proc, param] {
    proc(param);
    if (thread->m_bAutoDelete) delete thread;
    // The window waits for this count to reach 0 and may then take the screen down, so the
    // count drops only after the wake-up's last use of the screen.
    WakeThen([] { g_runningThreads.fetch_sub(1); });
  }).detach();
  return thread;
}

int AfxGetRunningThreadCount() { return g_runningThreads.load(); }

void AfxPumpMessagesUntil(const std::function<bool()>& done) {
  while (!done()) HandleOneMessage();
}

int AfxMessageBox(LPCSTR text, UINT type, UINT) {
  // A box whose type names no icon gets the exclamation mark.
  if (!(type & MB_ICONMASK)) type |= MB_ICONEXCLAMATION;
  const char* caption = g_app && g_app->m_pszAppName ? g_app->m_pszAppName : "";
  return RunMessageBox(nullptr, text, caption, type);
}
