// The updater window on a real display against the simulator in process: the window is driven
// through the window model, and what the display shows is read back from FLTK.
#include <FL/Enumerations.H>

#include "gui_fixture.h"

namespace {

using namespace gui;

TEST(FltkText, LabelsAndColumns) {
  using namespace plat::screen::fltk_text;
  const struct {
    const char* text;
    const char* literal;
    const char* accessKeyLabel;
    char key;
  } cases[] = {
      {"KORU Q8", "KORU Q8", "KORU Q8", 0},
      {"A&B_\\/x", "A&&B_\\/x", "A&B_\\/x", 'b'},
      {"@1 & @@", "@@1 && @@@@", "@@1 & @@@@", ' '},
      {"About KORU Q9 Updater(&A)...", "About KORU Q9 Updater(&&A)...",
       "About KORU Q9 Updater(&A)...", 'a'},
      {"Fish && &Chips", "Fish &&&& &&Chips", "Fish && &Chips", 'c'},
      {"USB オーディオ", "USB オーディオ", "USB オーディオ", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LiteralLabel(c.text), c.literal) << c.text;
    EXPECT_EQ(AccessKeyLabel(c.text), c.accessKeyLabel) << c.text;
    EXPECT_EQ(AccessKey(c.text), c.key) << c.text;
  }
  const auto lines = Columns("SYSTEM:\t\t1.20 -> 1.30\nPRESET:\t\t1.00");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (std::vector<std::string>{"SYSTEM:", "", "1.20 -> 1.30"}));
  EXPECT_EQ(lines[1], (std::vector<std::string>{"PRESET:", "", "1.00"}));
}

