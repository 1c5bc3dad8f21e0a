// q8updater.exe as the Windows zip ships it (Q8_SHIPPED_DIR holds the zip unpacked), used as a
// person uses it: its windows found and read through the window system, keys and clicks sent
// through the system's input, and an update judged from the simulated device's files.
// Screenshots go to Q8_SHOT_DIR.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>
#include <resdata.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "device_files.h"
#include "res/resource.h"
#include "scratch_dir.h"
#include "screenshot.h"

namespace {

namespace fs = std::filesystem;

constexpr char kTitle[] = "KORU Q8 System v1.30 Updater";
constexpr char kEndUpdate[] = "F0 52 00 6E 04 F7";

// A window's text as it answers for it: GetWindowText would give another process's edit and
// combo boxes' stored captions, which they leave empty.
std::string Text(HWND window) {
  char buffer[256] = {};
  SendMessageTimeoutA(window, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer),
                      SMTO_ABORTIFHUNG, 5000, nullptr);
  return buffer;
}

std::string ClassOf(HWND window) {
  char buffer[64] = {};
  GetClassNameA(window, buffer, sizeof buffer);
  std::string name = buffer;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

// The visible top-level windows of process `pid`.
std::vector<HWND> WindowsOf(int pid) {
  struct Search {
    DWORD pid;
    std::vector<HWND> found;
  } search{static_cast<DWORD>(pid), {}};
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == s->pid && IsWindowVisible(w)) s->found.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A key pressed and released, as the keyboard sends it.
void Press(WORD key, bool extended = false) {
  INPUT input[2] = {};
  for (INPUT& i : input) {
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = key;
    i.ki.wScan = static_cast<WORD>(MapVirtualKeyA(key, MAPVK_VK_TO_VSC));
    i.ki.dwFlags = extended ? KEYEVENTF_EXTENDEDKEY : 0;
  }
  input[1].ki.dwFlags |= KEYEVENTF_KEYUP;
  ASSERT_EQ(SendInput(2, input, sizeof(INPUT)), 2u);
}

// A left click in the middle of `control`, as the mouse sends it.
void Click(HWND control) {
  RECT r{};
  ASSERT_TRUE(GetWindowRect(control, &r));
  ASSERT_TRUE(SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2));
  INPUT input[2] = {};
  input[0].type = input[1].type = INPUT_MOUSE;
  input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  ASSERT_EQ(SendInput(2, input, sizeof(INPUT)), 2u);
}

// The shipped program, started with `args`; ended with its test at the latest.
class Shipped {
 public:
  explicit Shipped(const std::vector<std::string>& args, const fs::path& out = {}) {
    std::vector<std::string> argv{std::string(Q8_SHIPPED_DIR) + "/q8updater.exe"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess::Options o;
    o.out = out.empty() ? ChildProcess::Stream::Null : ChildProcess::Stream::File;
    o.err = o.out;
    o.outFile = o.errFile = out.string();
    program_ = std::make_unique<ChildProcess>(argv, o);
  }

  int Pid() const { return program_->Pid(); }
  int Wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
    return program_->WaitOrKill(limit);
  }

  // The updater window; null when it never came.
  HWND Window() {
    HWND window = nullptr;
    WaitFor([&] {
      for (HWND w : WindowsOf(Pid()))
        if (Text(w) == kTitle) window = w;
      return window != nullptr;
    });
    return window;
  }

  // A box of the program's that stands beside `window`; null when none came.
  HWND Box(HWND window) {
    HWND box = nullptr;
    WaitFor([&] {
      for (HWND w : WindowsOf(Pid()))
        if (w != window && ClassOf(w) == "#32770") box = w;
      return box != nullptr;
    });
    return box;
  }

 private:
  std::unique_ptr<ChildProcess> program_;
};

// Brings `window` to the front, where the keyboard's input goes.
void Activate(HWND window) {
  SetForegroundWindow(window);
  ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == window; }, std::chrono::seconds(10)))
      << "the window never came to the front";
}

