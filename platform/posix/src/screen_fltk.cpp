// The desktop screen on FLTK 1.3. Every FLTK call runs on the UI thread: the framework calls the
// Screen operations there, other threads reach it only through WakeUp (Fl::awake) and through
// tasks that the UI thread runs between events. The widgets are in screen_fltk_widgets.*; the
// rest stays in one file past 600 lines because the windows' views, the screen's operations and
// the queries of other threads all share the UI thread's private state (Impl, the views).
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Image.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Output.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <fontconfig/fontconfig.h>
#include <png.h>
#include <resdata.h>
#include <screen_fltk.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "screen_fltk_widgets.h"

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

// ---- windows ----------------------------------------------------------------------------------

struct ControlView {
  int id = 0;
  HWND dialog = nullptr;
  HWND hwnd = nullptr;
  std::string klass;
  DWORD style = 0;
  Fl_Widget* widget = nullptr;
  std::vector<std::string> itemLabels;  // drop-down list labels, kept alive for the menu
  std::vector<Fl_Menu_Item> menu;
};

class DialogWindow;

struct DialogView {
  HWND hwnd = nullptr;
  DialogWindow* window = nullptr;
  std::vector<std::unique_ptr<ControlView>> controls;
  // The control that had the focus when it was disabled. As in a dialog, the focus stays with it
  // (the window holds FLTK's focus meanwhile, so no other control shows it): Enter then goes to
  // it or to the default button, and Tab goes on from it.
  ControlView* heldFocus = nullptr;
  std::vector<MenuItem> systemMenu;
  std::vector<std::string> menuLabels;
  std::vector<std::unique_ptr<Fl_RGB_Image>> icons;
  bool postedMinimized = false;
  bool mapped = false;
};

class DialogWindow : public Fl_Double_Window {
 public:
  DialogWindow(DialogView* view, int w, int h) : Fl_Double_Window(w, h), view_(view) {}
  int handle(int event) override;
  void resize(int x, int y, int w, int h) override;

 private:
  void PopupSystemMenu(int x, int y);
  // The control with the keyboard focus: the focused widget's, or the one holding it while
  // disabled. Null when the focus is elsewhere.
  ControlView* FocusedControl() const;
  // Tab and Shift+Tab: the next enabled tab stop in the template's order, round the end.
  void MoveFocus(bool backward);
  DialogView* view_;
};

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
      // The window is given the focus back (after a box, or from another program): it stays
      // with a disabled control that held it, and returns to that control once it is enabled.
      if (ControlView* held = view_->heldFocus) {
        if (!held->widget->active()) return 1;
        view_->heldFocus = nullptr;
        if (held->widget->take_focus()) return 1;
      }
      break;
    case FL_UNFOCUS:
      // The focus went to a control of this window: nothing is held any more. Focus that leaves
      // for another window (a box) or another program comes back to the held control.
      if (Fl::focus() && Fl::focus() != this && Fl::focus()->window() == this)
        view_->heldFocus = nullptr;
      break;
    case FL_SHORTCUT:
    case FL_KEYBOARD:
      if (event == FL_KEYBOARD && (Fl::event_key() == FL_Tab || Fl::event_key() == kIsoLeftTab) &&
          !Fl::event_state(FL_CTRL | FL_ALT | FL_META)) {
        MoveFocus(Fl::event_key() == kIsoLeftTab || Fl::event_state(FL_SHIFT));
        return 1;
      }
      if (Fl::event_state(FL_ALT)) {
        const int key = Fl::event_key();
        if (key == ' ') {
          PopupSystemMenu(0, 0);
          return 1;
        }
        for (const MenuItem& m : view_->systemMenu) {
          if (!(m.flags & MF_SEPARATOR) && key < 128 && fltk_text::AccessKey(m.text) == key &&
              key != 0) {
            PostSystemCommand(view_->hwnd, m.id);
            return 1;
          }
        }
      }
      if (event == FL_SHORTCUT && (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter)) {
        // Return presses the focused push button, else the dialog's OK button; the window model
        // ignores a click on a disabled one, so Enter on a disabled button does nothing.
        const ControlView* focused = FocusedControl();
        PostClick(view_->hwnd, focused && focused->klass == "BUTTON" ? focused->id : IDOK);
        return 1;
      }
      break;
    case FL_HIDE:
      // Hidden while still shown: the window manager minimised it.
      if (shown() && !view_->postedMinimized) {
        view_->postedMinimized = true;
        PostMinimize(view_->hwnd, true);
      }
      break;
    case FL_SHOW:
      view_->mapped = true;
      if (view_->postedMinimized) {
        view_->postedMinimized = false;
        PostMinimize(view_->hwnd, false);
      }
      break;
    default:
      break;
  }
  return Fl_Double_Window::handle(event);
}

