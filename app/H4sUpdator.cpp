#include "app/H4sUpdator.h"

#include <afxcmn.h>
#include <copyname.h>

#include "app/H4sUpdatorDlg.h"

const char kProgramTitle[] = "KORU Q8 System v1.30 Updater";

BEGIN_MESSAGE_MAP(CH4sUpdatorApp, CWinApp)
ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CH4sUpdatorApp::CH4sUpdatorApp() : CWinApp(nullptr) { m_instanceSlot = 0; }

CH4sUpdatorApp::~CH4sUpdatorApp() = default;

CH4sUpdatorApp theApp;

int32_t CH4sUpdatorApp::GetInstanceSlot() const { return m_instanceSlot; }

BOOL CH4sUpdatorApp::InitInstance() {
  INITCOMMONCONTROLSEX init;
  init.dwSize = sizeof init;
  init.dwICC = ICC_WIN95_CLASSES;
  InitCommonControlsEx(&init);
  CWinApp::InitInstance();
  AfxEnableControlContainer();

  // Whether any slot is held by another copy, and the last other reason a slot failed.
  bool held = false;
  DWORD failure = ERROR_SUCCESS;
  for (int n = 1; n <= kInstanceSlots; ++n) {
    m_hInstanceMutex = CreateMutexA(nullptr, TRUE, plat::CopyName(kProgramTitle, n).c_str());
    const DWORD error = GetLastError();
    // A name that cannot be created or opened counts as a slot in use, like one held by another
    // copy; the handle of a free slot stays open until the process ends.
    if (m_hInstanceMutex && error != ERROR_ALREADY_EXISTS) {
      m_instanceSlot = n;
      break;
    }
    if (error == ERROR_ALREADY_EXISTS)
      held = true;
    else if (!m_hInstanceMutex)
      failure = error;
    if (m_hInstanceMutex) {
      CloseHandle(m_hInstanceMutex);
      m_hInstanceMutex = nullptr;
    }
  }
  if (m_instanceSlot == 0) {
    CString text;
    if (!held && failure != ERROR_SUCCESS) {
      // No copy holds a slot: the names could not be made at all, and the system says why
      // rather than a claim that twenty copies run.
      char reason[4096];
      DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, failure, 0, reason, sizeof reason, nullptr);
      while (length > 0 && (reason[length - 1] == '\r' || reason[length - 1] == '\n')) --length;
      reason[length] = '\0';
      if (length > 0)
        text = reason;
      else
        text.Format("No instance slot could be taken (error %lu).",
                    static_cast<unsigned long>(failure));
    } else {
      text.Format("It is forbidden to launch more than %d instance of this application.",
                  kInstanceSlots);
    }
    AfxMessageBox(text, MB_OK, 0);
    return FALSE;
  }

  CH4sUpdatorDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;
  return FALSE;
}
