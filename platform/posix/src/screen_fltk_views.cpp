// The FLTK screen's views of the window model's dialogs: the window with its keys, focus and
// system menu, its controls built from the template and refreshed from the model, and how a
// window is shown to the window manager.
#include <FL/Fl_Box.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Output.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <resdata.h>

#include <cstdint>
#include <cstdlib>

#include "screen_fltk_state.h"

// FLTK's switch for not marking a new modal window as transient for the newest other window.
extern int fl_disable_transient_for;

namespace plat::screen {

namespace {

// Local names for the template styles that decide how a control looks.
constexpr DWORD kDefPushButton = 0x1;
// X's key for Shift+Tab, where FLTK passes it on as it is.
constexpr int kIsoLeftTab = 0xFE20;
constexpr DWORD kStaticTypeMask = 0x1F;
constexpr DWORD kStaticIcon = 0x3;
constexpr DWORD kStaticBitmap = 0xE;

}  // namespace

ControlView* DialogWindow::FocusedControl() const {
  if (Fl::focus() == this) return view_->heldFocus;
  for (const auto& c : view_->controls)
    if (c->widget == Fl::focus()) return c.get();
  return nullptr;
}

void DialogWindow::MoveFocus(bool backward) {
  auto& controls = view_->controls;
  const int n = static_cast<int>(controls.size());
  if (n == 0) return;
  const ControlView* from = FocusedControl();
  int at = backward ? 0 : n - 1;  // without a focused control, the first stop (or the last)
  for (int i = 0; i < n; ++i)
    if (controls[static_cast<std::size_t>(i)].get() == from) at = i;
  for (int step = 1; step <= n; ++step) {
    const int i = ((backward ? at - step : at + step) % n + n) % n;
    ControlView* c = controls[static_cast<std::size_t>(i)].get();
    if ((c->style & WS_TABSTOP) && c->widget->active() && c->widget->visible() &&
        c->widget->take_focus())
      return;
  }
}

void DialogWindow::PopupSystemMenu(int x, int y) {
  std::vector<Fl_Menu_Item> items;
  view_->menuLabels.clear();
  view_->menuLabels.reserve(view_->systemMenu.size());
  for (const MenuItem& m : view_->systemMenu) {
    if (m.flags & MF_SEPARATOR) {
      if (!items.empty()) items.back().flags |= FL_MENU_DIVIDER;
      continue;
    }
    // The text after a tab names a shortcut that the window manager keeps.
    view_->menuLabels.push_back(fltk_text::AccessKeyLabel(m.text.substr(0, m.text.find('\t'))));
    Fl_Menu_Item item{};
    item.text = view_->menuLabels.back().c_str();
    item.user_data_ = reinterpret_cast<void*>(static_cast<std::uintptr_t>(m.id));
    items.push_back(item);
  }
  items.push_back(Fl_Menu_Item{});
  const Fl_Menu_Item* picked = items.front().popup(x, y);
  if (picked && picked->text)
    PostSystemCommand(view_->hwnd,
                      static_cast<UINT>(reinterpret_cast<std::uintptr_t>(picked->user_data_)));
}

int DialogWindow::handle(int event) {
  switch (event) {
    case FL_PUSH:
      if (Fl::event_button() == FL_RIGHT_MOUSE) {
        // Window managers keep the title bar's menu; the window offers its own entries here.
        PopupSystemMenu(Fl::event_x(), Fl::event_y());
        return 1;
      }
      break;
    case FL_FOCUS:
    case FL_UNFOCUS:
      if (HandleFocus(event)) return 1;
      break;
    case FL_SHORTCUT:
    case FL_KEYBOARD:
      if (HandleKey(event)) return 1;
      break;
    case FL_HIDE:
    case FL_SHOW:
      NoteMapped(event == FL_SHOW);
      break;
    default:
      break;
  }
  return Fl_Double_Window::handle(event);
}

bool DialogWindow::HandleFocus(int event) {
  if (event == FL_FOCUS) {
    // The window is given the focus back (after a box, or from another program): it stays
    // with a disabled control that held it, and returns to that control once it is enabled.
    if (ControlView* held = view_->heldFocus) {
      if (!held->widget->active()) return true;
      view_->heldFocus = nullptr;
      if (held->widget->take_focus()) return true;
    }
    return false;
  }
  // The focus went to a control of this window: nothing is held any more. Focus that leaves
  // for another window (a box) or another program comes back to the held control.
  if (Fl::focus() && Fl::focus() != this && Fl::focus()->window() == this)
    view_->heldFocus = nullptr;
  return false;
}

bool DialogWindow::HandleKey(int event) {
  if (event == FL_KEYBOARD && (Fl::event_key() == FL_Tab || Fl::event_key() == kIsoLeftTab) &&
      !Fl::event_state(FL_CTRL | FL_ALT | FL_META)) {
    MoveFocus(Fl::event_key() == kIsoLeftTab || Fl::event_state(FL_SHIFT));
    return true;
  }
  if (Fl::event_state(FL_ALT) && HandleSystemMenuKey(Fl::event_key())) return true;
  if (event == FL_SHORTCUT && (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter)) {
    // Return presses the focused push button, else the dialog's OK button; the window model
    // ignores a click on a disabled one, so Enter on a disabled button does nothing.
    const ControlView* focused = FocusedControl();
    PostClick(view_->hwnd, focused && focused->klass == "BUTTON" ? focused->id : IDOK);
    return true;
  }
  return false;
}

bool DialogWindow::HandleSystemMenuKey(int key) {
  if (key == ' ') {
    PopupSystemMenu(0, 0);
    return true;
  }
  for (const MenuItem& m : view_->systemMenu) {
    if (!(m.flags & MF_SEPARATOR) && key < 128 && fltk_text::AccessKey(m.text) == key && key != 0) {
      PostSystemCommand(view_->hwnd, m.id);
      return true;
    }
  }
  return false;
}

void DialogWindow::NoteMapped(bool shownNow) {
  if (!shownNow) {
    // Hidden while still shown: the window manager minimised it.
    if (shown() && !view_->postedMinimized) {
      view_->postedMinimized = true;
      PostMinimize(view_->hwnd, true);
    }
    return;
  }
  view_->mapped = true;
  if (view_->postedMinimized) {
    view_->postedMinimized = false;
    PostMinimize(view_->hwnd, false);
  }
}

void DialogWindow::resize(int x, int y, int w, int h) {
  const bool moved = x != this->x() || y != this->y();
  Fl_Double_Window::resize(x, y, w, h);
  // Where the window manager put the window (a user dragged it there): the window model keeps
  // the place, so that a dialog it opens later centres over the window where it stands now.
  if (moved && shown()) PostMoved(view_->hwnd, x, y);
}

namespace {

void ButtonClicked(Fl_Widget*, void* data) {
  const auto* c = static_cast<const ControlView*>(data);
  PostClick(c->dialog, c->id);
}

void ChoicePicked(Fl_Widget* w, void* data) {
  const auto* c = static_cast<const ControlView*>(data);
  const int index = static_cast<Fl_Choice*>(w)->value();
  if (index >= 0) PostSelect(c->dialog, c->id, index);
}

void WindowClosed(Fl_Widget* w, void*) {
  // FLTK calls this for the close box and for Escape; either goes to the window model, which
  // decides whether and when the window goes away.
  const auto* view = static_cast<const DialogView*>(w->user_data());
  if (!view) return;
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape)
    PostEscape(view->hwnd);
  else
    PostClose(view->hwnd);
}

}  // namespace

