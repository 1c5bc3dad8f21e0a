// The updater window as a person uses it on a desktop: keys and clicks through the X server
// (xdotool), under a window manager (openbox) that stacks, focuses and decorates the windows.
#include <resdata.h>

#include <algorithm>
#include <set>

#include "gui_fixture.h"
#include "res/resource.h"

namespace {

using namespace gui;

class DesktopTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(WindowManagerRunning()) << "the desktop tests need a window manager (openbox)";
  }
  // Alt+A on the active window, and the About box it opens once it is shown; null when none came.
  HWND OpenAboutWithAltA() {
    HWND about = nullptr;
    EXPECT_TRUE(Key("alt+a"));
    EXPECT_TRUE(WaitFor([&] {
      about = FindWindow(CAboutDlg::IDD);
      return about && screen.IsShown(about);
    }));
    return about;
  }
  // The main window, made active as a user's click on it would.
  unsigned long ActivateMain() {
    const unsigned long xid = screen.XWindowOf(hwnd);
    EXPECT_NE(xid, 0u);
    EXPECT_TRUE(Activate(xid));
    return xid;
  }
  // Waits until the focus has left `from`, for a key that moves it.
  int FocusAfter(int from) {
    int now = from;
    WaitFor(
        [&] {
          now = screen.FocusedControl(hwnd);
          return now != from;
        },
        std::chrono::seconds(10));
    return now;
  }
  // The front box, active, so that keys reach it.
  unsigned long ActivateBox(const std::string& caption) {
    EXPECT_TRUE(WaitFor([&] { return BoxOpen(caption); })) << caption;
    const unsigned long box = screen.BoxXWindow();
    EXPECT_NE(box, 0u);
    EXPECT_TRUE(Activate(box));
    return box;
  }
  bool BoxesClosed() {
    return plat::screen::OpenMessageBoxes().empty() && screen.ShownBoxCaption().empty();
  }
};

TEST_F(DesktopTest, ASecondEnterDuringAnUpdateDoesNothingAndTheUpdateCompletes) {
  Open("latency=20");
  ActivateMain();
  ASSERT_EQ(screen.FocusedControl(hwnd), IDOK);  // the first tab stop

  ASSERT_TRUE(Key("Return"));
  ASSERT_TRUE(WaitFor([&] { return !Shown(hwnd, IDOK).active; }, std::chrono::seconds(10)));
  // The disabled Execute keeps the focus: Exit never gets it, and no control shows it.
  EXPECT_EQ(screen.FocusedControl(hwnd), 0);
  ASSERT_TRUE(Key("Return"));
  ASSERT_TRUE(Key("KP_Enter"));
  ASSERT_TRUE(WaitFor([&] { return StatusText().rfind("Data transmit", 0) == 0; }));
  EXPECT_EQ(screen.FocusedControl(hwnd), 0);
  EXPECT_FALSE(ended.load());
  ASSERT_TRUE(screen.SaveDesktopPng(hwnd, Shot("main-window-desktop.png")));

  ASSERT_TRUE(WaitFor([&] { return StatusText() == "Version update completed."; }));
  EXPECT_FALSE(ended.load());
  EXPECT_EQ(screen.BoxesShown(), 0);
  EXPECT_FALSE(device->Updating());  // the update was ended
  // Tab goes on from the held Execute to the next tab stop that is enabled: Exit.
  ASSERT_TRUE(WaitFor([&] { return Shown(hwnd, IDC_RESCAN).active; }));
  ASSERT_TRUE(Key("Tab"));
  EXPECT_EQ(FocusAfter(0), IDCANCEL);
}

TEST_F(DesktopTest, TabVisitsTheTabStopsInTheTemplatesOrder) {
  Open("");
  ActivateMain();
  ASSERT_EQ(screen.FocusedControl(hwnd), IDOK);
  // The buttons, the lists and the read-only lines in template order; the labels, the progress
  // bar and the picture are no tab stops.
  const int order[] = {IDCANCEL,   IDC_MIDI_IN,   IDC_MIDI_OUT,      IDC_STATUS_TEXT,
                       IDC_RESCAN, IDC_STEP_TEXT, IDC_VERSION_CHECK, IDOK};
  int at = IDOK;
  for (int expected : order) {
    ASSERT_TRUE(Key("Tab"));
    at = FocusAfter(at);
    ASSERT_EQ(at, expected);
  }
  ASSERT_TRUE(Key("shift+Tab"));
  EXPECT_EQ(FocusAfter(at), IDC_VERSION_CHECK);
}