// A dialog-unit rectangle in pixels, as the dialog manager converts it: place and size each on
// its own.
RECT InPixels(const plat::res::DialogItem& item, int unitX, int unitY) {
  const int left = MulDiv(item.x, unitX, 4), top = MulDiv(item.y, unitY, 8);
  return RECT{left, top, left + MulDiv(item.cx, unitX, 4), top + MulDiv(item.cy, unitY, 8)};
}

RECT ClientPlace(HWND control, HWND window) {
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

TEST(ShippedDialog, OpensWithTheControlsOfItsTemplateAndAVersionCheckWithoutDeviceShowsItsBox) {
  Shipped program({});
  HWND window = program.Window();
  ASSERT_NE(window, nullptr) << "q8updater.exe never showed its window";
  EXPECT_EQ(ClassOf(window), "#32770");

  const plat::res::DialogTemplate* tpl = plat::res::FindDialog(IDD_Q8UPDATER_DIALOG);
  ASSERT_NE(tpl, nullptr);
  // The system's children in creation order are the template's items in order.
  std::vector<HWND> children;
  for (HWND c = GetWindow(window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    children.push_back(c);
  ASSERT_EQ(children.size(), tpl->itemCount);
  // The font's dialog units: the ones that place Execute where it stands place every control.
  const auto execute = std::find_if(tpl->items, tpl->items + tpl->itemCount,
                                    [](const plat::res::DialogItem& i) { return i.id == IDOK; });
  ASSERT_NE(execute, tpl->items + tpl->itemCount);
  const RECT executeAt = ClientPlace(GetDlgItem(window, IDOK), window);
  int unitX = 0, unitY = 0;
  for (int x = 1; x < 64 && unitX == 0; ++x)
    if (InPixels(*execute, x, 8).left == executeAt.left &&
        InPixels(*execute, x, 8).right == executeAt.right)
      unitX = x;
  for (int y = 1; y < 64 && unitY == 0; ++y)
    if (InPixels(*execute, 4, y).top == executeAt.top &&
        InPixels(*execute, 4, y).bottom == executeAt.bottom)
      unitY = y;
  ASSERT_NE(unitX * unitY, 0) << "Execute stands where no dialog unit puts it";
  for (std::size_t i = 0; i < tpl->itemCount; ++i) {
    const plat::res::DialogItem& item = tpl->items[i];
    HWND c = children[i];
    SCOPED_TRACE("item " + std::to_string(i) + " id " + std::to_string(item.id));
    EXPECT_EQ(static_cast<WORD>(GetDlgCtrlID(c)), static_cast<WORD>(item.id));
    std::string klass(item.klass);
    std::transform(klass.begin(), klass.end(), klass.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    EXPECT_EQ(ClassOf(c), klass);
    if (klass == "button" || (klass == "static" && !item.text.empty())) {
      EXPECT_EQ(Text(c), std::string(item.text));
    }
    const RECT want = InPixels(item, unitX, unitY), got = ClientPlace(c, window);
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.top, want.top);
    EXPECT_EQ(got.right, want.right);
    // A drop-down list's window is its closed field; the template's height includes the list.
    if (klass != "combobox") {
      EXPECT_EQ(got.bottom, want.bottom);
    }
  }
  Screenshot(window, "windows-window-idle.png");

  // No MIDI device here: Version Check cannot open the ports, and says so in a box.
  Click(GetDlgItem(window, IDC_VERSION_CHECK));
  HWND box = program.Box(window);
  ASSERT_NE(box, nullptr) << "Version Check showed no box";
  EXPECT_EQ(Text(box), "Error");
  EXPECT_EQ(Text(GetDlgItem(box, 0xFFFF)), "Can't open MIDI Out device.");
  Screenshot(box, "windows-no-device-box.png");
  Activate(box);
  Press(VK_RETURN);
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(box); })) << "Enter left the box open";

  Click(GetDlgItem(window, IDCANCEL));
  EXPECT_EQ(program.Wait(), 0) << "Exit did not end the program";
}

