// What the window model reads from the program's resources: dialog templates and icons.
#include <resdata.h>

#include "mfc_internal.h"

const plat::res::DialogTemplate* afx::detail::FindTemplate(int id) {
  return plat::res::FindDialog(id);
}

HICON CWinApp::LoadIcon(UINT id) const {
  const plat::res::IconGroup* icon = plat::res::FindIcon(static_cast<int>(id));
  return reinterpret_cast<HICON>(const_cast<plat::res::IconGroup*>(icon));
}
