// What the framework reads from the program's resources: dialog templates, strings and icons.
#include <resdata.h>

#include "mfc_internal.h"

const plat::res::DialogTemplate* afx::detail::FindTemplate(int id) {
  return plat::res::FindDialog(id);
}

BOOL CString::LoadString(UINT id) {
  const std::string_view* text = plat::res::FindString(static_cast<int>(id));
  Assign(text ? text->data() : nullptr, text ? text->size() : 0);
  return text != nullptr;
}

HICON CWinApp::LoadIcon(UINT id) const {
  const plat::res::IconGroup* icon = plat::res::FindIcon(static_cast<int>(id));
  return reinterpret_cast<HICON>(const_cast<plat::res::IconGroup*>(icon));
}