TEST_F(DesktopTest, EnterClosesTheVersionReportAndAnErrorBox) {
  Open("", /*withUnknownDevice=*/true);
  const unsigned long main = ActivateMain();

  ASSERT_TRUE(ClickControl(IDC_VERSION_CHECK));
  const unsigned long report = ActivateBox("Version Information");
  EXPECT_EQ(xprops.TransientFor(report), main);
  ASSERT_TRUE(Key("Return"));
  ASSERT_TRUE(WaitFor([&] { return BoxesClosed(); }, std::chrono::seconds(10)));
  ASSERT_TRUE(WaitFor([&] { return State(hwnd).enabled; }));

  // The unknown device in both lists, then Execute: an error box, closed by Enter.
  const auto items = State(hwnd).Control(IDC_MIDI_IN)->items;
  const int unknown =
      static_cast<int>(std::find(items.begin(), items.end(), "Unknown Synth") - items.begin());
  plat::screen::PostSelect(hwnd, IDC_MIDI_IN, unknown);
  plat::screen::PostSelect(hwnd, IDC_MIDI_OUT, unknown);
  ASSERT_TRUE(WaitFor([&] { return Shown(hwnd, IDC_MIDI_OUT).selected == unknown; }));
  ASSERT_TRUE(WaitFor([&] { return Shown(hwnd, IDOK).active; }));
  ASSERT_TRUE(ClickControl(IDOK));
  const unsigned long error = ActivateBox("Error");
  EXPECT_EQ(xprops.TransientFor(error), main);
  ASSERT_TRUE(Key("KP_Enter"));
  ASSERT_TRUE(WaitFor([&] { return BoxesClosed(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(WaitFor([&] { return Shown(hwnd, IDOK).active; }));
  EXPECT_FALSE(ended.load());
}

TEST_F(DesktopTest, AClickOnTheOwnerLeavesItsBoxOnTop) {
  Open("");
  const unsigned long main = ActivateMain();
  ASSERT_TRUE(ClickControl(IDC_VERSION_CHECK));
  const unsigned long box = ActivateBox("Version Information");
  ASSERT_EQ(xprops.TransientFor(box), main);

  // The owner's top-left corner lies outside the box, which stands centred over it.
  ASSERT_TRUE(Click(main, 3, 3));
  ASSERT_TRUE(Click(main, 3, 3));
  // The window manager has taken the clicks once a request made after them is answered.
  ASSERT_TRUE(Xdo({"getwindowname", XidArg(main)}));
  EXPECT_TRUE(xprops.Viewable(box));
  EXPECT_GT(xprops.StackingIndex(box), xprops.StackingIndex(main));
  EXPECT_GE(xprops.StackingIndex(main), 0);
  EXPECT_FALSE(State(hwnd).enabled);  // the owner stays disabled while its box is up
  ASSERT_TRUE(screen.SaveDesktopPng(hwnd, Shot("owner-clicked-under-box.png")));

  ASSERT_TRUE(Activate(box));
  ASSERT_TRUE(Key("Return"));
  EXPECT_TRUE(WaitFor([&] { return BoxesClosed() && State(hwnd).enabled; }));
}

TEST_F(DesktopTest, RightClickShowsTheSystemMenuAndAltAOpensTheAboutBox) {
  Open("");
  const unsigned long main = ActivateMain();
  const auto aboutShown = [&] {
    const HWND about = FindWindow(CAboutDlg::IDD);
    return about && screen.IsShown(about) ? about : nullptr;
  };

  // The menu runs its own loop on the UI thread: the window is read only once it is closed.
  ASSERT_TRUE(Click(main, 3, 3, 3));
  ASSERT_TRUE(Key("Down"));  // Move
  ASSERT_TRUE(Key("Down"));  // Close
  ASSERT_TRUE(Key("Down"));  // About
  ASSERT_TRUE(Key("Return"));
  HWND about = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (about = aboutShown()) != nullptr; }));
  const unsigned long aboutX = screen.XWindowOf(about);
  EXPECT_EQ(xprops.TransientFor(aboutX), main);
  EXPECT_FALSE(State(hwnd).enabled);
  ASSERT_TRUE(Activate(aboutX));
  ASSERT_TRUE(Key("Escape"));
  ASSERT_TRUE(WaitFor([&] { return FindWindow(CAboutDlg::IDD) == nullptr; }));

  ASSERT_TRUE(Activate(main));
  ASSERT_TRUE(Key("alt+a"));
  ASSERT_TRUE(WaitFor([&] { return (about = aboutShown()) != nullptr; }));
  ASSERT_TRUE(Activate(screen.XWindowOf(about)));
  ASSERT_TRUE(Key("Return"));  // its OK button
  ASSERT_TRUE(WaitFor([&] { return FindWindow(CAboutDlg::IDD) == nullptr; }));
  EXPECT_TRUE(WaitFor([&] { return State(hwnd).enabled; }));
  EXPECT_FALSE(ended.load());
}

// A user drags the window by its title bar to another place; the About box then opens centred
// over the window where it stands now.
TEST_F(DesktopTest, TheAboutBoxOpensCentredOverTheWindowWhereAUserMovedIt) {
  Open("");
  const unsigned long main = ActivateMain();
  const auto from = xprops.RootPosition(main);
  const auto frame = xprops.Longs(main, "_NET_FRAME_EXTENTS");  // left, right, top, bottom
  ASSERT_EQ(frame.size(), 4u);
  // A point of the title bar, and where the drag takes it.
  const int x = from.first + 100, y = from.second - static_cast<int>(frame[2]) / 2;
  const int dx = -200, dy = -120;
  const auto pointerTo = [](int px, int py) {
    return Xdo({"mousemove", "--sync", std::to_string(px), std::to_string(py)});
  };
  ASSERT_TRUE(pointerTo(x, y));
  ASSERT_TRUE(Xdo({"mousedown", "1"}));
  for (int step = 1; step <= 10; ++step)
    ASSERT_TRUE(pointerTo(x + dx * step / 10, y + dy * step / 10));
  // The window follows the pointer once the window manager has taken the drag; until it has, the
  // hand keeps moving a pixel to and fro at the end, as a person's would.
  std::pair<int, int> to;
  int nudge = 0;
  const bool followed = WaitFor(
      [&] {
        to = xprops.RootPosition(main);
        if (to.first == from.first + dx && to.second == from.second + dy) return true;
        pointerTo(x + dx + (++nudge % 2), y + dy);
        return false;
      },
      std::chrono::seconds(10));
  ASSERT_TRUE(Xdo({"mouseup", "1"}));
  ASSERT_TRUE(followed) << "the window stands at " << to.first << "," << to.second;
  // The window model has its new place too.
  EXPECT_TRUE(WaitFor([&] {
    const WindowState s = State(hwnd);
    return s.rect.x == to.first && s.rect.y == to.second;
  }));

  ASSERT_TRUE(Activate(main));
  HWND about = OpenAboutWithAltA();
  ASSERT_NE(about, nullptr);
  const unsigned long box = screen.XWindowOf(about);
  const auto at = xprops.RootPosition(box);
  const auto size = xprops.Size(box), mainSize = xprops.Size(main);
  // Centred: the same margin on either side, give or take the odd pixel of a halved difference.
  EXPECT_NEAR(2 * at.first + size.first, 2 * to.first + mainSize.first, 1);
  EXPECT_NEAR(2 * at.second + size.second, 2 * to.second + mainSize.second, 1);
  ASSERT_TRUE(screen.SaveDesktopPng(hwnd, Shot("about-over-moved-window.png")));
  ASSERT_TRUE(Activate(box));
  ASSERT_TRUE(Key("Escape"));
  EXPECT_TRUE(WaitFor([&] { return FindWindow(CAboutDlg::IDD) == nullptr; }));
}

// What each window offers the window manager: none can be maximised, as none can grow; the
// program's window can be minimised, and its boxes and the About box only closed. The hints the
// window carries (Motif's functions and decorations) say so, and so does what the window manager
// then allows (openbox's _NET_WM_ALLOWED_ACTIONS), which its title bar's buttons follow.
TEST_F(DesktopTest, NoWindowCanBeMaximisedAndBoxesCanOnlyBeClosed) {
  Open("");
  const unsigned long main = ActivateMain();
  constexpr unsigned long kResize = 2, kMinimize = 8, kMaximize = 16, kClose = 32;  // functions
  constexpr unsigned long kMinimizeBox = 32, kMaximizeBox = 64;                     // decorations
  const auto expect = [&](unsigned long xid, bool minimizable, const std::string& shot) {
    SCOPED_TRACE(shot);
    const auto motif = xprops.Longs(xid, "_MOTIF_WM_HINTS");  // flags, functions, decorations
    ASSERT_GE(motif.size(), 3u);
    EXPECT_EQ(motif[0] & 3, 3u);
    EXPECT_EQ(motif[1] & (kResize | kMaximize), 0u);
    EXPECT_EQ(motif[1] & kClose, kClose);
    EXPECT_EQ((motif[1] & kMinimize) != 0, minimizable);
    EXPECT_EQ(motif[2] & kMaximizeBox, 0u);
    EXPECT_EQ((motif[2] & kMinimizeBox) != 0, minimizable);
    std::set<std::string> allowed;
    ASSERT_TRUE(WaitFor([&] {
      const auto names = xprops.AtomNames(xid, "_NET_WM_ALLOWED_ACTIONS");
      allowed = std::set<std::string>(names.begin(), names.end());
      return allowed.count("_NET_WM_ACTION_CLOSE") != 0;
    }));
    EXPECT_EQ(allowed.count("_NET_WM_ACTION_MAXIMIZE_HORZ"), 0u);
    EXPECT_EQ(allowed.count("_NET_WM_ACTION_MAXIMIZE_VERT"), 0u);
    EXPECT_EQ(allowed.count("_NET_WM_ACTION_RESIZE"), 0u);
    EXPECT_EQ(allowed.count("_NET_WM_ACTION_MINIMIZE") != 0, minimizable);
    EXPECT_TRUE(screen.SaveDesktopPng(hwnd, Shot(shot)));
  };
  expect(main, true, "window-frame.png");

  HWND about = OpenAboutWithAltA();
  ASSERT_NE(about, nullptr);
  const unsigned long aboutX = screen.XWindowOf(about);
  expect(aboutX, false, "about-frame.png");
  ASSERT_TRUE(Activate(aboutX));
  ASSERT_TRUE(Key("Escape"));
  ASSERT_TRUE(WaitFor([&] { return FindWindow(CAboutDlg::IDD) == nullptr; }));

  ASSERT_TRUE(ClickControl(IDC_VERSION_CHECK));
  const unsigned long box = ActivateBox("Version Information");
  expect(box, false, "box-frame.png");
  ASSERT_TRUE(Key("Return"));
  EXPECT_TRUE(WaitFor([&] { return BoxesClosed(); }, std::chrono::seconds(10)));
}

TEST_F(DesktopTest, TheWindowCarriesTheProgramsClassAndIconAndASecondCopyCascades) {
  Open("");
  const unsigned long first = screen.XWindowOf(hwnd);
  EXPECT_EQ(xprops.Class(first),
            std::make_pair(std::string("q8updater"), std::string("Q8updater")));
  // Every size of icon 128, each once.
  std::set<unsigned long> sizes;
  const auto* icon = plat::res::FindIcon(IDR_MAINFRAME);
  ASSERT_NE(icon, nullptr);
  for (std::size_t i = 0; i < icon->imageCount; ++i)
    sizes.insert(static_cast<unsigned long>(icon->images[i].width));
  std::vector<unsigned long> given = xprops.IconSizes(first);
  std::sort(given.begin(), given.end());
  EXPECT_EQ(given, std::vector<unsigned long>(sizes.begin(), sizes.end()));
  const auto at1 = xprops.RootPosition(first);
  CloseWindow();

  OpenWindow(2);
  EXPECT_EQ(screen.ShownTitle(hwnd), "KORU Q8 System v1.30 Updater (2)");
  const unsigned long second = screen.XWindowOf(hwnd);
  const auto at2 = xprops.RootPosition(second);
  // One cascade step: the caption's height and the frame's width.
  const int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYSIZEFRAME);
  EXPECT_EQ(at2.first - at1.first, step);
  EXPECT_EQ(at2.second - at1.second, step);
}

