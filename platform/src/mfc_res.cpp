// What the framework reads from the program's resources: dialog templates, strings and icons.
// The tables come from the resource library; this file holds no string code of its own, so that
// a program linking the framework without resources never pulls it in by accident.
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

// Until the generated tables are linked into every program, a program without them has no
// resources at all. TEMPORARY: removed when the resource library lands.
namespace plat::res {
__attribute__((weak)) const DialogTemplate* FindDialog(int) { return nullptr; }
__attribute__((weak)) const IconGroup* FindIcon(int) { return nullptr; }
__attribute__((weak)) const std::string_view* FindString(int) { return nullptr; }
}  // namespace plat::res
