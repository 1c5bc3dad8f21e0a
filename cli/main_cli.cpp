// q8updater-cli: the updater without a display. It runs the very window of the desktop program on
// the headless screen, in an instance slot of its own, and does what a user would: select the
// ports, press the command's button, read what the window shows.
#include <hostconsole.h>
#include <miditrace.h>
#include <screen.h>
#include <timescale.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/H4sUpdator.h"
#include "app/H4sUpdatorDlg.h"
#include "cli/dump_file.h"
#include "cli/options.h"
#include "cli/ports.h"
#include "cli/rate.h"
#include "cli/readback.h"
#include "cli/report.h"
#include "cli/station.h"
#include "cli/terminal.h"
#include "res/resource.h"
#include "sim/session.h"

namespace {

using plat::screen::Headless;
using plat::screen::WindowState;

struct Run {
  cli::Options options;
  Headless screen;
  std::unique_ptr<cli::Terminal> terminal;
  std::unique_ptr<sim::Session> simulation;
  std::unique_ptr<cli::DumpFile> dumpFile;
  std::atomic<int> exitCode{1};
  std::atomic<bool> appEnded{false};  // InitInstance returned: no window, or it closed
  // The window is unlocking after a worker: Rescan Device, enabled last before the window
  // clears its busy mark, has changed since the click.
  std::mutex idleLock;
  std::condition_variable idle;
  bool unlocking = false;
  // The user asked to stop (Ctrl+C, SIGTERM): the exit status that the first request stands for,
  // and how many requests came. Written under idleLock.
  std::atomic<int> stopStatus{0};
  std::atomic<int> stopRequests{0};
  // The requests that stop a command under way: a station ends after its unit at the first
  // and stops the unit's update at the second.
  int requestsToStop = 1;
  // The command was stopped by that request before it ended (driver thread).
  bool interrupted = false;
  // Begin Update has gone out during this execute: the window shows its erase text right after.
  std::atomic<bool> beginSent{false};
  // When the command clicked Execute last (driver thread).
  std::chrono::steady_clock::time_point clicked;
  // The window whose update the progress shows figures of, once execute has started it.
  std::atomic<CH4sUpdatorDlg*> updating{nullptr};
  cli::RateMeter meter;                   // on the UI thread, which shows the progress
  std::atomic<bool> newMeter{false};      // an update starts: its rate is its own
  std::unique_ptr<cli::UnitLog> unitLog;  // station --log
  bool endNoticed = false;                // the station said that it ends after its unit
  bool windowClosed = false;              // the command closed the window (driver thread)
};

bool StopRequested(const Run& run) { return run.stopRequests.load() >= run.requestsToStop; }

// The command rewrites the device: execute, or a station's units.
bool Updates(const Run& run) {
  return run.options.command == cli::Command::Execute ||
         run.options.command == cli::Command::Station;
}

// The program's own words on standard error: a usage error, another refusal before the command
// starts, a file that could not be written, the replay's report.
void PrintRefusal(const std::string& text) {
  std::fprintf(stderr, "q8updater-cli: %s\n", plat::console::Utf8(text).c_str());
}

// One JSON document on standard output. Its texts are UTF-8 already (Utf8); the replacement is
// the last guard, so that no byte can end the program with an exception instead.
void PrintJson(const nlohmann::json& doc) {
  std::printf("%s\n", doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

// The command ends as the window's close ends it; the caller closes the window.
int Interrupted(Run& run) {
  run.interrupted = true;
  return run.stopStatus.load();
}

void PrintList(const char* title, const plat::screen::ControlState& list) {
  std::printf("%s\n", title);
  if (list.items.empty()) std::printf("  (none)\n");
  for (std::size_t i = 0; i < list.items.size(); ++i)
    std::printf("%c %2zu  %s\n", static_cast<int>(i) == list.selection ? '*' : ' ', i,
                plat::console::Utf8(list.items[i]).c_str());
}

// The selected entry of a port list, or an empty text when none is selected.
std::string SelectedItem(const plat::screen::ControlState& list) {
  const bool valid = list.selection >= 0 && list.selection < static_cast<int>(list.items.size());
  return valid ? list.items[static_cast<std::size_t>(list.selection)] : std::string();
}

// Waits until the window is unlocked again after a worker ran, or at once when the command did
// not start a worker (its box has then been shown). Sleeps through the worker's progress rather
// than waking for each change: only the unlocking or a request to stop wakes it, and a look
// every 100 ms covers anything else. False when the user asked to stop first: the worker still
// runs then.
bool WaitForWorker(Run& run, CH4sUpdatorDlg* window) {
  // Messages are handled in order: once this returns, the click has been handled, and the
  // window locked itself in it.
  window->SendMessage(WM_NULL);
  std::unique_lock lock(run.idleLock);
  run.unlocking = false;
  while (window->m_busy.load() != 0) {
    if (StopRequested(run)) return false;
    if (run.stopRequests.load() > 0 && !run.endNoticed) {
      // Only where one request does not stop the command: a station's unit goes on.
      run.endNoticed = true;
      run.terminal->Notice(
          "The station ends after this unit; press Ctrl+C again to stop its update now");
    }
    run.idle.wait_for(
        lock, run.unlocking ? std::chrono::milliseconds(1) : std::chrono::milliseconds(100));
  }
  return true;
}

// The exit status of a command, with a line for what the window leaves unsaid: a script must never
// take a silent failure for success, nor miss a doubtful answer to End Update.
int CommandOutcome(Run& run, const CH4sUpdatorDlg& window, const char* silentEnd) {
  const Outcome outcome = window.LastOutcome();
  if (outcome.IsCompleted()) {
    if (outcome.endUpdateStatus != 0)
      run.terminal->Warning("the device answered End Update with status " +
                            std::to_string(outcome.endUpdateStatus));
    return 0;
  }
  // A box has said why.
  if (outcome.boxShown) return 1;
  run.terminal->Error(outcome.text.IsEmpty() ? silentEnd : static_cast<LPCSTR>(outcome.text));
  return 1;
}

nlohmann::json ListJson(const plat::screen::ControlState& list) {
  nlohmann::json ports = nlohmann::json::array();
  for (std::size_t i = 0; i < list.items.size(); ++i)
    ports.push_back({{"index", i},
                     {"name", plat::console::Utf8(list.items[i])},
                     {"selected", static_cast<int>(i) == list.selection}});
  return ports;
}

void PrintRegions(const Run& run, const std::vector<cli::RegionCheck>& regions) {
  if (run.options.json) {
    nlohmann::json rows = nlohmann::json::array();
    bool same = true;
    for (const cli::RegionCheck& r : regions) {
      rows.push_back({{"region", r.name},
                      {"address", r.address},
                      {"size", r.size},
                      {"result", cli::ResultText(r)}});
      same = same && r.result == cli::RegionCheck::Result::Same;
    }
    PrintJson(nlohmann::json{{"regions", rows}, {"same", same}});
    return;
  }
  std::printf("%-16s %-9s %-9s %s\n", "REGION", "ADDRESS", "SIZE", "RESULT");
  for (const cli::RegionCheck& r : regions)
    std::printf("%-16s 0x%06X  0x%06X  %s\n", r.name.c_str(), r.address, r.size,
                cli::ResultText(r).c_str());
}

// Without a free slot the program ends with its refusal box and never shows the window. However
// long a loaded machine takes to show it: a wait that gave up would end the command silently.
// The window, or nullptr when the program ended without one.
HWND WaitForWindow(Run& run) {
  HWND hwnd = nullptr;
  const auto shownOrEnded = [&] {
    for (HWND w : plat::screen::TopLevelWindows()) {
      WindowState s;
      if (plat::screen::GetWindowState(w, &s) && s.templateId == CH4sUpdatorDlg::IDD) hwnd = w;
    }
    return hwnd != nullptr || run.appEnded.load();
  };
  while (!run.screen.WaitUntil(shownOrEnded)) {
  }
  return hwnd;
}

// Selects the ports that --in and --out name; false once a name that no port has is refused.
bool SelectPorts(const Run& run, HWND hwnd, const WindowState& state) {
  const char* names[2] = {"input", "output"};
  const int lists[2] = {IDC_MIDI_IN, IDC_MIDI_OUT};
  const std::optional<std::string>* wanted[2] = {&run.options.in, &run.options.out};
  for (int k = 0; k < 2; ++k) {
    if (!*wanted[k]) continue;
    std::string error;
    const int index = cli::FindPort(state.Control(lists[k])->items, **wanted[k], &error);
    if (index < 0) {
      PrintRefusal(std::string("MIDI ") + names[k] + ": " + error);
      return false;
    }
    plat::screen::PostSelect(hwnd, lists[k], index);
  }
  return true;
}

int RunList(const Run& run, HWND hwnd) {
  WindowState state;
  plat::screen::GetWindowState(hwnd, &state);
  if (run.options.json) {
    nlohmann::json doc;
    doc["in"] = ListJson(*state.Control(IDC_MIDI_IN));
    doc["out"] = ListJson(*state.Control(IDC_MIDI_OUT));
    PrintJson(doc);
    return 0;
  }
  PrintList("MIDI IN", *state.Control(IDC_MIDI_IN));
  PrintList("MIDI OUT", *state.Control(IDC_MIDI_OUT));
  return 0;
}

// For execute --json: the versions that the device holds now, or nothing when they could not be
// read (a box or the outcome's text has said why on standard error). False when the user asked
// to stop.
// A worker unlocks the window a moment before its thread ends, and the window refuses a new
// worker ("in progress") until it has: a command that starts a second one waits for that.
void WaitForWorkerThreads(Run& run) {
  while (!run.screen.WaitUntil([] { return AfxGetRunningThreadCount() == 0; })) {
  }
}

bool ReadVersions(Run& run, CH4sUpdatorDlg* window, std::optional<nlohmann::json>* versions) {
  WaitForWorkerThreads(run);
  cli::Job() = {};
  window->PostMessage(WM_START_WORKER, 0, reinterpret_cast<LPARAM>(&cli::VersionsThread));
  if (!WaitForWorker(run, window)) return false;
  WaitForWorkerThreads(run);  // before the update's own worker
  if (cli::Job().versionsRead) {
    *versions = cli::VersionsJson(*window);
  } else {
    const Outcome failure = window->LastOutcome();
    if (!failure.boxShown && !failure.text.IsEmpty())
      run.terminal->Warning(static_cast<LPCSTR>(failure.text));
  }
  return true;
}

constexpr const char* kSilentUpdateEnd =
    "the update ended without completing and without a message";

// How far an update went that the user stopped.
enum class UpdateRun { Ended, StoppedBefore, StoppedDuring, StoppedAfter };

// An update as execute runs it, into `report`: the ports, the figures, the outcome, and with
// `versions` the device's versions before and after. `*code` is its exit status once it ended.
// Once stopped during the update, its worker still runs.
UpdateRun Update(Run& run, CH4sUpdatorDlg* window, HWND hwnd, bool versions,
                 cli::ExecuteReport* report, int* code) {
  // Which device is about to be rewritten: with several units attached, each copy names its
  // own before it starts.
  WindowState state;
  plat::screen::GetWindowState(hwnd, &state);
  report->in = SelectedItem(*state.Control(IDC_MIDI_IN));
  report->out = SelectedItem(*state.Control(IDC_MIDI_OUT));
  report->verify = run.options.verify;
  run.beginSent = false;
  run.terminal->Ports(report->in, report->out);
  if (versions && !ReadVersions(run, window, &report->versionsBefore))
    return UpdateRun::StoppedBefore;

  run.newMeter = true;
  run.terminal->Start();
  window->m_verifyWrites = run.options.verify;
  run.updating = window;
  run.clicked = std::chrono::steady_clock::now();
  plat::screen::PostClick(hwnd, IDOK);
  if (!WaitForWorker(run, window)) return UpdateRun::StoppedDuring;
  report->seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - run.clicked).count();
  run.updating = nullptr;
  run.terminal->Stop();
  report->counts = window->m_tally.Snapshot();
  run.terminal->Summary(cli::SummaryText(report->counts, report->seconds, report->verify));
  *code = CommandOutcome(run, *window, kSilentUpdateEnd);

  // The update's outcome, before the version reads end a step of their own.
  report->outcome = window->LastOutcome();
  if (report->outcome.text.IsEmpty() && !report->outcome.IsCompleted())
    report->outcome.text = kSilentUpdateEnd;
  // Only a device that took the whole update is asked again: a silent one would hold the
  // report back by its waits.
  if (versions && report->outcome.IsCompleted() &&
      !ReadVersions(run, window, &report->versionsAfter))
    return UpdateRun::StoppedAfter;
  return UpdateRun::Ended;
}

int RunExecute(Run& run, CH4sUpdatorDlg* window, HWND hwnd) {
  cli::ExecuteReport report;
  int code = 1;
  if (Update(run, window, hwnd, run.options.json, &report, &code) != UpdateRun::Ended)
    return Interrupted(run);
  if (run.options.json) PrintJson(cli::ExecuteJson(report));
  return code;
}

int RunVersionCheck(Run& run, CH4sUpdatorDlg* window, HWND hwnd) {
  const std::size_t before = run.screen.Boxes().size();
  plat::screen::PostClick(hwnd, IDC_VERSION_CHECK);
  if (!WaitForWorker(run, window)) return Interrupted(run);
  // The report is shown before the window is unlocked.
  const auto boxes = run.screen.Boxes();
  if (window->LastOutcome().IsCompleted())
    for (std::size_t i = before; i < boxes.size(); ++i)
      if (boxes[i].caption == cli::kReportCaption) {
        if (run.options.json)
          PrintJson(cli::VersionsJson(*window));
        else
          std::printf("%s\n", plat::console::Utf8(boxes[i].text).c_str());
        return 0;
      }
  // A box has said why; a read that failed has none in the window.
  return CommandOutcome(run, *window, "the version check ended without a report");
}

int RunVerify(Run& run, CH4sUpdatorDlg* window) {
  cli::Job() = {};
  run.terminal->Start();
  window->PostMessage(WM_START_WORKER, 0, reinterpret_cast<LPARAM>(&cli::VerifyThread));
  if (!WaitForWorker(run, window)) return Interrupted(run);
  run.terminal->Finish();
  const auto& regions = cli::Job().regions;
  if (regions.empty()) return 1;  // not identified: its box has been shown
  PrintRegions(run, regions);
  for (const cli::RegionCheck& r : regions)
    if (r.result != cli::RegionCheck::Result::Same) return 1;
  return 0;
}

int RunDump(Run& run, CH4sUpdatorDlg* window) {
  cli::ReadBackJob& job = cli::Job();
  job = {};
  job.address = run.options.range ? run.options.range->address : 0;
  job.size = run.options.range ? run.options.range->size : kFlashSize;
  run.terminal->Start();
  window->PostMessage(WM_START_WORKER, 0, reinterpret_cast<LPARAM>(&cli::DumpThread));
  if (!WaitForWorker(run, window)) return Interrupted(run);
  run.terminal->Finish();
  if (!job.read) return 1;
  std::string error;
  if (!run.dumpFile->Commit(job.bytes, &error)) {
    run.terminal->Error(error);
    return 1;
  }
  return 0;
}

enum class Waited { Listed, TimedOut, Stopped };
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Looks at the platform's port lists twice a second of the program's clock until `done` holds
// (at once when `lookNow`), the deadline has passed or the user asked to stop.
Waited PollPorts(Run& run, const std::function<bool(const cli::PortLists&)>& done,
                 const Deadline& deadline, bool lookNow = true) {
  const auto poll = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double, std::milli>(500.0 / plat::GetTimeScale()));
  const auto stopped = [&run] { return run.stopRequests.load() > 0; };
  std::unique_lock lock(run.idleLock);
  for (bool look = lookNow;; look = true) {
    if (stopped()) return Waited::Stopped;
    if (look) {
      lock.unlock();
      const bool listed = done(cli::ListPorts());
      lock.lock();
      if (listed) return Waited::Listed;
    }
    const auto now = std::chrono::steady_clock::now();
    if (deadline && now >= *deadline) return Waited::TimedOut;
    run.idle.wait_until(lock, deadline ? std::min(now + poll, *deadline) : now + poll, stopped);
  }
}

// Until the window lists the ports that the command would use. Once the platform lists them,
// Rescan Device is pressed, as a user would once the device is in: always with `rescan`, else
// only when the window's lists lack them.
Waited WaitForDevice(Run& run, CH4sUpdatorDlg* window, HWND hwnd, const std::string& what,
                     const Deadline& deadline, bool rescan) {
  const cli::WantedPorts wanted{run.options.in, run.options.out, theApp.GetInstanceSlot()};
  const auto inWindow = [&] {
    WindowState state;
    return plat::screen::GetWindowState(hwnd, &state) &&
           wanted.Listed({state.Control(IDC_MIDI_IN)->items, state.Control(IDC_MIDI_OUT)->items});
  };
  bool said = false, rescanned = false;
  while (rescan ? !rescanned || !inWindow() : !inWindow()) {
    if (!said) run.terminal->Notice("Waiting for " + what + wanted.Describe() + "; Ctrl+C stops");
    said = true;
    // After a rescan that missed them (they went again meanwhile), not before the next look.
    const Waited waited = PollPorts(
        run, [&](const cli::PortLists& lists) { return wanted.Listed(lists); }, deadline,
        !rescanned);
    if (waited != Waited::Listed) return waited;
    plat::screen::PostClick(hwnd, IDC_RESCAN);
    window->SendMessage(WM_NULL);
    rescanned = true;
  }
  return Waited::Listed;
}

// --wait: the exit status when the ports did not come, or nothing once the window lists them.
std::optional<int> WaitBeforeCommand(Run& run, CH4sUpdatorDlg* window, HWND hwnd) {
  Deadline deadline;
  if (run.options.waitSeconds)
    deadline = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(*run.options.waitSeconds / plat::GetTimeScale()));
  // The window listed its ports as it opened: what it lists stands unless it lacks the device.
  switch (WaitForDevice(run, window, hwnd, "", deadline, false)) {
    case Waited::Listed:
      return std::nullopt;
    case Waited::Stopped:
      return Interrupted(run);
    case Waited::TimedOut:
      break;
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", *run.options.waitSeconds);
  run.terminal->Error(std::string("the device did not appear within ") + seconds + " s");
  return 1;
}

// A second request during a unit's update: the window closes as its close button would close
// it, which stops the update, and the update's outcome and figures are taken once it has
// ended. A thread of the window's takes them: the window waits for all its threads before it
// goes, so it still stands when the update's worker has ended.
void CloseAndTakeOutcome(CH4sUpdatorDlg* window, HWND hwnd, cli::ExecuteReport* report) {
  struct Look {
    CH4sUpdatorDlg* window;
    cli::ExecuteReport* report;
    std::promise<void> taken;
  } look{window, report, {}};
  std::future<void> taken = look.taken.get_future();
  AfxBeginThread(
      [](LPVOID param) -> UINT {
        auto* look = static_cast<Look*>(param);
        // This thread alone once the update's worker has ended.
        while (AfxGetRunningThreadCount() > 1)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        look->report->outcome = look->window->LastOutcome();
        look->report->counts = look->window->m_tally.Snapshot();
        look->taken.set_value();
        return 0;
      },
      &look, THREAD_PRIORITY_NORMAL, 0, 0, nullptr);
  plat::screen::PostClose(hwnd);
  taken.wait();
}

// The outcome of a unit whose update the user stopped, in the words the command ends with.
void StoppedOutcome(const Run& run, UpdateRun ran, Outcome* outcome) {
  if (ran == UpdateRun::StoppedBefore) *outcome = Outcome::Aborted();
  if (!outcome->text.IsEmpty() || outcome->IsCompleted()) return;
  outcome->text = run.beginSent ? "interrupted; the device is still in update mode"
                                : "interrupted before Begin Update";
}

// The station: each unit as it comes is updated, reported and logged, and then waited out until
// its ports have gone, so that no unit is updated twice by accident. The exit status: 0 when
// every unit completed.
int RunStation(Run& run, CH4sUpdatorDlg* window, HWND hwnd) {
  int units = 0, completed = 0;
  bool stopped = false;  // a second request stopped a unit
  std::string error;
  while (!stopped && run.stopRequests.load() == 0) {
    const std::string next = "unit " + std::to_string(units + 1) + ": ";
    // The window's lists are as an earlier unit left them.
    if (WaitForDevice(run, window, hwnd, next, std::nullopt, true) != Waited::Listed) break;
    WindowState state;
    if (!plat::screen::GetWindowState(hwnd, &state) || !SelectPorts(run, hwnd, state)) continue;
    window->SendMessage(WM_NULL);
    if (run.stopRequests.load() > 0) break;  // asked to end before this unit began

    ++units;
    cli::ExecuteReport report;
    int code = 1;
    const UpdateRun ran = Update(run, window, hwnd, true, &report, &code);
    if (ran == UpdateRun::StoppedDuring) {
      run.updating = nullptr;  // the progress shows no figures of a window that is going
      CloseAndTakeOutcome(window, hwnd, &report);
      run.windowClosed = true;
      report.seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - run.clicked).count();
      run.terminal->Stop();
    }
    stopped = ran != UpdateRun::Ended;
    if (stopped) StoppedOutcome(run, ran, &report.outcome);
    if (report.outcome.IsCompleted()) ++completed;
    run.terminal->Result(cli::UnitLine(units, report));
    if (run.unitLog &&
        !run.unitLog->Append(cli::UnitJson(units, report, std::chrono::system_clock::now()),
                             &error)) {
      // A bench without its record does not go on as if it had one.
      run.terminal->Error(error + "; the station ends");
      break;
    }
    if (stopped || run.stopRequests.load() > 0) break;
    run.terminal->Notice("unit " + std::to_string(units) +
                         " done: unplug it; the next unit is waited for once its ports have gone");
    const auto gone = [&](const cli::PortLists& lists) {
      return cli::BothGone(lists, report.in, report.out);
    };
    if (PollPorts(run, gone, std::nullopt) != Waited::Listed) break;
  }
  run.terminal->Result(cli::StationSummary(units, completed));
  // An update that completed as the request came stands as it is.
  if (stopped && units != completed) Interrupted(run);
  return units == completed && error.empty() ? 0 : 1;
}