namespace {

// Motif's window manager hints: the functions and the decorations that the window offers.
constexpr long kMwmHintFunctions = 1, kMwmHintDecorations = 2;
constexpr long kMwmFunctionMove = 4, kMwmFunctionMinimize = 8, kMwmFunctionClose = 32;
constexpr long kMwmDecorBorder = 2, kMwmDecorTitle = 8, kMwmDecorMenu = 16, kMwmDecorMinimize = 32;

// A text property of an X window; "" when it has none.
std::string TextProperty(Window window, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(fl_display, window, XInternAtom(fl_display, name, False), 0, 256, False,
                         AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
      data) {
    if (format == 8) text.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return text;
}

// The name under which the running window manager announces itself; "" when none does.
std::string WindowManagerName() {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window manager = 0;
  if (XGetWindowProperty(fl_display, RootWindow(fl_display, fl_screen),
                         XInternAtom(fl_display, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data) {
    if (format == 32 && count == 1) manager = *reinterpret_cast<const Window*>(data);
    XFree(data);
  }
  return manager ? TextProperty(manager, "_NET_WM_NAME") : std::string();
}

// What `window` offers the window manager: moving and closing, and minimising where it may.
// FLTK says only that it cannot be resized (nor so maximised), which window managers honour
// but openbox still draws a maximise button for; the decorations say it too.
void OfferFunctions(Fl_Window* window, bool minimizable, bool owned) {
  long hints[5] = {
      kMwmHintFunctions | kMwmHintDecorations,
      kMwmFunctionMove | kMwmFunctionClose | (minimizable ? kMwmFunctionMinimize : 0),
      kMwmDecorBorder | kMwmDecorTitle | kMwmDecorMenu | (minimizable ? kMwmDecorMinimize : 0), 0,
      0};
  const Atom motif = XInternAtom(fl_display, "_MOTIF_WM_HINTS", False);
  XChangeProperty(fl_display, fl_xid(window), motif, motif, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(hints), 5);
  // openbox ignores both for its buttons: it draws the minimise button for any window but menus
  // and toolbars, and with it the maximise button, which stands between that one and the title.
  // An owned box or dialog, which its owner takes along, is a toolbar to openbox alone, and gets
  // only its close button; the program's own window keeps both, as its task bar entry does.
  if (!minimizable && owned && WindowManagerName() == "Openbox") {
    const Atom kind = XInternAtom(fl_display, "_NET_WM_WINDOW_TYPE_TOOLBAR", False);
    XChangeProperty(fl_display, fl_xid(window),
                    XInternAtom(fl_display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&kind), 1);
  }
}

}  // namespace

void Fltk::Impl::ShowOwnedBy(Fl_Window* window, Fl_Window* owner, bool minimizable) {
  // FLTK marks a new modal window as transient for the window at the head of its list.
  if (owner && owner->shown()) Fl::first_window(owner);
  const int saved = fl_disable_transient_for;
  if (!owner) fl_disable_transient_for = 1;
  // FLTK maps the window as it makes it, and a window manager reads a window's kind only as it
  // takes the window on: the server serves no other client until the hints are in place.
  XGrabServer(fl_display);
  window->show();
  OfferFunctions(window, minimizable, owner != nullptr);
  XUngrabServer(fl_display);
  XFlush(fl_display);
  fl_disable_transient_for = saved;
}

namespace {

// The widget of one control of the template, by its class and style; its callbacks post to the
// window model through `cv`.
Fl_Widget* NewControl(const ControlState& c, ControlView* cv, int comboHeight) {
  const Rect& r = c.rect;
  Fl_Widget* w = nullptr;
  if (c.klass == "BUTTON") {
    auto* b = new PushButton(r.x, r.y, r.cx, r.cy, (c.style & 0xF) == kDefPushButton);
    b->callback(ButtonClicked, cv);
    w = b;
  } else if (c.klass == "STATIC" && (c.style & kStaticTypeMask) == kStaticIcon) {
    // The control's text names the icon resource.
    const auto* group = plat::res::FindIcon(std::atoi(c.text.c_str()));
    w = new IconView(r.x, r.y, r.cx, r.cy,
                     reinterpret_cast<HICON>(const_cast<plat::res::IconGroup*>(group)));
  } else if (c.klass == "STATIC" && (c.style & kStaticTypeMask) == kStaticBitmap) {
    w = new Fl_Box(r.x, r.y, r.cx, r.cy);  // a bitmap area that nothing fills
  } else if (c.klass == "STATIC") {
    auto* b = new Fl_Box(r.x, r.y, r.cx, r.cy);
    b->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_TOP | FL_ALIGN_CLIP);
    w = b;
  } else if (c.klass == "EDIT") {
    auto* o = new Fl_Output(r.x, r.y, r.cx, r.cy);
    o->box((c.style & WS_BORDER) ? FL_DOWN_BOX : FL_FLAT_BOX);
    o->color(FL_BACKGROUND_COLOR);
    o->textfont(g_face);
    o->textsize(g_fontSize);
    w = o;
  } else if (c.klass == "COMBOBOX") {
    auto* ch = new Fl_Choice(r.x, r.y, r.cx, comboHeight);
    ch->down_box(FL_BORDER_BOX);
    ch->box(FL_DOWN_BOX);
    ch->color(FL_WHITE);
    ch->textfont(g_face);
    ch->textsize(g_fontSize);
    ch->callback(ChoicePicked, cv);
    ch->when(FL_WHEN_CHANGED);
    w = ch;
  } else if (c.klass == "msctls_progress32") {
    w = new ProgressBar(r.x, r.y, r.cx, r.cy);
  } else {
    w = new Fl_Box(r.x, r.y, r.cx, r.cy);
  }
  w->labelfont(g_face);
  w->labelsize(g_fontSize);
  return w;
}

}  // namespace

void Fltk::Impl::Build(HWND hwnd) {
  WindowState state;
  if (!GetWindowState(hwnd, &state)) return;
  auto view = std::make_unique<DialogView>();
  view->hwnd = hwnd;
  auto* window = new DialogWindow(view.get(), state.rect.cx, state.rect.cy);
  view->window = window;
  window->user_data(view.get());
  window->callback(WindowClosed, view.get());
  window->copy_label(state.title.c_str());
  fl_font(g_face, g_fontSize);
  const int comboHeight = fl_height() + 9;  // the closed drop-down list's field
  for (const ControlState& c : state.controls) {
    auto cv = std::make_unique<ControlView>();
    cv->id = c.id;
    cv->dialog = hwnd;
    cv->hwnd = c.hwnd;
    cv->klass = c.klass;
    cv->style = c.style;
    cv->widget = NewControl(c, cv.get(), comboHeight);
    view->controls.push_back(std::move(cv));
  }
  window->end();
  Refresh(*view, state, 0);
  SetIcons(*view, state);
  // A dialog that another window owns is modal to it, as its owner is disabled meanwhile.
  Fl_Window* owner = nullptr;
  for (auto& [h, other] : dialogs)
    if (other->window->shown()) owner = other->window;
  if (owner) window->set_modal();
  window->position(state.rect.x, state.rect.y);  // where the window model placed it
  DialogView* shown = view.get();
  dialogs[hwnd] = std::move(view);
  ShowOwnedBy(shown->window, owner, owner == nullptr);
}

void Fltk::Impl::SetIcons(DialogView& view, const WindowState& state) {
  view.icons.clear();
  for (const auto* img : IconImages(state.bigIcon))
    view.icons.emplace_back(new Fl_RGB_Image(img->rgba, img->width, img->height, 4));
  std::vector<const Fl_RGB_Image*> icons;
  for (const auto& i : view.icons) icons.push_back(i.get());
  if (!icons.empty()) view.window->icons(icons.data(), static_cast<int>(icons.size()));
}

void Fltk::Impl::Refresh(DialogView& view, const WindowState& state, int control) {
  if (control == 0) {
    if (view.window->label() == nullptr || state.title != view.window->label())
      view.window->copy_label(state.title.c_str());
    view.systemMenu = state.systemMenu;
  }
  for (auto& cv : view.controls) {
    if (control != 0 && cv->id != control) continue;
    const ControlState* c = nullptr;
    for (const ControlState& s : state.controls)
      if (s.hwnd == cv->hwnd) c = &s;
    if (!c) continue;
    Fl_Widget* w = cv->widget;
    if (c->enabled && !w->active()) {
      w->activate();
      // The control held the focus while disabled: it shows it again.
      if (view.heldFocus == cv.get() && Fl::focus() == view.window) {
        view.heldFocus = nullptr;
        w->take_focus();
      }
    } else if (!c->enabled && w->active()) {
      // FLTK would pass the focus on to the next control; a dialog keeps it where it was.
      const bool focused = Fl::focus() == w;
      if (focused) view.heldFocus = cv.get();
      w->deactivate();
      if (focused && Fl::focus() != view.window && view.window->contains(Fl::focus()))
        Fl::focus(view.window);
    }
    if (cv->klass == "BUTTON" || (cv->klass == "STATIC" && !dynamic_cast<IconView*>(w))) {
      const std::string label = fltk_text::AccessKeyLabel(c->text);
      if (!w->label() || label != w->label()) w->copy_label(label.c_str());
    } else if (cv->klass == "EDIT") {
      auto* o = static_cast<Fl_Output*>(w);
      if (!o->value() || c->text != o->value()) o->value(c->text.c_str());
    } else if (cv->klass == "COMBOBOX") {
      auto* ch = static_cast<Fl_Choice*>(w);
      std::vector<std::string> labels;
      for (const std::string& item : c->items) labels.push_back(fltk_text::LiteralLabel(item));
      if (labels != cv->itemLabels || cv->menu.empty()) {
        cv->itemLabels = std::move(labels);
        // Items are built one by one, never parsed from a path, so a name is never split.
        cv->menu.assign(cv->itemLabels.size() + 1, Fl_Menu_Item{});
        for (std::size_t i = 0; i < cv->itemLabels.size(); ++i) {
          cv->menu[i].text = cv->itemLabels[i].c_str();
          cv->menu[i].labelfont_ = g_face;
          cv->menu[i].labelsize_ = static_cast<Fl_Fontsize>(g_fontSize);
        }
        ch->menu(cv->menu.data());
      }
      if (c->selection >= 0 && c->selection < static_cast<int>(cv->itemLabels.size()))
        ch->value(c->selection);
      else
        ch->value(static_cast<const Fl_Menu_Item*>(nullptr));
      ch->redraw();
    } else if (cv->klass == "msctls_progress32") {
      static_cast<ProgressBar*>(w)->Set(c->rangeMin, c->rangeMax, c->pos);
    }
  }
}

}  // namespace plat::screen