void DialogWindow::resize(int x, int y, int w, int h) {
  const bool moved = x != this->x() || y != this->y();
  Fl_Double_Window::resize(x, y, w, h);
  // Where the window manager put the window (a user dragged it there): the window model keeps
  // the place, so that a dialog it opens later centres over the window where it stands now.
  if (moved && shown()) PostMoved(view_->hwnd, x, y);
}

struct BoxView {
  const MessageBoxState* state = nullptr;
  std::unique_ptr<BoxWindow> window;
};

}  // namespace

// ---- the screen's state -------------------------------------------------------------------------
struct Fltk::Impl {
  std::thread::id uiThread;  // written before `started`
  std::atomic<bool> started{false};
  std::string windowClass;
  std::string faceName;
  std::map<HWND, std::unique_ptr<DialogView>> dialogs;
  std::vector<std::unique_ptr<BoxView>> boxes;  // oldest first
  std::atomic<int> boxesShown{0};

  std::atomic<bool> wakePending{false};
  std::mutex taskLock;
  std::deque<std::function<void()>> tasks;

  void Start();
  void ChooseFace();
  void Build(HWND hwnd);
  void Refresh(DialogView& view, const WindowState& state, int control);
  void RunTasks();
  bool RunOnUi(const std::function<void()>& task);
  Fl_Window* OwnerWindow(HWND owner);
  // Shows a new window; one with an owner is kept above it by the window manager (transient for
  // it), one without stands on its own, also while other windows of the program are up. No
  // window offers to be maximised, as none can grow; only a `minimizable` one offers to be
  // minimised.
  static void ShowOwnedBy(Fl_Window* window, Fl_Window* owner, bool minimizable);
};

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

void CenterOver(Fl_Window* window, Fl_Window* owner) {
  int X, Y, W, H;
  Fl::screen_work_area(X, Y, W, H);
  if (owner && owner->shown()) {
    X = owner->x();
    Y = owner->y();
    W = owner->w();
    H = owner->h();
  }
  window->position(std::max(0, X + (W - window->w()) / 2), std::max(0, Y + (H - window->h()) / 2));
}