TEST_F(GuiTest, UpdateRunsInTheRealWindow) {
  Open("latency=30");  // an update of a few seconds, long enough to look at it midway
  EXPECT_EQ(screen.ShownTitle(hwnd), "KORU Q8 System v1.30 Updater");
  // With the IPA gothic installed, the face that covers Latin and Japanese is chosen.
  const std::string face = screen.FaceName();
  EXPECT_NE(face, "");
  if (fs::exists("/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf")) {
    EXPECT_EQ(face, "IPAPGothic");
  }

  // The display shows the model's controls where the template puts them, nothing overlapping.
  const WindowState state = State(hwnd);
  std::vector<ShownControl> shown;
  for (const auto& c : state.controls) {
    shown.push_back(Shown(hwnd, c.id == IDC_STATIC ? -1 : c.id));
    if (c.id == IDC_STATIC || c.klass == "COMBOBOX") continue;
    EXPECT_EQ(shown.back().x, c.rect.x) << c.id;
    EXPECT_EQ(shown.back().y, c.rect.y) << c.id;
    EXPECT_EQ(shown.back().w, c.rect.cx) << c.id;
  }
  for (int a : {IDOK, IDCANCEL, IDC_MIDI_IN, IDC_MIDI_OUT, IDC_PROGRESS, IDC_STATUS_TEXT,
                IDC_RESCAN, IDC_STEP_TEXT, IDC_VERSION_CHECK}) {
    for (int b : {IDOK, IDCANCEL, IDC_MIDI_IN, IDC_MIDI_OUT, IDC_PROGRESS, IDC_STATUS_TEXT,
                  IDC_RESCAN, IDC_STEP_TEXT, IDC_VERSION_CHECK}) {
      if (a >= b) continue;
      const ShownControl ca = Shown(hwnd, a), cb = Shown(hwnd, b);
      const bool apart =
          ca.x + ca.w <= cb.x || cb.x + cb.w <= ca.x || ca.y + ca.h <= cb.y || cb.y + cb.h <= ca.y;
      EXPECT_TRUE(apart) << a << " overlaps " << b;
    }
  }
  EXPECT_EQ(Shown(hwnd, IDOK).label, "Execute");
  EXPECT_TRUE(Shown(hwnd, IDOK).defaultButton);
  EXPECT_FALSE(Shown(hwnd, IDCANCEL).defaultButton);
  EXPECT_TRUE(Shown(hwnd, IDC_RESCAN).defaultButton);
  // Device names exactly as given, the preselected one selected.
  for (int list : {IDC_MIDI_IN, IDC_MIDI_OUT}) {
    const ShownControl c = Shown(hwnd, list);
    const auto* model = state.Control(list);
    ASSERT_EQ(c.items.size(), model->items.size());
    for (std::size_t i = 0; i < c.items.size(); ++i)
      EXPECT_EQ(c.items[i], plat::screen::fltk_text::LiteralLabel(model->items[i]));
    EXPECT_NE(std::find(c.items.begin(), c.items.end(), "USB オーディオ / A&&B_\\@@1"),
              c.items.end());
    EXPECT_EQ(c.selected, model->selection);
    ASSERT_GE(c.selected, 0);
    EXPECT_EQ(model->items[static_cast<std::size_t>(c.selected)], "KORU Q8");
  }

  plat::screen::PostClick(hwnd, IDOK);
  ASSERT_TRUE(WaitFor([&] {
    const WindowState s = State(hwnd);
    const auto* p = s.Control(IDC_PROGRESS);
    return StatusText().rfind("Data transmit", 0) == 0 && p && p->rangeMax > 0 &&
           p->pos * 5 >= p->rangeMax * 2;
  }));
  EXPECT_FALSE(Shown(hwnd, IDOK).active);
  EXPECT_FALSE(Shown(hwnd, IDC_MIDI_IN).active);
  EXPECT_TRUE(Shown(hwnd, IDCANCEL).active);
  const ShownControl bar = Shown(hwnd, IDC_PROGRESS);
  EXPECT_GT(bar.maximum, 0);
  EXPECT_GT(bar.value, 0);
  EXPECT_LE(bar.value, bar.maximum);
  const std::string shot = Shot("main-window.png");
  ASSERT_TRUE(screen.SaveWindowPng(hwnd, shot));
  int w = 0, h = 0;
  ASSERT_TRUE(PngSize(shot, &w, &h));
  EXPECT_EQ(w, state.rect.cx);
  EXPECT_EQ(h, state.rect.cy);

  ASSERT_TRUE(WaitFor([&] { return StatusText() == "Version update completed."; }));
  EXPECT_TRUE(
      WaitFor([&] { return Shown(hwnd, IDC_STATUS_TEXT).label == "Version update completed."; }));
  // The worker's last steps: unlock, then Execute and Version Check off again.
  ASSERT_TRUE(WaitFor([&] {
    const WindowState s = State(hwnd);
    return s.Control(IDC_MIDI_IN)->enabled && !s.Control(IDOK)->enabled &&
           !s.Control(IDC_VERSION_CHECK)->enabled;
  }));
  // The widgets follow the window's state on the UI thread, a moment later.
  // Unlocking enables every control before Execute and Version Check go off again, so wait
  // for the whole final set: a sync taken between those steps shows a mix.
  EXPECT_TRUE(WaitFor([&] {
    return !Shown(hwnd, IDOK).active && !Shown(hwnd, IDC_VERSION_CHECK).active &&
           Shown(hwnd, IDC_MIDI_IN).active && Shown(hwnd, IDC_RESCAN).active;
  }));
  EXPECT_FALSE(Shown(hwnd, IDOK).active);
  EXPECT_FALSE(Shown(hwnd, IDC_VERSION_CHECK).active);
  EXPECT_TRUE(Shown(hwnd, IDC_MIDI_IN).active);
  EXPECT_TRUE(Shown(hwnd, IDC_RESCAN).active);
  EXPECT_EQ(Shown(hwnd, IDC_PROGRESS).value, Shown(hwnd, IDC_PROGRESS).maximum);
  EXPECT_EQ(screen.BoxesShown(), 0);
}

