// CDialog: windows built from dialog templates and run modally on the calling thread.
#include <resdata.h>

#include "mfc_internal.h"

using namespace afx::detail;

namespace {

// Dialog units to pixels through the font's average character size, as the dialog manager does.
int DialogUnitsToPixels(int value, int numerator, int denominator) {
  const long long product = static_cast<long long>(value) * numerator;
  return static_cast<int>((product >= 0 ? product + denominator / 2 : product - denominator / 2) /
                          denominator);
}

// The last top-level window created on this thread that still exists: the active window, which
// becomes the owner of a dialog run without a parent.
HWND ActiveWindow() {
  std::vector<HWND> windows = plat::screen::TopLevelWindows();
  std::lock_guard<std::mutex> lk(Lock());
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    WindowRec* rec = Find(*it);
    if (rec && rec->thread == std::this_thread::get_id()) return *it;
  }
  return nullptr;
}

// The dialog's window and its controls' windows, as the template places them in dialog units of
// its font; the dialog centred over its owner (`parent`'s window, or the active window), which
// `*owner` is set to.
HWND CreateFromTemplate(const plat::res::DialogTemplate* t, CWnd* parent, HWND* owner) {
  int cxChar = 0, cyChar = 0;
  plat::screen::GetScreen()->AverageCharSize(t->fontFace, t->fontPoints, &cxChar, &cyChar);
  auto toPixels = [&](int x, int y, int cx, int cy) {
    return plat::screen::Rect{DialogUnitsToPixels(x, cxChar, 4), DialogUnitsToPixels(y, cyChar, 8),
                              DialogUnitsToPixels(cx, cxChar, 4),
                              DialogUnitsToPixels(cy, cyChar, 8)};
  };

  *owner = parent ? parent->m_hWnd : ActiveWindow();
  auto dlg = std::make_unique<WindowRec>();
  dlg->owner = *owner;
  dlg->thread = std::this_thread::get_id();
  dlg->templateId = t->id;
  dlg->klass = "#32770";
  dlg->text = std::string(t->caption);
  dlg->style = t->style;
  dlg->enabled = !(t->style & WS_DISABLED);
  // Centred, as a dialog that its initialisation does not place stands; it may move itself there.
  dlg->rect = CenteredOver(*owner, toPixels(t->x, t->y, t->cx, t->cy));
  if (t->style & WS_SYSMENU) {
    dlg->systemMenu = {{MF_STRING, SC_MOVE, "&Move"},
                       {MF_SEPARATOR, 0, ""},
                       {MF_STRING, SC_CLOSE, "&Close\tAlt+F4"}};
  }
  const HWND hwnd = CreateWindowRec(std::move(dlg));
  for (std::size_t i = 0; i < t->itemCount; ++i) {
    const plat::res::DialogItem& item = t->items[i];
    auto rec = std::make_unique<WindowRec>();
    rec->parent = hwnd;
    rec->thread = std::this_thread::get_id();
    rec->id = item.id;
    rec->klass = std::string(item.klass);
    rec->text = std::string(item.text);
    rec->style = item.style;
    rec->enabled = !(item.style & WS_DISABLED);
    rec->rect = toPixels(item.x, item.y, item.cx, item.cy);
    CreateWindowRec(std::move(rec));
  }
  return hwnd;
}

}  // namespace

void CDialog::InitModalIndirect(const plat::res::DialogTemplate* dialogTemplate, CWnd* parent) {
  m_lpDialogTemplate = dialogTemplate;
  m_pParentWnd = parent;
}

INT_PTR CDialog::DoModal() {
  const plat::res::DialogTemplate* t =
      m_lpDialogTemplate ? m_lpDialogTemplate : FindTemplate(static_cast<int>(m_lpszTemplateName));
  if (!t) return -1;
  {
    std::lock_guard<std::mutex> lk(Lock());
    if (Find(m_hWnd)) return -1;  // already running
  }

  HWND owner = nullptr;
  const HWND hwnd = CreateFromTemplate(t, m_pParentWnd, &owner);
  {
    std::lock_guard<std::mutex> lk(Lock());
    Find(hwnd)->object = this;
    if (WindowRec* o = Find(owner)) ++o->modalDisabled;
  }
  m_hWnd = hwnd;
  m_ended = false;
  m_nModalResult = -1;
  Dispatch(hwnd, WM_INITDIALOG, 0, 0);
  {
    std::lock_guard<std::mutex> lk(Lock());
    if (WindowRec* rec = Find(hwnd)) rec->shown = true;
  }
  Notify(hwnd, plat::screen::Change::Created, 0);
  if (owner) Notify(owner, plat::screen::Change::Control, 0);
  while (!m_ended) HandleOneMessage();

  DestroyWindow();
  {
    std::lock_guard<std::mutex> lk(Lock());
    if (WindowRec* o = Find(owner)) --o->modalDisabled;
  }
  if (owner) Notify(owner, plat::screen::Change::Control, 0);
  return m_nModalResult;
}

void CDialog::EndDialog(int result) {
  m_nModalResult = result;
  m_ended = true;
}