TEST_F(DesktopTest, ABoxWithoutOwnerStandsOnItsOwnAndEnterClosesIt) {
  // The box of a copy that finds no free slot comes before any window of the program.
  // Shared with the UI thread, which answers only in TearDown when an assertion ends the test.
  auto answer = std::make_shared<std::atomic<int>>(-1);
  ui = std::thread([this, answer] {
    *answer = AfxMessageBox("It is forbidden to launch more than 20 instance of this application.",
                            MB_OK, 0);
    screen.UiThreadEnding();
    ended = true;
  });
  // The box as the window manager sees it: mapped, and in its list of the windows it manages.
  unsigned long box = 0;
  ASSERT_TRUE(WaitFor([&] { return (box = screen.BoxXWindow()) != 0; }));
  ASSERT_TRUE(WaitFor([&] { return xprops.Viewable(box) && xprops.StackingIndex(box) >= 0; }))
      << "viewable " << xprops.Viewable(box) << ", stacking index " << xprops.StackingIndex(box);
  EXPECT_EQ(screen.ShownBoxCaption(), plat::screen::OpenMessageBoxes().back().caption);
  EXPECT_EQ(xprops.TransientFor(box), 0u);  // a window of its own, which task bars list
  ASSERT_TRUE(Activate(box));
  ASSERT_TRUE(Key("Return"));
  ASSERT_TRUE(WaitFor([&] { return ended.load(); }));
  EXPECT_EQ(answer->load(), IDOK);
}

}  // namespace