// The command's exit status: the window shown, the ports selected, then the command's own run.
int Drive(Run& run) {
  const HWND hwnd = WaitForWindow(run);
  auto* window = hwnd ? static_cast<CH4sUpdatorDlg*>(AfxGetMainWnd()) : nullptr;
  if (!window) return 1;
  if (StopRequested(run)) return Interrupted(run);
  if (run.options.command == cli::Command::Station) return RunStation(run, window, hwnd);
  if (run.options.wait)
    if (const std::optional<int> code = WaitBeforeCommand(run, window, hwnd)) return *code;

  WindowState state;
  if (!plat::screen::GetWindowState(hwnd, &state)) return 1;
  if (!SelectPorts(run, hwnd, state)) return 2;
  window->SendMessage(WM_NULL);

  switch (run.options.command) {
    case cli::Command::List:
      return RunList(run, hwnd);
    case cli::Command::Execute:
      return RunExecute(run, window, hwnd);
    case cli::Command::VersionCheck:
      return RunVersionCheck(run, window, hwnd);
    case cli::Command::Verify:
      return RunVerify(run, window);
    case cli::Command::Dump:
      return RunDump(run, window);
    case cli::Command::Station:
      break;  // above
  }
  return 1;
}

// The whole update's figures, once it knows the bytes it moves.
std::optional<cli::Figures> UpdateFigures(Run& run) {
  const CH4sUpdatorDlg* window = run.updating.load();
  if (!window) return std::nullopt;
  const UpdateTally::Counts counts = window->m_tally.Snapshot();
  if (run.newMeter.exchange(false)) run.meter = cli::RateMeter();
  if (!counts.started || counts.bytesPlanned == 0) return std::nullopt;
  const std::uint64_t done = std::min(counts.BytesDone(), counts.bytesPlanned);
  run.meter.Sent(done, std::chrono::steady_clock::now());
  cli::Figures figures;
  figures.percent = static_cast<int>(done * 100 / counts.bytesPlanned);
  figures.bytesPerSecond = run.meter.BytesPerSecond();
  if (const auto left = run.meter.TimeLeft(counts.bytesPlanned - done))
    figures.timeLeft = std::chrono::round<std::chrono::seconds>(*left);
  return figures;
}