TEST_F(GuiTest, VersionReportAboutBoxAndErrorBox) {
  Open("", /*withUnknownDevice=*/true);

  // A Japanese device name with metacharacters, shown whole in the closed list.
  const WindowState state = State(hwnd);
  const auto items = state.Control(IDC_MIDI_IN)->items;
  const auto index = [&](const std::string& name) {
    return static_cast<int>(std::find(items.begin(), items.end(), name) - items.begin());
  };
  ASSERT_LT(index(kOddName), static_cast<int>(items.size()));
  plat::screen::PostSelect(hwnd, IDC_MIDI_IN, index(kOddName));
  ASSERT_TRUE(WaitFor([&] { return Shown(hwnd, IDC_MIDI_IN).selected == index(kOddName); }));
  ASSERT_TRUE(screen.SaveWindowPng(hwnd, Shot("device-names.png")));
  plat::screen::PostSelect(hwnd, IDC_MIDI_IN, index("KORU Q8"));
  ASSERT_TRUE(WaitFor([&] { return Shown(hwnd, IDC_MIDI_IN).selected == index("KORU Q8"); }));

  plat::screen::PostClick(hwnd, IDC_VERSION_CHECK);
  ASSERT_TRUE(WaitFor([&] { return BoxOpen("Version Information"); }));
  auto box = plat::screen::OpenMessageBoxes().back();
  EXPECT_EQ(box.owner, hwnd);
  EXPECT_EQ(box.type & MB_ICONMASK, MB_ICONINFORMATION);
  EXPECT_EQ(box.text.rfind("SYSTEM:\t\t1.20 -> 1.30\n", 0), 0u) << box.text;
  EXPECT_FALSE(State(hwnd).enabled);  // owner modal
  ASSERT_TRUE(screen.SaveMessageBoxPng(Shot("version-report.png")));
  ASSERT_TRUE(plat::screen::AnswerMessageBox(IDOK));
  ASSERT_TRUE(WaitFor([&] { return State(hwnd).enabled && screen.ShownBoxCaption().empty(); }));

  // Alt+A, the access key of the window's menu entry, opens the About box.
  ASSERT_TRUE(screen.PressKey(hwnd, 'a', FL_ALT));
  HWND about = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    about = FindWindow(CAboutDlg::IDD);
    return about && screen.IsShown(about);
  }));
  EXPECT_EQ(screen.ShownTitle(about), "About KORU Q9 Updater");
  EXPECT_EQ(Shown(about, IDC_ABOUT_TITLE).label, "KORU Q8 System v1.30 Updater");
  EXPECT_EQ(Shown(about, IDOK).label, "OK");
  ASSERT_TRUE(screen.SaveWindowPng(about, Shot("about-box.png")));
  plat::screen::PostClick(about, IDOK);
  ASSERT_TRUE(WaitFor([&] { return FindWindow(CAboutDlg::IDD) == nullptr; }));

  // The unknown device through both lists: an error box owned by the window.
  const int unknown = index("Unknown Synth");
  plat::screen::PostSelect(hwnd, IDC_MIDI_IN, unknown);
  plat::screen::PostSelect(hwnd, IDC_MIDI_OUT, unknown);
  ASSERT_TRUE(WaitFor([&] { return Shown(hwnd, IDC_MIDI_OUT).selected == unknown; }));
  plat::screen::PostClick(hwnd, IDOK);
  ASSERT_TRUE(WaitFor([&] { return BoxOpen("Error"); }));
  box = plat::screen::OpenMessageBoxes().back();
  EXPECT_EQ(box.text, "Illegal device connected.");
  EXPECT_EQ(box.type & MB_ICONMASK, MB_ICONERROR);
  EXPECT_EQ(box.owner, hwnd);
  ASSERT_TRUE(screen.SaveMessageBoxPng(Shot("error-box.png")));
  ASSERT_TRUE(plat::screen::AnswerMessageBox(IDOK));
  ASSERT_TRUE(WaitFor([&] { return Shown(hwnd, IDOK).active; }));
}

TEST_F(GuiTest, ClosingDuringAnUpdateEndsWithoutABox) {
  Open("latency=20");
  plat::screen::PostClick(hwnd, IDOK);
  ASSERT_TRUE(WaitFor([&] { return StatusText().rfind("Data transmit", 0) == 0; },
                      std::chrono::seconds(15)))
      << StatusText() << " / " << Shown(hwnd, IDC_STEP_TEXT).label << " boxes "
      << screen.BoxesShown();
  ASSERT_TRUE(screen.DeliverWindowEvent(hwnd, FL_CLOSE));  // the close box
  ASSERT_TRUE(WaitFor([&] { return ended.load(); }, std::chrono::seconds(10)));
  EXPECT_EQ(screen.BoxesShown(), 0);
  EXPECT_TRUE(plat::screen::OpenMessageBoxes().empty());
}

TEST_F(GuiTest, MinimisingReachesTheWindowModel) {
  Open("");
  screen.DeliverWindowEvent(hwnd, FL_HIDE);
  ASSERT_TRUE(WaitFor([&] { return State(hwnd).minimized; }));
  screen.DeliverWindowEvent(hwnd, FL_SHOW);
  ASSERT_TRUE(WaitFor([&] { return !State(hwnd).minimized; }));
  EXPECT_TRUE(screen.IsShown(hwnd));
}

TEST_F(GuiTest, EscapeClosesTheWindowLikeExit) {
  Open("");
  // Keys without their modifier do nothing; Escape ends the dialog through the window model.
  EXPECT_FALSE(screen.PressKey(hwnd, 'a', 0));
  EXPECT_FALSE(ended.load());
  screen.PressKey(hwnd, FL_Escape, 0);
  ASSERT_TRUE(WaitFor([&] { return ended.load(); }, std::chrono::seconds(10)));
  EXPECT_EQ(screen.BoxesShown(), 0);
}

}  // namespace
