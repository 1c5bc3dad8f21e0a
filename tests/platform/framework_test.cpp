// The window framework on the headless screen: message maps, threads and window messages,
// controls, message boxes, dialog layout.
#include <afxcmn.h>
#include <afxmt.h>
#include <afxwin.h>
#include <gtest/gtest.h>
#include <resdata.h>
#include <screen.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using plat::screen::Headless;
using plat::screen::WindowState;

namespace {

constexpr int kTemplateId = 900;
// No item in the template carries kSelf or kHold. Tests reach those handlers by posting WM_COMMAND
// with the id, which the message map matches without a control.
constexpr int kList = 100, kProgress = 101, kEdit = 102, kGo = 103, kSelf = 104, kHold = 105;
constexpr UINT WM_PING = WM_APP + 5;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
// Positions and sizes are in dialog units. The layout test expects the pixels worked out from the
// Go entry, so a change there must be carried over.
const plat::res::DialogItem kItems[] = {
    {IDOK, "BUTTON", "OK", kChild, 0, 8, 20, 50, 14},
    {IDCANCEL, "BUTTON", "Cancel", kChild, 0, 70, 20, 50, 14},
    {kList, "COMBOBOX", "", kChild, 0, 7, 40, 100, 80},
    {kProgress, "msctls_progress32", "", kChild, 0, 7, 60, 100, 10},
    {kEdit, "EDIT", "", kChild, 0, 7, 75, 100, 12},
    {kGo, "BUTTON", "Go", kChild, 0, 120, 40, 40, 14},
};
const plat::res::DialogTemplate kTemplate = {
    kTemplateId,
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
    0,
    0,
    0,
    200,
    100,
    "Test window",
    "MS UI Gothic",
    9,
    kItems,
    std::size(kItems)};

// The handlers run on the UI thread while the test thread reads the results, so the values that
// tests poll are atomic.
class TestDlg : public CDialog {
 public:
  TestDlg() { InitModalIndirect(&kTemplate); }
  CComboBox list;
  CProgressCtrl progress;
  CEdit edit;
  std::atomic<int> goClicks{0};
  std::atomic<int> destroys{0};
  // Not atomic: tests read it after a SendMessage has returned or the UI thread has been joined,
  // never while OnPing may be running.
  std::thread::id pingThread;

  std::atomic<LRESULT> selfResult{0};

  afx_msg void OnGo() { ++goClicks; }
  // Runs on the UI thread, so this is a send from a thread to its own window. The result is 4 + 4
  // = 8, which cannot be confused with the initial 0.
  afx_msg void OnSelfSend() { selfResult = SendMessage(WM_PING, 4, 4); }
  std::atomic<bool> release{false};
  // Keeps the UI thread busy until released, then ends the dialog.
  afx_msg void OnHold() {
    while (!release.load()) std::this_thread::sleep_for(1ms);
    // A send queued while this handler was busy is still waiting when the dialog ends, which is
    // the case the blocked worker test needs.
    EndDialog(IDCANCEL);
  }
  // Returns the sum of both parameters, so a handled ping with nonzero parameters such as 1 and 1
  // gives 2, while one that was never handled gives 0.
  afx_msg LRESULT OnPing(WPARAM w, LPARAM l) {
    pingThread = std::this_thread::get_id();
    return static_cast<LRESULT>(w) + l;
  }
  afx_msg void OnDestroy() {
    ++destroys;
    CDialog::OnDestroy();
  }

