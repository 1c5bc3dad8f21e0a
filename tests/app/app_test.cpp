// The updater window on the headless screen: its states, its commands, the About box, painting,
// and reads of device memory against the simulator.
#include <vmidi.h>

#include <cstring>

#include "protocol/replies.h"
#include "res/resource.h"
#include "update/images.h"
#include "window_fixture.h"

namespace {

using namespace std::chrono_literals;

int PositionOf(const plat::screen::ControlState& list, const std::string& name) {
  for (std::size_t i = 0; i < list.items.size(); ++i)
    if (list.items[i] == name) return static_cast<int>(i);
  return -1;
}

TEST_F(WindowTest, OpensUnlockedWithTitleMenuIconRangeAndTheDevicePreselected) {
  Open();
  const WindowState s = State();
  EXPECT_EQ(s.title, "KORU Q8 System v1.30 Updater");
  ExpectCommandControls(true);
  EXPECT_EQ(dlg->m_busy.load(), 0);
  ASSERT_GE(s.systemMenu.size(), 2u);
  const auto& separator = s.systemMenu[s.systemMenu.size() - 2];
  const auto& about = s.systemMenu.back();
  EXPECT_EQ(separator.flags, MF_SEPARATOR);
  EXPECT_EQ(about.id, IDM_ABOUTBOX);
  EXPECT_EQ(about.text, "About KORU Q9 Updater(&A)...");
  EXPECT_NE(s.bigIcon, nullptr);
  EXPECT_EQ(s.bigIcon, s.smallIcon);
  EXPECT_EQ(s.bigIcon, dlg->m_hIcon);
  EXPECT_EQ(s.Control(IDC_PROGRESS)->rangeMin, 0);
  EXPECT_EQ(s.Control(IDC_PROGRESS)->rangeMax, 100);
  for (int id : {IDC_MIDI_IN, IDC_MIDI_OUT}) {
    const auto* list = s.Control(id);
    const int pos = PositionOf(*list, "KORU Q8");
    ASSERT_GE(pos, 0);
    EXPECT_EQ(list->selection, pos);
  }
}

TEST_F(WindowTest, TitleCarriesTheSlotFromSlotTwo) {
  Open("", 3, "KORU Q8 (3)");
  const WindowState s = State();
  EXPECT_EQ(s.title, "KORU Q8 System v1.30 Updater (3)");
  const auto* list = s.Control(IDC_MIDI_OUT);
  EXPECT_EQ(list->selection, PositionOf(*list, "KORU Q8 (3)"));
  // Two cascade steps (caption and frame) from the centre of the work area.
  RECT work{};
  ASSERT_TRUE(SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0));
  const int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYSIZEFRAME);
  EXPECT_EQ(s.rect.x, work.left + (work.right - work.left - s.rect.cx) / 2 + 2 * step);
  EXPECT_EQ(s.rect.y, work.top + (work.bottom - work.top - s.rect.cy) / 2 + 2 * step);
}

TEST(CascadedPlace, EachCopyAStepAsideAndNeverOffTheWorkArea) {
  const RECT work{0, 0, 1024, 768};
  const RECT centered{302, 234, 722, 534};  // 420 x 300 in the middle
  const struct {
    int32_t slot;
    LONG x, y;
  } cases[] = {
      {1, 302, 234},                 // the first copy stays centred
      {2, 329, 261}, {9, 518, 450},  // the last step that fits: its bottom at 750
      {10, 0, 0},  // the next would pass the bottom: the cascade starts again at the corner
      {11, 27, 27},  {20, 270, 270},
  };
  for (const auto& c : cases) {
    const RECT r = CascadedPlace(centered, work, 27, c.slot);
    EXPECT_EQ(r.left, c.x) << c.slot;
    EXPECT_EQ(r.top, c.y) << c.slot;
    EXPECT_EQ(r.right - r.left, 420) << c.slot;
    EXPECT_EQ(r.bottom - r.top, 300) << c.slot;
    EXPECT_LE(r.right, work.right) << c.slot;
    EXPECT_LE(r.bottom, work.bottom) << c.slot;
  }
  // A work area that does not start at the origin (a panel on the left and at the top).
  const RECT panel{64, 32, 1024, 768};
  const RECT r = CascadedPlace(RECT{500, 400, 920, 700}, panel, 27, 5);  // wraps at 4
  EXPECT_EQ(r.left, 91);
  EXPECT_EQ(r.top, 59);
}