bool WritePng(const std::string& path, const unsigned char* rgb, int w, int h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGB;
  const bool ok = png_image_write_to_file(&image, path.c_str(), 0, rgb, w * 3, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

bool SavePicture(Fl_Window* window, const std::string& path) {
  if (!window || !window->shown()) return false;
  window->redraw();
  Fl::flush();
  window->make_current();
  unsigned char* rgb = fl_read_image(nullptr, 0, 0, window->w(), window->h());
  if (!rgb) return false;
  const bool ok = WritePng(path, rgb, window->w(), window->h());
  delete[] rgb;
  return ok;
}

}  // namespace

void Fltk::Impl::ChooseFace() {
  // FLTK 1.3 draws each text in one face, without falling back per glyph: pick one face that
  // covers Latin and Japanese, so that device names of either render, preferring a proportional
  // gothic like the template's face.
  std::vector<std::string> covering;
  if (FcInit()) {
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* needed = FcCharSetCreate();
    for (FcChar32 c : {0x41u, 0x61u, 0x3042u, 0x30A2u, 0x65E5u}) FcCharSetAddChar(needed, c);
    FcPatternAddCharSet(pattern, FC_CHARSET, needed);
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_SPACING, nullptr);
    if (FcFontSet* set = FcFontList(nullptr, pattern, objects)) {
      for (int i = 0; i < set->nfont; ++i) {
        FcChar8* family = nullptr;
        if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch)
          covering.emplace_back(reinterpret_cast<const char*>(family));
      }
      FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcCharSetDestroy(needed);
    FcPatternDestroy(pattern);
  }
  std::sort(covering.begin(), covering.end());
  covering.erase(std::unique(covering.begin(), covering.end()), covering.end());
  faceName = "sans";
  for (const char* preferred : {"IPAPGothic", "IPAGothic", "Noto Sans CJK JP", "VL PGothic"}) {
    if (std::find(covering.begin(), covering.end(), preferred) != covering.end()) {
      faceName = preferred;
      break;
    }
  }
  if (faceName == "sans" && !covering.empty()) faceName = covering.front();
  // FLTK keeps the name's pointer; the leading blank asks for the plain style.
  static std::string xftName;
  xftName = " " + faceName;
  Fl::set_font(FL_HELVETICA, xftName.c_str());
  g_face = FL_HELVETICA;
}

void Fltk::Impl::Start() {
  if (started.load()) return;
  uiThread = std::this_thread::get_id();
  // Enables FLTK's thread hand-off: the UI thread holds the lock except while it waits, and
  // other threads wake it with Fl::awake, but only once `started` says that the lock (and the
  // pipe that Fl::awake writes to) is there.
  Fl::lock();
  if (!windowClass.empty()) Fl_Window::default_xclass(windowClass.c_str());
  fl_open_display();
  Fl::scheme("none");
  Fl::background(212, 208, 200);
  Fl::visible_focus(1);
  ChooseFace();
  FL_NORMAL_SIZE = g_fontSize;
  started.store(true);
}

Fl_Window* Fltk::Impl::OwnerWindow(HWND owner) {
  auto it = dialogs.find(owner);
  return it == dialogs.end() ? nullptr : it->second->window;
}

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
    const Rect& r = c.rect;
    Fl_Widget* w = nullptr;
    if (c.klass == "BUTTON") {
      auto* b = new PushButton(r.x, r.y, r.cx, r.cy, (c.style & 0xF) == kDefPushButton);
      b->callback(ButtonClicked, cv.get());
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
      ch->callback(ChoicePicked, cv.get());
      ch->when(FL_WHEN_CHANGED);
      w = ch;
    } else if (c.klass == "msctls_progress32") {
      w = new ProgressBar(r.x, r.y, r.cx, r.cy);
    } else {
      w = new Fl_Box(r.x, r.y, r.cx, r.cy);
    }
    w->labelfont(g_face);
    w->labelsize(g_fontSize);
    cv->widget = w;
    view->controls.push_back(std::move(cv));
  }
  window->end();
  Refresh(*view, state, 0);
  for (const auto* img : IconImages(state.bigIcon))
    view->icons.emplace_back(new Fl_RGB_Image(img->rgba, img->width, img->height, 4));
  std::vector<const Fl_RGB_Image*> icons;
  for (const auto& i : view->icons) icons.push_back(i.get());
  if (!icons.empty()) window->icons(icons.data(), static_cast<int>(icons.size()));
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

void Fltk::Impl::RunTasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lk(taskLock);
      if (tasks.empty()) return;
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    task();
  }
}