 protected:
  // Attaches the members to the controls during dialog initialisation. Until then their m_hWnd is
  // null, which SetUp relies on to tell that initialisation is over.
  void DoDataExchange(CDataExchange* dx) override {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, kList, list);
    DDX_Control(dx, kProgress, progress);
    DDX_Control(dx, kEdit, edit);
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(TestDlg, CDialog)
ON_BN_CLICKED(kGo, &TestDlg::OnGo)
ON_BN_CLICKED(kSelf, &TestDlg::OnSelfSend)
ON_BN_CLICKED(kHold, &TestDlg::OnHold)
ON_MESSAGE(WM_PING, &TestDlg::OnPing)
ON_WM_DESTROY()
END_MESSAGE_MAP()

// The headless screen that also keeps the boxes it was given, as a screen that shows several
// boxes and answers each by itself does.
class BoxKeepingScreen : public Headless {
 public:
  bool ShowMessageBox(const plat::screen::MessageBoxState& box, int* result) override {
    {
      // The lock is released before the base class is called, because under the Block policy that
      // call may wait for an answer, and the test thread needs Open() to find the box to answer.
      std::lock_guard<std::mutex> lk(lock_);
      // The address is kept because tests hand the same object back to AnswerMessageBox to pick
      // one box. MessageBoxClosed removes it again.
      open_.push_back(&box);
    }
    return Headless::ShowMessageBox(box, result);
  }
  void MessageBoxClosed(const plat::screen::MessageBoxState& box) override {
    std::lock_guard<std::mutex> lk(lock_);
    open_.erase(std::remove(open_.begin(), open_.end(), &box), open_.end());
  }
  // Returns a copy of the list, so the caller can walk it without the lock. The boxes themselves
  // are not copied: use a pointer only while its box is still open.
  std::vector<const plat::screen::MessageBoxState*> Open() {
    std::lock_guard<std::mutex> lk(lock_);
    return open_;
  }

 private:
  std::mutex lock_;
  std::vector<const plat::screen::MessageBoxState*> open_;
};

// Runs a dialog modally on a thread of its own, which is then that dialog's UI thread.
class Framework : public ::testing::Test {
 protected:
  // The screen is installed before the thread starts, since DoModal needs it to show the window.
  // The wait by template id then holds the test back until the dialog is up.
  void SetUp() override {
    plat::screen::SetScreen(&screen);
    ui = std::thread([this] {
      uiId = std::this_thread::get_id();
      result = static_cast<int>(dlg.DoModal());
    });
    hwnd = screen.WaitForWindow(kTemplateId);
    ASSERT_NE(hwnd, nullptr);
    ASSERT_NE(dlg.list.m_hWnd, nullptr);  // shown only after its initialisation
  }
  // Also copes with tests that ended the dialog themselves: after JoinUi the thread is no longer
  // joinable, so the loop and the join are skipped.
  void TearDown() override {
    plat::screen::PostClose(hwnd);
    // A box left open keeps the dialog disabled; answer it so that the close can act.
    while (ui.joinable() && !Ended()) {
      plat::screen::AnswerMessageBox(IDOK);
      plat::screen::PostClose(hwnd);
      // Each round waits at most 200 ms and then answers and closes again, because answering one
      // box may uncover another beneath it.
      screen.WaitUntil([&] { return Ended(); }, 200ms);
    }
    if (ui.joinable()) ui.join();
    // The screen is a member of this fixture, so it is uninstalled before it is destroyed, and
    // after the UI thread that uses it has ended.
    plat::screen::SetScreen(nullptr);
  }
  bool Ended() {
    WindowState s;
    return !plat::screen::GetWindowState(hwnd, &s);
  }
  // A snapshot, not a live view: call it again after each change. For a window that is gone it
  // returns a default WindowState.
  WindowState State() {
    WindowState s;
    plat::screen::GetWindowState(hwnd, &s);
    return s;
  }
  // Call this before reading result, which the UI thread writes after DoModal returns. If the wait
  // times out the thread stays joinable and TearDown still ends it.
  void JoinUi() {
    ASSERT_TRUE(screen.WaitUntil([&] { return Ended(); }));
    ui.join();
  }

