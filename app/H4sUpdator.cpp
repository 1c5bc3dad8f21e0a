#include "app/H4sUpdator.h"

#include <afxcmn.h>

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

  for (int n = 1; n <= kInstanceSlots; ++n) {
    CString name;
    if (n == 1)
      name = kProgramTitle;
    else
      name.Format("%s (%d)", kProgramTitle, n);
    m_hInstanceMutex = CreateMutexA(nullptr, TRUE, name);
    // A name that cannot be created or opened counts as a slot in use, like one held by another
    // copy; the handle of a free slot stays open until the process ends.
    if (m_hInstanceMutex && GetLastError() != ERROR_ALREADY_EXISTS) {
      m_instanceSlot = n;
      break;
    }
    if (m_hInstanceMutex) {
      CloseHandle(m_hInstanceMutex);
      m_hInstanceMutex = nullptr;
    }
  }
  if (m_instanceSlot == 0) {
    CString text;
    text.Format("It is forbidden to launch more than %d instance of this application.",
                kInstanceSlots);
    AfxMessageBox(text, MB_OK, 0);
    return FALSE;
  }

  CH4sUpdatorDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;
  return FALSE;
}
