// The FLTK screen's answers to other threads (the tests' drivers): what is shown, pictures of it,
// and input delivered to it, each run on the UI thread through RunOnUi.
#include <FL/Fl_Choice.H>
#include <FL/Fl_Output.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <png.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "screen_fltk_state.h"

namespace plat::screen {

namespace {

// The rows must be packed RGB, top row first: the stride is w * 3, so a picture 100 pixels wide
// takes 300 bytes a row with no padding.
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

// Must run on the UI thread. The redraw and flush come before the read so that the picture holds
// the window's present state, not what was last painted. The pixel buffer comes from new[] and is
// freed here whether or not the file was written.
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

// Returns true once the task has ended and false only if it was cancelled before it began. In both
// cases the task can't run after the return, which is why callers may capture their locals by
// reference.
bool Fltk::Impl::RunOnUi(const std::function<void()>& task) {
  // On the UI thread itself a queued task would wait for the very thread that is blocked here, so
  // it runs directly.
  if (started.load() && std::this_thread::get_id() == uiThread) {
    task();
    return true;
  }
  // A task is taken (pending -> running) or cancelled (pending -> cancelled) exactly once, so a
  // caller that gave up never has its task run later; no lock is held while the task runs.
  enum : int { kPending, kRunning, kDone, kCancelled };
  // Shared between caller and queue entry, because the entry of a caller that gave up stays in the
  // queue and still reads the phase when RunTasks reaches it.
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
      // Set under the caller's mutex: otherwise the notification could fall between the caller's
      // look at the phase and its going to sleep, and be lost.
      std::lock_guard<std::mutex> l(done->m);
      done->phase.store(kDone);
      done->cv.notify_all();
    });
  }
  // Before the UI thread has started, the task waits for its first look at the queue.
  wakePending.store(true);
  // The flag makes WaitForMessages skip a wait that it has not begun; this call ends one already
  // under way.
  if (started.load()) Fl::awake(static_cast<void*>(nullptr));
  std::unique_lock<std::mutex> lk(done->m);
  if (done->cv.wait_for(lk, std::chrono::seconds(10), [&] { return done->phase.load() == kDone; }))
    return true;
  // If the task started after 9.9 seconds, the phase is kRunning, the exchange fails and the
  // caller waits on without a limit. If it is still kPending, it becomes kCancelled and the queue
  // entry later returns without running the task.
  int expected = kPending;
  if (done->phase.compare_exchange_strong(expected, kCancelled)) return false;
  done->cv.wait(lk, [&] { return done->phase.load() == kDone; });  // it is running: let it end
  return true;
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
  // Asked again because the events just handled may have hidden the window.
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

// Fills `out` from the first control with this id; when the window or control is not found, `out`
// stays untouched.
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
      // An output field shows its value, so that replaces the widget label stored above.
      if (auto* o = dynamic_cast<Fl_Output*>(w)) out->label = o->value() ? o->value() : "";
      if (auto* ch = dynamic_cast<Fl_Choice*>(w)) {
        // FLTK's size() counts the menu's terminating entry: three choices give 4, and the loop
        // reads 0 to 2.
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
    // The last box in the list is the newest. Its caption stays empty until the server has mapped
    // it, so a caller can poll for the box to appear.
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
    // No text goes with the key; clearing both fields keeps what an earlier key event left there
    // from being matched.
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

// Does nothing on other threads. Queued tasks run first so that their callers are released, and
// `started` is cleared before the lock is given up so that WakeUp stops calling Fl::awake.
void Fltk::UiThreadEnding() {
  if (!impl_->started.load() || std::this_thread::get_id() != impl_->uiThread) return;
  impl_->RunTasks();
  impl_->started.store(false);
  Fl::unlock();
}

// Counts the boxes shown so far, not those open now: closing one does not lower it.
int Fltk::BoxesShown() { return impl_->boxesShown.load(); }

unsigned long Fltk::XWindowOf(HWND window) {
  unsigned long xid = 0;
  impl_->RunOnUi([&] {
    Fl_Window* w = impl_->OwnerWindow(window);
    if (w && w->shown()) xid = fl_xid(w);
  });
  return xid;
}

// Gives the id of the control with the focus, 0 when the window itself has it, and -1 when neither
// does or the window is unknown.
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

// Reads the pixels from the root window, so the picture includes the window manager's frame and
// whatever lies over it.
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
    // Climbs until the parent is the root. With window 30 inside frame 20 under root 10, the first
    // round moves to 20 and the second stops there; without a frame the first round stops at the
    // window itself.
    while (XQueryTree(fl_display, frame, &rootReturn, &parent, &children, &count)) {
      if (children) XFree(children);
      if (parent == root || parent == 0) break;
      frame = parent;
    }
    XWindowAttributes a;
    if (!XGetWindowAttributes(fl_display, frame, &a)) return;
    // X's width and height leave out the border, while x and y are its outer corner: 400 wide with
    // a border of 1 gives 402.
    const int W = a.width + 2 * a.border_width, H = a.height + 2 * a.border_width;
    XImage* image = XGetImage(fl_display, root, a.x, a.y, static_cast<unsigned>(W),
                              static_cast<unsigned>(H), AllPlanes, ZPixmap);
    if (!image) return;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(W) * H * 3);
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        unsigned char* out = &rgb[(static_cast<std::size_t>(y) * W + x) * 3];
        // The shifts fit pixels laid out as 0xRRGGBB: the background 0xD4D0C8 gives 212, 208, 200.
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

// The X window of the newest message box, or 0 when none is shown.
unsigned long Fltk::BoxXWindow() {
  unsigned long xid = 0;
  impl_->RunOnUi([&] {
    if (!impl_->boxes.empty() && impl_->boxes.back()->window->shown())
      xid = fl_xid(impl_->boxes.back()->window.get());
  });
  return xid;
}

}  // namespace plat::screen
