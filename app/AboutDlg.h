// The About box: the program's icon, title and notice.
#pragma once

#include <afxwin.h>

#include "res/resource.h"

class CAboutDlg : public CDialog {
 public:
  explicit CAboutDlg(CWnd* pParent = nullptr);
  ~CAboutDlg() override;

  enum { IDD = IDD_ABOUTBOX };

  CEdit m_titleText;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  DECLARE_MESSAGE_MAP()
};