TEST_F(WindowTest, AboutBoxFromTheSystemMenuShowsTheTitleWithoutSlotAndIsModal) {
  Open("", 2, "KORU Q8 (2)");
  plat::screen::PostSystemCommand(hwnd, IDM_ABOUTBOX);
  const HWND about = screen.WaitForWindow(IDD_ABOUTBOX);
  ASSERT_NE(about, nullptr);
  WindowState a;
  ASSERT_TRUE(plat::screen::GetWindowState(about, &a));
  EXPECT_EQ(a.title, "About KORU Q9 Updater");
  EXPECT_EQ(a.Control(IDC_ABOUT_TITLE)->text, "KORU Q8 System v1.30 Updater");
  EXPECT_FALSE(State().enabled);      // owned by the updater window
  const WindowState owner = State();  // centred over it
  EXPECT_EQ(a.rect.x, owner.rect.x + (owner.rect.cx - a.rect.cx) / 2);
  EXPECT_EQ(a.rect.y, owner.rect.y + (owner.rect.cy - a.rect.cy) / 2);
  plat::screen::PostClick(about, IDOK);
  ASSERT_TRUE(screen.WaitUntil([&] { return State().enabled; }));
  EXPECT_FALSE(plat::screen::GetWindowState(about, &a));
  EXPECT_TRUE(screen.Boxes().empty());
}

TEST_F(WindowTest, MinimisedWindowPaintsItsIconCentred) {
  Open();
  plat::screen::PostMinimize(hwnd, true);
  ASSERT_TRUE(screen.WaitUntil([&] { return !screen.IconsDrawn().empty(); }));
  const auto draw = screen.IconsDrawn().back();
  const WindowState s = State();
  EXPECT_EQ(draw.window, hwnd);
  EXPECT_EQ(draw.icon, dlg->m_hIcon);
  EXPECT_EQ(draw.x, (s.rect.cx - 32 + 1) / 2);
  EXPECT_EQ(draw.y, (s.rect.cy - 32 + 1) / 2);
  EXPECT_EQ(reinterpret_cast<HICON>(dlg->SendMessage(WM_QUERYDRAGICON)), dlg->m_hIcon);
}

// A worker that waits for an identification the device never answers.
class Locked : public WindowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(Locked, WhileAWorkerWaitsTheWindowIsLockedAndExitOrEscapeEndsBothWithoutABox) {
  Open("identify=silent");
  plat::screen::PostClick(hwnd, IDOK);
  ASSERT_TRUE(screen.WaitUntil([&] { return dlg->m_busy.load() == 1; }));
  ASSERT_TRUE(screen.WaitUntil([&] { return !device->Record().empty(); }));  // it is waiting
  ExpectCommandControls(false);
  EXPECT_EQ(AfxGetRunningThreadCount(), 1);

  // A user's click on a disabled button does nothing; a click message that arrives all the same
  // shows "In Progress." and changes nothing else.
  const unsigned outOpens = plat::test::CallCount(plat::test::Call::kMidiOutOpen);
  const unsigned inOpens = plat::test::CallCount(plat::test::Call::kMidiInOpen);
  plat::screen::PostClick(hwnd, IDOK);
  Flush();
  EXPECT_TRUE(screen.Boxes().empty());
  for (int id : {IDOK, IDC_VERSION_CHECK}) {
    dlg->PostMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), 0);
    Flush();
  }
  const auto boxes = screen.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  for (const auto& box : boxes) {
    EXPECT_EQ(box.text, "In Progress.");
    EXPECT_EQ(box.caption, "Error");
    EXPECT_EQ(box.type, MB_OK | MB_ICONERROR);
    EXPECT_EQ(box.owner, hwnd);
  }
  EXPECT_EQ(plat::test::CallCount(plat::test::Call::kMidiOutOpen), outOpens);
  EXPECT_EQ(plat::test::CallCount(plat::test::Call::kMidiInOpen), inOpens);
  EXPECT_EQ(AfxGetRunningThreadCount(), 1);
  EXPECT_EQ(dlg->m_busy.load(), 1);
  ExpectCommandControls(false);

  if (std::string(GetParam()) == "Exit")
    plat::screen::PostClick(hwnd, IDCANCEL);
  else
    plat::screen::PostEscape(hwnd);
  ASSERT_TRUE(screen.WaitUntil([&] { return ended.load(); }));
  EXPECT_EQ(AfxGetRunningThreadCount(), 0);  // the worker ended before the window object went
  EXPECT_EQ(screen.Boxes().size(), 2u);      // and showed nothing
}