  BoxKeepingScreen screen;
  TestDlg dlg;
  std::thread ui;
  // Written before DoModal, so it is set by the time SetUp has seen the window.
  std::thread::id uiId;
  int result = 0;
  HWND hwnd = nullptr;
};

TEST_F(Framework, SendFromAnotherThreadRunsTheHandlerOnTheUiThreadAndWaitsForIt) {
  EXPECT_EQ(dlg.SendMessage(WM_PING, 2, 3), 5);
  EXPECT_EQ(dlg.pingThread, uiId);
  EXPECT_NE(dlg.pingThread, std::this_thread::get_id());
}

TEST_F(Framework, SendOnTheUiThreadCallsTheHandlerDirectly) {
  // The handler sends to its own window: queued, that send would never be handled.
  dlg.PostMessage(WM_COMMAND, MAKEWPARAM(kSelf, BN_CLICKED), 0);
  ASSERT_TRUE(screen.WaitUntil([&] { return dlg.selfResult.load() == 8; }));
  // An empty send returns after the UI thread has finished what was queued before it, so
  // OnSelfSend is over and pingThread can be read.
  EXPECT_EQ(dlg.SendMessage(WM_NULL), 0);
  EXPECT_EQ(dlg.pingThread, uiId);
}

TEST_F(Framework, PostReturnsBeforeTheHandlerRunsAndTheHandlerRunsLater) {
  // While a box is up the UI thread is in the box's loop; posted messages still get handled.
  EXPECT_TRUE(dlg.PostMessage(WM_COMMAND, MAKEWPARAM(kGo, BN_CLICKED), 0));
  // PostMessage reports just that the message was queued, so the handler's effect has to be polled
  // for.
  ASSERT_TRUE(screen.WaitUntil([&] { return dlg.goClicks.load() == 1; }));
}

TEST_F(Framework, ControlOperationsChangeWhatTheScreenShows) {
  EXPECT_EQ(dlg.list.GetCurSel(), CB_ERR);
  EXPECT_EQ(dlg.list.AddString("alpha"), 0);
  EXPECT_EQ(dlg.list.AddString("beta"), 1);
  EXPECT_EQ(dlg.list.GetCount(), 2);
  CString text;
  dlg.list.GetLBText(1, text);
  EXPECT_EQ(text, "beta");
  // The string still holds "beta" here, so an empty result shows that a bad index clears it rather
  // than leaving it alone.
  dlg.list.GetLBText(5, text);
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_EQ(dlg.list.SetCurSel(1), 1);
  EXPECT_EQ(State().Control(kList)->selection, 1);
  EXPECT_EQ(dlg.list.SetCurSel(2), CB_ERR);  // out of range clears the selection
  EXPECT_EQ(dlg.list.GetCurSel(), CB_ERR);
  // An item is selected first, so that the check after ResetContent shows the selection going away
  // with the items.
  dlg.list.SetCurSel(0);
  dlg.list.ResetContent();
  EXPECT_EQ(dlg.list.GetCount(), 0);
  EXPECT_EQ(dlg.list.GetCurSel(), CB_ERR);

  dlg.progress.SetRange32(0, 4096);
  // SetPos returns the previous position, not the new one.
  EXPECT_EQ(dlg.progress.SetPos(100), 0);
  EXPECT_EQ(dlg.progress.GetPos(), 100);
  dlg.progress.SetPos(5000);  // clamped to the range
  EXPECT_EQ(dlg.progress.GetPos(), 4096);
  const WindowState s = State();
  EXPECT_EQ(s.Control(kProgress)->rangeMax, 4096);
  EXPECT_EQ(s.Control(kProgress)->pos, 4096);

  dlg.edit.SetWindowText("Data transmit  0 / 10 ");
  EXPECT_EQ(State().Control(kEdit)->text, "Data transmit  0 / 10 ");
  char small[5];
  // Five bytes hold four characters and the terminator. The text is cut to fit, and the returned
  // count leaves the terminator out.
  EXPECT_EQ(dlg.edit.GetWindowText(small, sizeof small), 4);
  EXPECT_STREQ(small, "Data");
  dlg.SetWindowText("Title (2)");
  EXPECT_EQ(State().title, "Title (2)");
  CString title;
  dlg.GetWindowText(title);
  EXPECT_EQ(title, "Title (2)");
}

TEST_F(Framework, DisabledControlsIgnoreAUsersClickButNotAPostedCommand) {
  CButton go;
  go.m_hWnd = State().Control(kGo)->hwnd;
  // EnableWindow returns whether the window was disabled before the call, not whether the call
  // succeeded.
  EXPECT_FALSE(go.EnableWindow(FALSE));  // was enabled
  EXPECT_FALSE(go.IsWindowEnabled());
  EXPECT_FALSE(State().Control(kGo)->enabled);
  plat::screen::PostClick(hwnd, kGo);
  dlg.SendMessage(WM_NULL);  // everything queued before has been handled
  EXPECT_EQ(dlg.goClicks.load(), 0);
  // A posted WM_COMMAND goes straight to the message map and does not pass the enabled check that
  // a user's click does.
  dlg.PostMessage(WM_COMMAND, MAKEWPARAM(kGo, BN_CLICKED), 0);
  dlg.SendMessage(WM_NULL);
  EXPECT_EQ(dlg.goClicks.load(), 1);
  EXPECT_TRUE(go.EnableWindow(TRUE));  // was disabled
  plat::screen::PostClick(hwnd, kGo);
  dlg.SendMessage(WM_NULL);
  EXPECT_EQ(dlg.goClicks.load(), 2);
}

TEST_F(Framework, EscapeAndCloseEndTheDialogWithCancelAndDestroyIt) {
  plat::screen::PostEscape(hwnd);
  JoinUi();
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(dlg.destroys.load(), 1);
  WindowState gone;
  EXPECT_FALSE(plat::screen::GetWindowState(dlg.m_hWnd, &gone));
}

// The message map has no entry for IDOK, so the click falls through to CDialog's own handling.
TEST_F(Framework, OkWithoutAHandlerEndsTheDialogWithOk) {
  plat::screen::PostClick(hwnd, IDOK);
  JoinUi();
  EXPECT_EQ(result, IDOK);
}

TEST_F(Framework, SystemMenuCloseActsAsCancel) {
  plat::screen::PostSystemCommand(hwnd, SC_CLOSE);
  JoinUi();
  EXPECT_EQ(result, IDCANCEL);
}

TEST_F(Framework, AMessageToADestroyedWindowReturnsAtOnceAndChangesNothing) {
  CEdit edit;
  // A second wrapper with a copy of the handle, so that the later calls go to a handle whose
  // window has been destroyed.
  edit.m_hWnd = dlg.edit.m_hWnd;
  plat::screen::PostEscape(hwnd);
  JoinUi();
  edit.SetWindowText("late");
  EXPECT_EQ(edit.GetWindowTextLength(), 0);
  EXPECT_FALSE(edit.EnableWindow(FALSE));
  // 0 is also the index a first item would get, so the count on the next line is what proves that
  // nothing was added.
  EXPECT_EQ(dlg.list.AddString("x"), 0);
  EXPECT_EQ(dlg.list.GetCount(), 0);
  EXPECT_EQ(dlg.MessageBox("late", "Error", MB_OK | MB_ICONERROR), 0);
  EXPECT_FALSE(dlg.PostMessage(WM_PING, 1, 1));
  EXPECT_EQ(dlg.SendMessage(WM_PING, 1, 1), 0);
  EXPECT_TRUE(screen.Boxes().empty());
}

TEST_F(Framework, AWorkersBoxIsShownByTheUiThreadModalToItsOwnerAndBlocksTheWorker) {
  screen.SetBoxPolicy(Headless::BoxPolicy::Block);
  // -1 is no button id, so as long as it stands the worker is still blocked in MessageBox.
  std::atomic<int> answer{-1};
  std::thread worker(
      [&] { answer = dlg.MessageBox("Transfer error occurred.", "Error", MB_OK | MB_ICONERROR); });
  ASSERT_TRUE(screen.WaitUntil([] { return plat::screen::OpenMessageBoxes().size() == 1; }));
  const auto open = plat::screen::OpenMessageBoxes();
  EXPECT_EQ(open[0].owner, hwnd);
  EXPECT_EQ(open[0].text, "Transfer error occurred.");
  EXPECT_EQ(open[0].caption, "Error");
  EXPECT_EQ(open[0].type, MB_OK | MB_ICONERROR);
  EXPECT_FALSE(State().enabled);  // modal to its owner
  // The owner takes no user input, but the UI thread goes on handling messages.
  plat::screen::PostClick(hwnd, kGo);
  // The answer 1 + 2 = 3 comes from inside the box's loop. The click was queued before this send,
  // so the zero click count below means it was ignored, not that it was still waiting.
  EXPECT_EQ(dlg.SendMessage(WM_PING, 1, 2), 3);
  EXPECT_EQ(dlg.goClicks.load(), 0);
  EXPECT_EQ(answer.load(), -1);
  EXPECT_TRUE(plat::screen::AnswerMessageBox(IDOK));
  worker.join();
  EXPECT_EQ(answer.load(), IDOK);
  EXPECT_TRUE(State().enabled);
  EXPECT_FALSE(plat::screen::AnswerMessageBox(IDOK));
}

// Uses the screen's default policy. Under Block these calls would hang, because the thread that
// makes them is the one that would have to answer.
TEST_F(Framework, RecordAndOkAnswersEveryBoxAtOnce) {
  EXPECT_EQ(dlg.MessageBox("In Progress.", "Error", MB_OK | MB_ICONERROR), IDOK);
  EXPECT_EQ(dlg.MessageBox("second", "Error", MB_OK | MB_ICONERROR), IDOK);
  const auto boxes = screen.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "In Progress.");
  EXPECT_EQ(boxes[1].text, "second");
  EXPECT_TRUE(State().enabled);
}

TEST_F(Framework, ABoxFromAWorkerOnTopOfAnotherBoxIsAnsweredFirst) {
  screen.SetBoxPolicy(Headless::BoxPolicy::Block);
  // A box on the UI thread keeps the UI busy in its own loop; meanwhile the worker's send waits.
  std::atomic<bool> boxReturned{false};
  std::thread boxer([&] {
    dlg.MessageBox("first", "Error", MB_OK);
    boxReturned = true;
  });
  ASSERT_TRUE(screen.WaitUntil([] { return plat::screen::OpenMessageBoxes().size() == 1; }));
  // A second box from a worker is queued to the UI thread, which shows it on top of the first.
  std::atomic<int> second{-1};
  std::thread worker([&] { second = dlg.MessageBox("second", "Error", MB_OK); });
  ASSERT_TRUE(screen.WaitUntil([] { return plat::screen::OpenMessageBoxes().size() == 2; }));
  // Without a box argument the newest unanswered box gets the answer, so this reaches "second" and
  // leaves "first" open.
  EXPECT_TRUE(plat::screen::AnswerMessageBox(IDOK));  // the newest
  worker.join();
  EXPECT_EQ(second.load(), IDOK);
  EXPECT_FALSE(boxReturned.load());
  EXPECT_TRUE(plat::screen::AnswerMessageBox(IDCANCEL));
  boxer.join();
  EXPECT_TRUE(boxReturned.load());
}

TEST_F(Framework, ABoxBehindAnotherIsAnsweredByItselfAndOnlyOnce) {
  screen.SetBoxPolicy(Headless::BoxPolicy::Block);
  std::atomic<int> first{-1}, second{-1};
  std::thread boxer([&] { first = dlg.MessageBox("first", "Error", MB_OKCANCEL); });
  // Waiting for the first box before starting the second thread fixes the order, so open[0] is
  // "first" and open[1] is "second".
  ASSERT_TRUE(screen.WaitUntil([&] { return screen.Open().size() == 1; }));
  std::thread worker([&] { second = dlg.MessageBox("second", "Error", MB_OK); });
  ASSERT_TRUE(screen.WaitUntil([&] { return screen.Open().size() == 2; }));
  const auto open = screen.Open();
  ASSERT_EQ(open[0]->text, "first");
  // A user answers the box behind, which stays up until the one in front is answered.
  EXPECT_TRUE(plat::screen::AnswerMessageBox(*open[0], IDCANCEL));
  EXPECT_FALSE(plat::screen::AnswerMessageBox(*open[0], IDOK));  // answered already
  // An answered box is no longer listed here, though it stays in screen.Open() until it really
  // closes.
  const auto unanswered = plat::screen::OpenMessageBoxes();
  ASSERT_EQ(unanswered.size(), 1u);
  EXPECT_EQ(unanswered[0].text, "second");
  // The second box's loop runs inside the first one's, so the first call cannot return before the
  // second has, even though its answer is already given.
  EXPECT_EQ(first.load(), -1);
  EXPECT_TRUE(plat::screen::AnswerMessageBox(*open[1], IDOK));
  worker.join();
  boxer.join();
  EXPECT_EQ(second.load(), IDOK);
  // The first answer stands; the refused IDOK did not replace it.
  EXPECT_EQ(first.load(), IDCANCEL);
  EXPECT_TRUE(screen.Open().empty());
  EXPECT_TRUE(State().enabled);
}

TEST_F(Framework, AWorkerBlockedInSendReturnsWhenTheWindowIsDestroyed) {
  dlg.PostMessage(WM_COMMAND, MAKEWPARAM(kHold, BN_CLICKED), 0);
  std::atomic<bool> sending{false};
  // Not atomic, and read only after the worker has been joined.
  LRESULT sent = -1;
  std::thread worker([&] {
    sending = true;
    sent = dlg.SendMessage(WM_PING, 1, 1);
  });
  while (!sending.load()) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);  // the send is queued behind the busy handler
  dlg.release = true;
  worker.join();
  // A handled ping would have returned 1 + 1 = 2.
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(dlg.pingThread, std::thread::id());  // never handled
  JoinUi();
  EXPECT_EQ(result, IDCANCEL);
}