// The bar, the status line or the step counter changed.
void ShowProgress(Run& run, HWND window, int control) {
  WindowState state;
  if (!plat::screen::GetWindowState(window, &state) || state.templateId != CH4sUpdatorDlg::IDD)
    return;
  const auto* bar = state.Control(IDC_PROGRESS);
  const auto* status = state.Control(IDC_STATUS_TEXT);
  const auto* step = state.Control(IDC_STEP_TEXT);
  if (!bar || !status || !step) return;
  if (control == IDC_STATUS_TEXT && Updates(run) &&
      status->text == static_cast<LPCSTR>(LoadText(IDS_ERASING)))
    run.beginSent = true;
  if (run.options.quiet) return;
  run.terminal->Progress(bar->pos, bar->rangeMin, bar->rangeMax, status->text, step->text,
                         UpdateFigures(run));
}

// Ends the calls of the stop request's functions before the run that they use goes.
struct StopRequestsEnd {
  ~StopRequestsEnd() {
    plat::console::OnStopRequest(nullptr);
    plat::console::BeforeForcedEnd(nullptr);
  }
};

// Before any thread starts (see OnStopRequest). The first request stops the command as the
// window's close would; its worker ends, and the trace and the simulator's files are still
// written.
void TakeStopRequests(Run& run) {
  run.requestsToStop = run.options.command == cli::Command::Station ? 2 : 1;
  plat::console::OnStopRequest(
      [&r = run](int status) {
        {
          std::lock_guard lock(r.idleLock);
          if (r.stopStatus == 0) r.stopStatus = status;
          ++r.stopRequests;
        }
        r.idle.notify_all();
      },
      run.requestsToStop);
}

