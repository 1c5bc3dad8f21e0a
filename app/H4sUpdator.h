// The application: takes an instance slot and runs the updater window.
#pragma once

#include <afxwin.h>

#include <cstdint>

#include "protocol/limits.h"

class CH4sUpdatorApp : public CWinApp {
 public:
  CH4sUpdatorApp();
  ~CH4sUpdatorApp() override;
  BOOL InitInstance() override;
  // The slot taken. Defined with the application object, so that every program that asks for
  // the slot links that object.
  int32_t GetInstanceSlot() const;

  // Handle of the named mutex that marks the slot taken; open for the life of the process.
  HANDLE m_hInstanceMutex = nullptr;
  // 1 to 20 once a slot is taken, 0 before.
  int32_t m_instanceSlot = 0;

  DECLARE_MESSAGE_MAP()
};

// The slot names' base, and the window's title.
extern const char kProgramTitle[];

extern CH4sUpdatorApp theApp;