TEST_F(Framework, DialogUnitsBecomePixelsThroughTheFontsAverageCharacter) {
  const WindowState s = State();
  // 9 points at 96 dpi: 12 pixels high, 6 wide on average; x * 6 / 4, y * 12 / 8.
  EXPECT_EQ(s.rect.cx, 300);
  // 200 x 100 units become 200 * 6 / 4 = 300 by 100 * 12 / 8 = 150 pixels. The Go button at 120,
  // 40 lands on 180, 60, and its 40 x 14 units become 60 x 21.
  EXPECT_EQ(s.rect.cy, 150);
  const auto* go = s.Control(kGo);
  EXPECT_EQ(go->rect.x, 180);
  EXPECT_EQ(go->rect.y, 60);
  EXPECT_EQ(go->rect.cx, 60);
  EXPECT_EQ(go->rect.cy, 21);
  EXPECT_EQ(s.title, "Test window");
  EXPECT_EQ(s.templateId, kTemplateId);
}

TEST_F(Framework, SystemMenuHasTheFramesItemsAndWhatTheProgramAppends) {
  ASSERT_EQ(State().systemMenu.size(), 3u);
  // Menus are changed on the UI thread; the operation reaches it as a message from here.
  CMenu* menu = dlg.GetSystemMenu(FALSE);
  ASSERT_NE(menu, nullptr);
  menu->AppendMenu(MF_SEPARATOR);
  menu->AppendMenu(MF_STRING, 0x10, "About(&A)...");
  const auto items = State().systemMenu;
  ASSERT_EQ(items.size(), 5u);
  // The frame's own three items end with Close, and appended ones follow from index 3.
  EXPECT_EQ(items[2].id, static_cast<UINT>(SC_CLOSE));
  EXPECT_EQ(items[3].flags, MF_SEPARATOR);
  EXPECT_EQ(items[4].id, 0x10u);
  EXPECT_EQ(items[4].text, "About(&A)...");
}