TEST(ShippedDialog, VersionPrintsAndEndsWithoutAWindow) {
  ScratchDir dir("q8shipped");
  const fs::path out = fs::path(dir.Path()) / "out.txt";
  Shipped program({"--version"}, out);
  ASSERT_EQ(program.Wait(), 0);
  EXPECT_EQ(Slurp(out).rfind("q8updater 1.30, ", 0), 0u) << Slurp(out);
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* said;
};

class ShippedUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(ShippedUsage, IsRefusedWithExitTwoAndAWord) {
  ScratchDir dir("q8shipped");
  const fs::path out = fs::path(dir.Path()) / "out.txt";
  Shipped program(GetParam().args, out);
  EXPECT_EQ(program.Wait(), 2);
  EXPECT_NE(Slurp(out).find(GetParam().said), std::string::npos) << Slurp(out);
  EXPECT_TRUE(WindowsOf(program.Pid()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ShippedUsage,
    ::testing::Values(UsageCase{"UnknownOption", {"--bogus"}, "--bogus"},
                      UsageCase{"SimulatorFileWithoutSimulate",
                                {"--sim-log", "log.txt"},
                                "go only with --simulate"},
                      UsageCase{"BadProfile", {"--simulate=write@4B000=1Q"}, "--simulate"},
                      UsageCase{"TimeScaleNotANumber", {"--simulate", "--time-scale", "nan"},
                                "--time-scale"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

struct EnterKey {
  const char* name;
  bool keypad;  // the keypad's Enter is the same key code, marked extended
};

class ShippedUpdate : public ::testing::TestWithParam<EnterKey> {};

// With the built-in simulated device, preselected in both lists: Enter presses Execute, the
// update completes, and the device holds the images and was ended once.
TEST_P(ShippedUpdate, EnterPressesExecuteAndTheSimulatedDeviceIsUpdated) {
  ScratchDir dir("q8shipped");
  const fs::path flash = fs::path(dir.Path()) / "flash.bin", log = fs::path(dir.Path()) / "sim.log";
  Shipped program({"--simulate", "--time-scale", "20", "--sim-flash", flash.string(),
                   "--sim-log", log.string()});
  HWND window = program.Window();
  ASSERT_NE(window, nullptr);
  for (int list : {IDC_MIDI_IN, IDC_MIDI_OUT}) {
    HWND combo = GetDlgItem(window, list);
    EXPECT_TRUE(WaitFor([&] { return Text(combo) == "KORU Q8"; })) << "list " << list;
  }
  Activate(window);
  Press(VK_RETURN, GetParam().keypad);
  HWND status = GetDlgItem(window, IDC_STATUS_TEXT);
  ASSERT_TRUE(WaitFor([&] { return Text(status) == "Version update completed."; },
                      std::chrono::seconds(120)))
      << "status: " << Text(status);
  HWND progress = GetDlgItem(window, IDC_PROGRESS);
  EXPECT_EQ(SendMessageA(progress, PBM_GETPOS, 0, 0),
            SendMessageA(progress, PBM_GETRANGE, FALSE, 0));
  EXPECT_EQ(Text(GetDlgItem(window, IDC_STEP_TEXT)), "10/10");
  if (!GetParam().keypad) Screenshot(window, "windows-window.png");

  // The simulator's files are written when the program ends.
  Click(GetDlgItem(window, IDCANCEL));
  ASSERT_EQ(program.Wait(), 0);
  EXPECT_EQ(DifferenceFromImages(Slurp(flash)), "");
  EXPECT_EQ(TimesReceived(Slurp(log), kEndUpdate), 1);
}

INSTANTIATE_TEST_SUITE_P(Keys, ShippedUpdate,
                         ::testing::Values(EnterKey{"Return", false}, EnterKey{"KeypadEnter", true}),
                         [](const ::testing::TestParamInfo<EnterKey>& info) {
                           return info.param.name;
                         });

}  // namespace
