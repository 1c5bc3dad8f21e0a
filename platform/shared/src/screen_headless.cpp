// The screen without a display: records what the framework shows and lets a driver wait for it.
#include <screen.h>

namespace plat::screen {

Headless::Headless() = default;
Headless::~Headless() = default;

void Headless::SetBoxPolicy(BoxPolicy policy) {
  std::lock_guard<std::mutex> lk(mutex_);
  policy_ = policy;
}

void Headless::SetObserver(Observer observer) {
  std::lock_guard<std::mutex> lk(mutex_);
  observer_ = std::move(observer);
}

std::vector<MessageBoxState> Headless::Boxes() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return boxes_;
}

void Headless::ClearBoxes() {
  std::lock_guard<std::mutex> lk(mutex_);
  boxes_.clear();
}

std::vector<Headless::IconDraw> Headless::IconsDrawn() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return icons_;
}

// The count changes under the mutex, so a waiter that sampled it earlier sees the difference even
// if this notification came before it began to wait.
void Headless::Poke() {
  std::lock_guard<std::mutex> lk(mutex_);
  ++generation_;
  changed_.notify_all();
}

bool Headless::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::uint64_t seen;
    {
      // Sampled before done() runs: a change made during the check then ends the wait below at
      // once instead of being missed. done() itself runs without the mutex, so it may call Boxes()
      // or IconsDrawn().
      std::lock_guard<std::mutex> lk(mutex_);
      seen = generation_;
    }
    if (done()) return true;
    std::unique_lock<std::mutex> lk(mutex_);
    // Conditions may also depend on state outside the model (a worker ending): look again now
    // and then even without a change.
    const auto wake =
        std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
    changed_.wait_until(lk, wake, [&] { return generation_ != seen; });
    if (std::chrono::steady_clock::now() >= deadline) {
      // One last look after the deadline, again without the mutex, so a condition met during the
      // final wait still counts.
      lk.unlock();
      return done();
    }
  }
}

HWND Headless::WaitForWindow(int templateId, std::chrono::milliseconds timeout) {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        for (HWND h : TopLevelWindows()) {
          WindowState state;
          if (GetWindowState(h, &state) && state.templateId == templateId) {
            found = h;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

// Adding 36, half of 72, rounds to the nearest pixel: 8 points give 804 / 72 = 11 high and 5 wide.
void Headless::AverageCharSize(std::string_view, int points, int* width, int* height) {
  // A 96-dpi screen: a 9-point face is 12 pixels high with characters 6 wide on average.
  *height = (points * 96 + 36) / 72;
  *width = *height / 2;
}

// The observer is copied out and called without the mutex, so it may use this object. Waiters are
// poked after it returns.
void Headless::Changed(HWND window, Change what, int control) {
  Observer observer;
  {
    std::lock_guard<std::mutex> lk(mutex_);
    observer = observer_;
  }
  if (observer) observer(window, what, control);
  Poke();
}

// The box is recorded before Changed, so an observer already finds it in Boxes(). Under
// BoxPolicy::Block the false return leaves the box open, to be answered through AnswerMessageBox.
bool Headless::ShowMessageBox(const MessageBoxState& box, int* result) {
  BoxPolicy policy;
  {
    std::lock_guard<std::mutex> lk(mutex_);
    boxes_.push_back(box);
    policy = policy_;
  }
  Changed(box.owner, Change::Box, 0);
  if (policy == BoxPolicy::Block) return false;
  switch (box.type & MB_TYPEMASK) {
    case MB_YESNO:
      *result = IDYES;
      break;
    default:
      *result = IDOK;
  }
  return true;
}

void Headless::DrawIcon(HWND window, int x, int y, HICON icon) {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    icons_.push_back({window, x, y, icon});
  }
  Poke();
}

}  // namespace plat::screen