TEST(CStringTest, FormatConcatenateCompare) {
  CString s;
  s.Format("Data transmit  %d / %d ", 4096, 65536);
  EXPECT_EQ(s, "Data transmit  4096 / 65536 ");
  EXPECT_EQ(s.GetLength(), 28);
  CString t = "KORU";
  t += " Q8";
  t += CString(" (2)");
  EXPECT_STREQ(static_cast<LPCSTR>(t), "KORU Q8 (2)");
  EXPECT_TRUE(t != "KORU Q8");
  EXPECT_FALSE(t.IsEmpty());
  EXPECT_TRUE(CString().IsEmpty());
  EXPECT_EQ(CString("a") + "b", "ab");
}

TEST(CEventTest, AutoResetEventKeepsOnePendingSignal) {
  CEvent event(FALSE, FALSE, nullptr, nullptr);
  EXPECT_EQ(WaitForSingleObject(event.m_hObject, 0), WAIT_TIMEOUT);
  event.SetEvent();
  // The second signal finds the event already set and adds nothing, so one wait succeeds and the
  // next times out.
  event.SetEvent();
  EXPECT_EQ(WaitForSingleObject(event.m_hObject, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.m_hObject, 0), WAIT_TIMEOUT);
  event.SetEvent();
  event.ResetEvent();
  EXPECT_EQ(WaitForSingleObject(event.m_hObject, 0), WAIT_TIMEOUT);
}

// Globals because a lambda passed as a thread function cannot capture. The counter travels through
// the thread's parameter, while the release flag is read directly.
std::atomic<bool> g_release{false};
std::atomic<int> g_ran{0};

TEST(AfxThreads, BeginThreadRunsAtOnceAndIsCountedUntilItEnds) {
  g_release = false;
  g_ran = 0;
  const int before = AfxGetRunningThreadCount();
  AfxBeginThread(
      [](LPVOID p) -> UINT {
        ++*static_cast<std::atomic<int>*>(p);
        while (!g_release.load()) std::this_thread::sleep_for(1ms);
        return 0;
      },
      &g_ran);
  // The thread is held by g_release, so it cannot have ended yet and the count is exact.
  EXPECT_EQ(AfxGetRunningThreadCount(), before + 1);
  g_release = true;
  // Messages are pumped while waiting, instead of blocking this thread until the worker ends.
  AfxPumpMessagesUntil([&] { return AfxGetRunningThreadCount() == before; });
  EXPECT_EQ(g_ran.load(), 1);
}

}  // namespace