// Everything that can be refused is refused before the device is touched: the dump's file, the
// simulated device, the trace. False once the refusal has been printed.
bool PrepareOrRefuse(Run& run) {
  std::string error;
  if (run.options.command == cli::Command::Dump) {
    run.dumpFile = cli::DumpFile::Create(run.options.dumpFile, &error);
    if (!run.dumpFile) {
      PrintRefusal(error);
      return false;
    }
    // A second request ends the program at once: its temporary file goes first.
    plat::console::BeforeForcedEnd([&file = *run.dumpFile] { file.Remove(); });
  }
  if (run.options.simulation.Attaches()) {
    run.simulation = sim::Session::Create(run.options.simulation.options, &error);
    if (!run.simulation) {
      PrintRefusal(error);
      return false;
    }
    // Listed under the name that this copy's instance slot preselects; the slot is taken before
    // the window first lists its ports.
    run.simulation->Attach([] { return sim::SlotPortName(theApp.GetInstanceSlot()); });
  }

  if (!run.options.log.empty()) {
    run.unitLog = cli::UnitLog::Open(run.options.log, &error);
    if (!run.unitLog) {
      PrintRefusal(error);
      return false;
    }
  }
  if (!run.options.trace.empty() && !plat::trace::Start(run.options.trace, &error)) {
    PrintRefusal("--trace: " + error);
    return false;
  }
  return true;
}

