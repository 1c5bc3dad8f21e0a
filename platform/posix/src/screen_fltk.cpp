// The desktop screen on FLTK 1.3. Every FLTK call runs on the UI thread: the framework calls the
// Screen operations there, other threads reach it only through WakeUp (Fl::awake) and through
// tasks that the UI thread runs between events. Here are the screen's operations; the windows'
// views are in screen_fltk_views.cpp, the queries of other threads in screen_fltk_queries.cpp,
// the state they share in screen_fltk_state.h and the widgets in screen_fltk_widgets.*.
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "screen_fltk_state.h"

namespace plat::screen {

namespace {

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
    Impl::SetIcons(view, state);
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

}  // namespace plat::screen
