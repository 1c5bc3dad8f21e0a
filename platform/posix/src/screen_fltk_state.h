// The FLTK screen's private state, which its three parts share on the UI thread: the windows'
// views (screen_fltk_views.cpp), the screen's operations (screen_fltk.cpp) and the queries of
// other threads (screen_fltk_queries.cpp).
#pragma once

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Image.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Widget.H>
#include <screen_fltk.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "screen_fltk_widgets.h"

namespace plat::screen {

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
  // The parts of handle(), each true when it took the event: the focus coming and going, the
  // keys (Tab, Alt with the system menu's keys, Enter), and the window mapped or minimised.
  bool HandleFocus(int event);
  bool HandleKey(int event);
  bool HandleSystemMenuKey(int key);
  void NoteMapped(bool shownNow);
  DialogView* view_;
};

struct BoxView {
  const MessageBoxState* state = nullptr;
  std::unique_ptr<BoxWindow> window;
};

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
  // The window's icons, from the window model's big icon.
  static void SetIcons(DialogView& view, const WindowState& state);
  void RunTasks();
  bool RunOnUi(const std::function<void()>& task);
  Fl_Window* OwnerWindow(HWND owner);
  // Shows a new window; one with an owner is kept above it by the window manager (transient for
  // it), one without stands on its own, also while other windows of the program are up. No
  // window offers to be maximised, as none can grow; only a `minimizable` one offers to be
  // minimised.
  static void ShowOwnedBy(Fl_Window* window, Fl_Window* owner, bool minimizable);
};

}  // namespace plat::screen