// The headless screen, with what the window shows passed on to the terminal.
void WatchScreen(Run& run) {
  // With a JSON document on standard output, an update's progress goes to standard error.
  const bool toErr = run.options.json;
  run.terminal = std::make_unique<cli::Terminal>(
      run.options.quiet, plat::console::PrepareOutput(toErr), toErr ? stderr : stdout);
  run.screen.SetBoxPolicy(Headless::BoxPolicy::RecordAndOk);
  run.screen.SetObserver([&r = run](HWND window, plat::screen::Change what, int control) {
    if (what == plat::screen::Change::Box) {
      const auto boxes = r.screen.Boxes();
      if (!boxes.empty()) r.terminal->Box(boxes.back().caption, boxes.back().text);
    } else if (what == plat::screen::Change::Control && control == IDC_RESCAN) {
      {
        std::lock_guard lock(r.idleLock);
        r.unlocking = true;
      }
      r.idle.notify_all();
    } else if (what == plat::screen::Change::Control &&
               (control == IDC_PROGRESS || control == IDC_STATUS_TEXT ||
                control == IDC_STEP_TEXT)) {
      ShowProgress(r, window, control);
    }
  });
  plat::screen::SetScreen(&run.screen);
}

// The program's window on this thread, the command on a driver thread of its own; the command's
// exit status once both have ended.
int RunWindowAndCommand(Run& run, int argc, char** argv) {
  std::thread driver([&r = run] {
    r.exitCode = Drive(r);
    // A window that the command closed itself is going or gone, and the main thread clears the
    // application's window as it ends: it is not looked at again.
    if (r.windowClosed) return;
    if (HWND hwnd = AfxGetMainWnd() ? AfxGetMainWnd()->GetSafeHwnd() : nullptr)
      plat::screen::PostClose(hwnd);
  });
  AfxWinMain(argc, argv);
  run.appEnded = true;
  run.screen.Poke();
  driver.join();
  plat::screen::SetScreen(nullptr);
  return run.exitCode;
}