INSTANTIATE_TEST_SUITE_P(Close, Locked, ::testing::Values("Exit", "Escape"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "Exit" ? "ExitButtonClicked"
                                                                    : "EscapePressed";
                         });

// A port that cannot open: its box, the window unlocked, nothing sent. The output opens first, so
// a failed output never touches the input; a failed input leaves the output open for the next
// command.
struct PortFailureCase {
  const char* name;
  plat::test::Call call;
  int button;
  const char* text;
  unsigned inputOpens;
  bool outputOpen;
};

class PortFailure : public WindowTest, public ::testing::WithParamInterface<PortFailureCase> {};

TEST_P(PortFailure, IsReportedAndTheWindowUnlocks) {
  const PortFailureCase& c = GetParam();
  Open();
  plat::test::FailCall(c.call, MMSYSERR_ALLOCATED);
  plat::screen::PostClick(hwnd, c.button);
  ASSERT_TRUE(screen.WaitUntil([&] { return !screen.Boxes().empty(); }));
  Flush();
  ASSERT_EQ(screen.Boxes().size(), 1u);
  const auto box = screen.Boxes().front();
  EXPECT_EQ(box.text, c.text);
  EXPECT_EQ(box.caption, "Error");
  EXPECT_EQ(box.type, MB_OK | MB_ICONERROR);
  EXPECT_EQ(plat::test::CallCount(plat::test::Call::kMidiInOpen), c.inputOpens);
  EXPECT_EQ(plat::test::CallCount(plat::test::Call::kMidiInClose), 0u);
  EXPECT_EQ(dlg->m_midiOut.m_handle != nullptr, c.outputOpen);
  EXPECT_EQ(dlg->m_busy.load(), 0);
  ExpectCommandControls(true);
  EXPECT_EQ(AfxGetRunningThreadCount(), 0);
  EXPECT_TRUE(device->Record().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ports, PortFailure,
    ::testing::Values(PortFailureCase{"OutputOnExecute", plat::test::Call::kMidiOutOpen, IDOK,
                                      "Can't open MIDI Out device.", 0, false},
                      PortFailureCase{"InputOnVersionCheck", plat::test::Call::kMidiInOpen,
                                      IDC_VERSION_CHECK, "Can't open MIDI In device.", 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, RescanDeviceBringsBackExecuteAndVersionCheckAndRefillsTheLists) {
  Open();
  // As at the end of an update, from the worker's thread.
  dlg->UnlockWindow();
  dlg->EnableCommandButtons(false);
  EXPECT_FALSE(Enabled(IDOK));
  EXPECT_FALSE(Enabled(IDC_VERSION_CHECK));
  EXPECT_TRUE(Enabled(IDC_MIDI_IN));
  EXPECT_TRUE(Enabled(IDC_MIDI_OUT));
  EXPECT_TRUE(Enabled(IDC_RESCAN));
  EXPECT_EQ(dlg->m_busy.load(), 0);

  auto second = std::make_unique<sim::Device>();
  sim::VirtualPorts other(*second, "USB Audio Device");
  plat::screen::PostClick(hwnd, IDC_RESCAN);
  Flush();
  ExpectCommandControls(true);
  const WindowState after = State();
  const auto* list = after.Control(IDC_MIDI_OUT);
  // Both names are wanted: the later position wins.
  const int koru = PositionOf(*list, "KORU Q8");
  const int usb = PositionOf(*list, "USB Audio Device");
  ASSERT_GE(usb, 0);
  EXPECT_EQ(list->selection, std::max(koru, usb));
}

TEST_F(WindowTest, ExecuteAfterAVersionCheckOpensThePortsThatTheCheckClosed) {
  Open("identify=5");  // every identification is refused
  plat::screen::PostClick(hwnd, IDC_VERSION_CHECK);
  ASSERT_TRUE(WaitForWorker([&] { return screen.Boxes().size() == 1; }));
  Flush();  // the check's end message has been handled
  EXPECT_EQ(screen.Boxes()[0].text, "Illegal device connected.");
  EXPECT_EQ(dlg->m_midiOut.m_handle, nullptr);  // closed by the check, and no report shown
  ExpectCommandControls(true);

  plat::screen::PostClick(hwnd, IDOK);
  ASSERT_TRUE(WaitForWorker([&] { return screen.Boxes().size() == 2; }));
  EXPECT_EQ(screen.Boxes()[1].text, "Illegal device connected.");
  EXPECT_NE(dlg->m_midiOut.m_handle, nullptr);  // opened again, and left open by the update
  EXPECT_EQ(plat::test::CallCount(plat::test::Call::kMidiOutOpen), 2u);
  EXPECT_EQ(plat::test::CallCount(plat::test::Call::kMidiInOpen), 2u);
  ExpectCommandControls(true);
}

// A failed identification unlocks the window before the version check has closed its ports.
// Held right there, the worker's run is not over: Execute gets "In Progress." and changes
// nothing, so no second worker starts whose ports the first would close, and the check's done
// message cannot unlock a later worker's window. The UI thread stays free meanwhile.
TEST_F(WindowTest, NoWorkerStartsBetweenTheChecksUnlockAndTheEndOfItsRun) {
  using plat::test::Call;
  Open("identify=5");
  plat::test::HoldCall(Call::kMidiOutClose);
  struct Release {
    ~Release() { plat::test::ReleaseCall(Call::kMidiOutClose); }
  } release;
  plat::screen::PostClick(hwnd, IDC_VERSION_CHECK);
  ASSERT_TRUE(plat::test::WaitUntilHeld(Call::kMidiOutClose, 20000));
  EXPECT_EQ(dlg->m_busy.load(), 0);  // unlocked by the identification
  ExpectCommandControls(true);

  plat::screen::PostClick(hwnd, IDOK);
  // Bounded: a UI thread that waited on the held worker would never show the box.
  ASSERT_TRUE(screen.WaitUntil([&] { return screen.Boxes().size() == 2; }, 10s));
  EXPECT_EQ(screen.Boxes()[0].text, "Illegal device connected.");
  EXPECT_EQ(screen.Boxes()[1].text, "In Progress.");
  EXPECT_EQ(AfxGetRunningThreadCount(), 1);
  EXPECT_EQ(plat::test::CallCount(Call::kMidiOutOpen), 1u);   // no port reopened
  EXPECT_EQ(plat::test::CallCount(Call::kMidiOutClose), 1u);  // the held one only

  plat::test::ReleaseCall(Call::kMidiOutClose);
  ASSERT_TRUE(WaitForWorker());
  Flush();  // the check's done message
  EXPECT_FALSE(dlg->m_doneMessagePending.load());
  ExpectCommandControls(true);
  EXPECT_EQ(dlg->m_midiOut.m_handle, nullptr);

  // The run is over: Execute starts a worker again, on ports opened anew.
  plat::screen::PostClick(hwnd, IDOK);
  ASSERT_TRUE(WaitForWorker([&] { return screen.Boxes().size() == 3; }));
  EXPECT_EQ(screen.Boxes()[2].text, "Illegal device connected.");
  EXPECT_EQ(plat::test::CallCount(Call::kMidiOutOpen), 2u);
  EXPECT_NE(dlg->m_midiOut.m_handle, nullptr);
}

struct ReadCase {
  const char* name;
  const char* profile;
  int result;
  Outcome::Cause cause;  // of a failed read
};

class ReadMemoryTest : public WindowTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadMemoryTest, FourBytesAtTheBootVersionAgainstTheSimulator) {
  // A silent device costs 600 ms, not a minute; the send keeps 50 ms of its 5 s, which a busy
  // machine needs.
  timeScale.Set(100);
  Open(GetParam().profile);
  ASSERT_EQ(dlg->OpenPorts(), 0);
  const ScopedDeviceData deviceData;
  deviceData.SetModelId(0x6E);
  BYTE out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  // The test thread plays the worker.
  EXPECT_EQ(dlg->ReadMemory(0x4AFFC, 4, out), GetParam().result);
  if (GetParam().result == 0) {
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "0.90");
  } else {
    EXPECT_EQ(out[0], 0xEE);  // nothing copied
    const Outcome outcome = dlg->LastOutcome();
    EXPECT_EQ(outcome.ended, Outcome::Ended::Failed);
    EXPECT_EQ(outcome.cause, GetParam().cause);
    EXPECT_FALSE(outcome.boxShown);
    EXPECT_EQ(outcome.address, std::optional<DWORD>(0x4AFFC));
  }
  dlg->ClosePorts();
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, ReadMemoryTest,
    ::testing::Values(
        ReadCase{"AnsweredReadCopiesTheVersion", "", 0, Outcome::Cause::None},
        ReadCase{"ShortAnswerIsABadAnswer", "read@4AFFC=short", -1, Outcome::Cause::BadAnswer},
        ReadCase{"AnswerWithABadCrcIsABadAnswer", "read@4AFFC=badcrc", -1,
                 Outcome::Cause::BadAnswer},
        ReadCase{"SilentDeviceIsNoAnswer", "read@4AFFC=silent", -1, Outcome::Cause::NoAnswer},
        ReadCase{"RefusalStatusIsABadAnswer", "read@4AFFC=5", -1, Outcome::Cause::BadAnswer}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, ReadMemoryAfterAShortReplyDoesNotTakeAnEarlierReadsBytes) {
  Open("read@4AFFC=short");
  ASSERT_EQ(dlg->OpenPorts(), 0);
  const ScopedDeviceData deviceData;
  deviceData.SetModelId(0x6E);
  BYTE out[4] = {};
  ASSERT_EQ(dlg->ReadMemory(kSystemVersionAddress, 4, out), 0);  // fills the data area
  BYTE again[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(dlg->ReadMemory(0x4AFFC, 4, again), -1);
  EXPECT_EQ(dlg->LastOutcome().cause, Outcome::Cause::BadAnswer);
  EXPECT_EQ(again[0], 0xEE);
  dlg->ClosePorts();
}

// A worker that waits for replies until it sees the abort, then looks again a little later and
// tries to use the window as a worker of the engine would.
std::atomic<int> g_statusLater{-1};
std::atomic<int> g_lateBox{-1};
constexpr int kProbeCommand = 9000;

class ProbeDlg : public CH4sUpdatorDlg {
 public:
  static UINT Probe(LPVOID param) {
    auto* w = static_cast<CH4sUpdatorDlg*>(param);
    while (w->WaitForReply(60000) == 0) {
      if (w->m_replyStatus != kReplyAborted) continue;
      std::this_thread::sleep_for(50ms);
      g_statusLater = w->m_replyStatus.load();
      g_lateBox = w->MessageBox("late", "Error", MB_OK | MB_ICONERROR);
      w->m_statusText.SetWindowText("late");
      w->UnlockWindow();
      break;
    }
    return 0;
  }
  afx_msg void OnProbe() { StartWorker(Probe); }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ProbeDlg, CH4sUpdatorDlg)
ON_BN_CLICKED(kProbeCommand, &ProbeDlg::OnProbe)
END_MESSAGE_MAP()

TEST_F(WindowTest, AbortStatusStaysForTheWorkerWhileRepliesKeepArrivingAsTheWindowCloses) {
  // A device that sends Status 05 without pause: replies are queued when the ports close.
  auto flood = plat::vmidi::Attach("KORU Q8", [](const std::uint8_t*, std::size_t) {});
  make = [] { return std::make_unique<ProbeDlg>(); };
  OpenWindow();
  g_statusLater = -1;
  g_lateBox = -1;
  dlg->PostMessage(WM_COMMAND, MAKEWPARAM(kProbeCommand, BN_CLICKED), 0);
  ASSERT_TRUE(screen.WaitUntil([&] { return dlg->m_busy.load() == 1; }));
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    const std::uint8_t status05[] = {0xF0, 0x52, 0x00, 0x6E, 0x00, 0x05, 0xF7};
    while (!stop.load()) flood->Send(status05, sizeof status05);
  });
  std::this_thread::sleep_for(20ms);
  plat::screen::PostClose(hwnd);
  ASSERT_TRUE(screen.WaitUntil([&] { return ended.load(); }));
  stop = true;
  sender.join();
  EXPECT_EQ(g_statusLater.load(), kReplyAborted);
  EXPECT_EQ(g_lateBox.load(), 0);  // the window was gone: no box
  EXPECT_TRUE(screen.Boxes().empty());
  EXPECT_EQ(AfxGetRunningThreadCount(), 0);
}

}  // namespace