bool Fltk::Impl::RunOnUi(const std::function<void()>& task) {
  if (started.load() && std::this_thread::get_id() == uiThread) {
    task();
    return true;
  }
  // A task is taken (pending -> running) or cancelled (pending -> cancelled) exactly once, so a
  // caller that gave up never has its task run later; no lock is held while the task runs.
  enum : int { kPending, kRunning, kDone, kCancelled };
  struct Done {
    std::atomic<int> phase{kPending};
    std::mutex m;
    std::condition_variable cv;
  };
  auto done = std::make_shared<Done>();
  {
    std::lock_guard<std::mutex> lk(taskLock);
    tasks.push_back([task, done] {
      int expected = kPending;
      if (!done->phase.compare_exchange_strong(expected, kRunning)) return;
      task();
      std::lock_guard<std::mutex> l(done->m);
      done->phase.store(kDone);
      done->cv.notify_all();
    });
  }
  // Before the UI thread has started, the task waits for its first look at the queue.
  wakePending.store(true);
  if (started.load()) Fl::awake(static_cast<void*>(nullptr));
  std::unique_lock<std::mutex> lk(done->m);
  if (done->cv.wait_for(lk, std::chrono::seconds(10), [&] { return done->phase.load() == kDone; }))
    return true;
  int expected = kPending;
  if (done->phase.compare_exchange_strong(expected, kCancelled)) return false;
  done->cv.wait(lk, [&] { return done->phase.load() == kDone; });  // it is running: let it end
  return true;
}

// ---- Fltk -------------------------------------------------------------------------------------
Fltk::Fltk(std::string windowClass) : impl_(std::make_unique<Impl>()) {
  impl_->windowClass = std::move(windowClass);
}

Fltk::~Fltk() {
  if (!impl_->started) return;
  for (auto& [h, view] : impl_->dialogs) delete view->window;
  impl_->dialogs.clear();
  impl_->boxes.clear();
}

bool Fltk::DisplayAvailable() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  Display* d = XOpenDisplay(name);
  if (!d) return false;
  XCloseDisplay(d);
  return true;
}