// What is left to say and to write once the command has ended; the exit status.
int EndRun(Run& run, int code) {
  std::string error;
  if (run.interrupted) {
    // The worker has ended: whether Begin Update went out is known.
    run.terminal->Error(Updates(run) && run.beginSent
                            ? "interrupted; the device is still in update mode: run execute again"
                            : "interrupted");
  }
  // The update's outcome stands; a trace that lacks lines must not pass for a whole one.
  if (!plat::trace::Stop(&error)) run.terminal->Warning(error);
  if (run.simulation) {
    const bool written = run.simulation->Finish(&error);
    // Why a replayed device fell silent; the command's outcome is its own.
    if (const std::string mismatch = run.simulation->ReplayMismatch(); !mismatch.empty()) {
      run.terminal->Finish();
      PrintRefusal(mismatch);
    }
    if (!written) {
      PrintRefusal(error);
      code = code ? code : 1;
    }
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  plat::console::UseUtf8Output();
  auto run = std::make_unique<Run>();
  switch (cli::ParseOptions(argc, argv, &run->options)) {
    case cli::Parsed::Exit0:
      return 0;
    case cli::Parsed::Usage:
      return 2;
    case cli::Parsed::Run:
      break;
  }
  TakeStopRequests(*run);
  const StopRequestsEnd stopRequestsEnd;
  if (!PrepareOrRefuse(*run)) return 2;
  WatchScreen(*run);
  const int code = RunWindowAndCommand(*run, argc, argv);
  return EndRun(*run, code);
}