void Fltk::AverageCharSize(std::string_view, int points, int* width, int* height) {
  impl_->Start();
  // The dialog manager's measure: the average width of the 52 Latin letters, and the height.
  g_fontSize = (points * 96 + 36) / 72;
  FL_NORMAL_SIZE = g_fontSize;
  fl_font(g_face, g_fontSize);
  const double letters = fl_width("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  *width = (static_cast<int>(letters) / 26 + 1) / 2;
  *height = fl_height();
}

void Fltk::Changed(HWND window, Change what, int control) {
  impl_->Start();
  auto it = impl_->dialogs.find(window);
  switch (what) {
    case Change::Created:
      if (it == impl_->dialogs.end()) impl_->Build(window);
      return;
    case Change::Destroyed:
      if (it != impl_->dialogs.end()) {
        // Never inside one of the window's own callbacks: those only post to the model.
        delete it->second->window;
        impl_->dialogs.erase(it);
      }
      return;
    default:
      break;
  }
  if (it == impl_->dialogs.end()) return;
  WindowState state;
  if (!GetWindowState(window, &state)) return;
  DialogView& view = *it->second;
  if (what == Change::Title || what == Change::Menu) control = 0;
  if (what == Change::Icon) {
    view.icons.clear();
    for (const auto* img : IconImages(state.bigIcon))
      view.icons.emplace_back(new Fl_RGB_Image(img->rgba, img->width, img->height, 4));
    std::vector<const Fl_RGB_Image*> icons;
    for (const auto& i : view.icons) icons.push_back(i.get());
    if (!icons.empty()) view.window->icons(icons.data(), static_cast<int>(icons.size()));
    return;
  }
  if (what == Change::Painted) {
    view.window->redraw();
    return;
  }
  if (what == Change::Moved) {
    view.window->position(state.rect.x, state.rect.y);
    return;
  }
  impl_->Refresh(view, state, control);
}

bool Fltk::ShowMessageBox(const MessageBoxState& box, int* result) {
  impl_->Start();
  ++impl_->boxesShown;
  auto view = std::make_unique<BoxView>();
  view->state = &box;
  const int margin = 12, iconSize = 32, buttonW = 75, buttonH = 23;
  const UINT kind = box.type & MB_ICONMASK;
  const UINT buttons = box.type & MB_TYPEMASK;
  std::vector<std::pair<const char*, int>> labels;
  if (buttons == MB_OKCANCEL)
    labels = {{"OK", IDOK}, {"Cancel", IDCANCEL}};
  else if (buttons == MB_YESNO)
    labels = {{"&Yes", IDYES}, {"&No", IDNO}};
  else
    labels = {{"OK", IDOK}};
  fl_font(g_face, g_fontSize);
  auto* text = new ColumnText(0, 0, box.text);
  const int textX = margin + (kind ? iconSize + margin : 0);
  const int contentH = std::max(kind ? iconSize : 0, text->h());
  const int buttonsW = static_cast<int>(labels.size()) * (buttonW + 6) - 6;
  const int W = std::max({textX + text->w() + margin * 2, buttonsW + 2 * margin, 180});
  const int H = margin + contentH + margin * 2 + buttonH + margin;
  auto* window = new BoxWindow(W, H);
  window->copy_label(box.caption.c_str());
  if (kind) window->add(new BoxIcon(margin, margin, kind));
  text->position(textX, margin + std::max(0, (contentH - text->h()) / 2));
  window->add(text);
  int bx = (W - buttonsW) / 2;
  struct Answer {
    int result;
  };
  for (const auto& [label, id] : labels) {
    auto* b = new PushButton(bx, H - margin - buttonH, buttonW, buttonH, id == labels[0].second);
    b->label(label);
    b->labelfont(g_face);
    b->labelsize(g_fontSize);
    b->callback(
        [](Fl_Widget*, void* v) {
          AnswerMessageBox(static_cast<int>(reinterpret_cast<std::intptr_t>(v)));
        },
        reinterpret_cast<void*>(static_cast<std::intptr_t>(id)));
    window->add(b);
    if (id == labels[0].second) {
      b->take_focus();
      window->SetDefault(b);
    }
    bx += buttonW + 6;
  }
  // The close box answers as Cancel would, or OK where OK is the only answer.
  const int closeAnswer = buttons == MB_OK ? IDOK : buttons == MB_OKCANCEL ? IDCANCEL : 0;
  window->callback(
      [](Fl_Widget*, void* v) {
        const int answer = static_cast<int>(reinterpret_cast<std::intptr_t>(v));
        if (answer) AnswerMessageBox(answer);
      },
      reinterpret_cast<void*>(static_cast<std::intptr_t>(closeAnswer)));
  window->end();
  window->set_modal();
  Fl_Window* owner = impl_->OwnerWindow(box.owner);
  CenterOver(window, owner);
  view->window.reset(window);
  Impl::ShowOwnedBy(window, owner, false);
  impl_->boxes.push_back(std::move(view));
  (void)result;
  return false;  // open until the user (or a driver through the window model) answers
}

void Fltk::MessageBoxClosed(const MessageBoxState& box) {
  auto& boxes = impl_->boxes;
  auto it = std::find_if(boxes.begin(), boxes.end(), [&](auto& b) { return b->state == &box; });
  if (it == boxes.end()) return;
  boxes.erase(it);  // its buttons only answered the box, so no callback of it is running
}

Rect Fltk::WorkArea() {
  impl_->Start();
  Rect area;
  Fl::screen_work_area(area.x, area.y, area.cx, area.cy);
  return area;
}

void Fltk::DrawIcon(HWND window, int, int, HICON) {
  // A minimised window shows its icon through the window manager (set from icon 128); the
  // client area is not on the screen then, so only a repaint is due.
  auto it = impl_->dialogs.find(window);
  if (it != impl_->dialogs.end()) it->second->window->redraw();
}

void Fltk::WaitForMessages() {
  impl_->Start();
  impl_->RunTasks();
  if (!impl_->wakePending.exchange(false)) Fl::wait(1e20);
  impl_->wakePending.store(false);
  impl_->RunTasks();
}

void Fltk::WakeUp() {
  // Many messages between two waits cost one write to FLTK's wake-up pipe.
  if (!impl_->wakePending.exchange(true) && impl_->started.load())
    Fl::awake(static_cast<void*>(nullptr));
}

// ---- queries from other threads ---------------------------------------------------------------
std::string Fltk::FaceName() {
  std::string out;
  impl_->RunOnUi([&] { out = impl_->faceName; });
  return out;
}

namespace {
// Mapped by the server (a window manager maps a window some time after FLTK asks it to), and the
// map's own events handled, so that none is still to come.
bool Viewable(Fl_Window* window) {
  if (!window->shown()) return false;
  XWindowAttributes attributes;
  const bool viewable = XGetWindowAttributes(fl_display, fl_xid(window), &attributes) &&
                        attributes.map_state == IsViewable;
  // Every event the server sent before this answer, the MapNotify among them, is queued now:
  // handle them before the caller acts on the answer.
  Fl::check();
  return viewable && window->shown() && window->visible();
}
}  // namespace

bool Fltk::IsShown(HWND window) {
  bool shown = false;
  impl_->RunOnUi([&] {
    auto it = impl_->dialogs.find(window);
    if (it == impl_->dialogs.end()) return;
    DialogView& view = *it->second;
    shown = Viewable(view.window) && view.mapped;
  });
  return shown;
}

bool Fltk::GetShownControl(HWND window, int controlId, ShownControl* out) {
  bool found = false;
  impl_->RunOnUi([&] {
    auto it = impl_->dialogs.find(window);
    if (it == impl_->dialogs.end()) return;
    for (const auto& cv : it->second->controls) {
      if (cv->id != controlId) continue;
      Fl_Widget* w = cv->widget;
      *out = ShownControl{};
      out->active = w->active() != 0;
      out->x = w->x();
      out->y = w->y();
      out->w = w->w();
      out->h = w->h();
      if (w->label()) out->label = w->label();
      if (auto* b = dynamic_cast<PushButton*>(w)) out->defaultButton = b->IsDefault();
      if (auto* o = dynamic_cast<Fl_Output*>(w)) out->label = o->value() ? o->value() : "";
      if (auto* ch = dynamic_cast<Fl_Choice*>(w)) {
        for (int i = 0; i < ch->size() - 1; ++i)
          out->items.emplace_back(ch->menu()[i].text ? ch->menu()[i].text : "");
        out->selected = ch->mvalue() ? ch->value() : -1;
      }
      if (auto* p = dynamic_cast<ProgressBar*>(w)) {
        out->minimum = p->Minimum();
        out->maximum = p->Maximum();
        out->value = p->Value();
      }
      found = true;
      return;
    }
  });
  return found;
}

std::string Fltk::ShownTitle(HWND window) {
  std::string title;
  impl_->RunOnUi([&] {
    auto it = impl_->dialogs.find(window);
    if (it != impl_->dialogs.end() && it->second->window->label())
      title = it->second->window->label();
  });
  return title;
}

std::string Fltk::ShownBoxCaption() {
  std::string caption;
  impl_->RunOnUi([&] {
    if (impl_->boxes.empty()) return;
    BoxWindow* box = impl_->boxes.back()->window.get();
    if (box->label() && Viewable(box)) caption = box->label();
  });
  return caption;
}

bool Fltk::SaveWindowPng(HWND window, const std::string& path) {
  bool ok = false;
  impl_->RunOnUi([&] { ok = SavePicture(impl_->OwnerWindow(window), path); });
  return ok;
}

bool Fltk::SaveMessageBoxPng(const std::string& path) {
  bool ok = false;
  impl_->RunOnUi([&] {
    if (!impl_->boxes.empty()) ok = SavePicture(impl_->boxes.back()->window.get(), path);
  });
  return ok;
}

bool Fltk::PressKey(HWND window, int key, int state) {
  bool handled = false;
  impl_->RunOnUi([&] {
    auto it = impl_->dialogs.find(window);
    if (it == impl_->dialogs.end()) return;
    Fl::e_keysym = key;
    Fl::e_state = state;
    Fl::e_text = const_cast<char*>("");
    Fl::e_length = 0;
    handled = Fl::handle(FL_SHORTCUT, it->second->window) != 0;
  });
  return handled;
}

bool Fltk::DeliverWindowEvent(HWND window, int flEvent) {
  bool handled = false;
  impl_->RunOnUi([&] {
    auto it = impl_->dialogs.find(window);
    if (it != impl_->dialogs.end()) handled = Fl::handle(flEvent, it->second->window) != 0;
  });
  return handled;
}

void Fltk::UiThreadEnding() {
  if (!impl_->started.load() || std::this_thread::get_id() != impl_->uiThread) return;
  impl_->RunTasks();
  impl_->started.store(false);
  Fl::unlock();
}

int Fltk::BoxesShown() { return impl_->boxesShown.load(); }

unsigned long Fltk::XWindowOf(HWND window) {
  unsigned long xid = 0;
  impl_->RunOnUi([&] {
    Fl_Window* w = impl_->OwnerWindow(window);
    if (w && w->shown()) xid = fl_xid(w);
  });
  return xid;
}

int Fltk::FocusedControl(HWND window) {
  int id = -1;
  impl_->RunOnUi([&] {
    auto it = impl_->dialogs.find(window);
    if (it == impl_->dialogs.end()) return;
    if (Fl::focus() == it->second->window) id = 0;
    for (const auto& c : it->second->controls)
      if (c->widget == Fl::focus()) id = c->id;
  });
  return id;
}

bool Fltk::SaveDesktopPng(HWND window, const std::string& path) {
  bool ok = false;
  impl_->RunOnUi([&] {
    Fl_Window* w = impl_->OwnerWindow(window);
    if (!w || !w->shown()) return;
    XSync(fl_display, False);
    Fl::flush();
    // The frame is the root's child that holds the window.
    const Window root = RootWindow(fl_display, fl_screen);
    Window frame = fl_xid(w), parent = 0, rootReturn = 0, *children = nullptr;
    unsigned int count = 0;
    while (XQueryTree(fl_display, frame, &rootReturn, &parent, &children, &count)) {
      if (children) XFree(children);
      if (parent == root || parent == 0) break;
      frame = parent;
    }
    XWindowAttributes a;
    if (!XGetWindowAttributes(fl_display, frame, &a)) return;
    const int W = a.width + 2 * a.border_width, H = a.height + 2 * a.border_width;
    XImage* image = XGetImage(fl_display, root, a.x, a.y, static_cast<unsigned>(W),
                              static_cast<unsigned>(H), AllPlanes, ZPixmap);
    if (!image) return;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(W) * H * 3);
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        unsigned char* out = &rgb[(static_cast<std::size_t>(y) * W + x) * 3];
        out[0] = static_cast<unsigned char>((pixel & image->red_mask) >> 16);
        out[1] = static_cast<unsigned char>((pixel & image->green_mask) >> 8);
        out[2] = static_cast<unsigned char>(pixel & image->blue_mask);
      }
    }
    XDestroyImage(image);
    ok = WritePng(path, rgb.data(), W, H);
  });
  return ok;
}

unsigned long Fltk::BoxXWindow() {
  unsigned long xid = 0;
  impl_->RunOnUi([&] {
    if (!impl_->boxes.empty() && impl_->boxes.back()->window->shown())
      xid = fl_xid(impl_->boxes.back()->window.get());
  });
  return xid;
}

}  // namespace plat::screen
