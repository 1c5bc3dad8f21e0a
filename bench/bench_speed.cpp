// Whole updates by q8updater-cli against its in-process simulator with a modelled link and flash,
// each against the least time that model allows for the same run.
// - BM_LinkEfficiencyUsb: `execute --json` over link=usb,flash=45:11 in real time. The update's
//   time is the document's `seconds` (the click on Execute to the update's end): the process's
//   own start and the version reads that --json adds before and after are not the update's. The
//   floor is what the simulator's log of that run says the model spent on the update's messages:
//   every message's length at the link's rate, both ways, plus 45 ms per 4 KB each Erase Flash
//   asks for and 11 ms per Write Block. Budget: update / floor <= 1.03. The fixed pauses of the
//   program (500 ms after Begin Update, 100 ms before each repeat) are its overhead, and shown
//   apart.
// - BM_LinkEfficiencyDin: the same over link=din with the same flash model, at --time-scale 10
//   (every modelled time and every wait divided by 10). Q8_BENCH_SKIP_DIN=1 or
//   --benchmark_filter=-Din leaves it out.
// - BM_ReplayOfTheUsbUpdate: the trace that the usb update above wrote (--trace), played back as
//   the device (--sim-replay) by the same `execute --json`: its `seconds` against the recorded
//   run's. Budget: within 10 %.
// - BM_TimeLeftUsb: `execute` over link=usb (no flash model) in real time, its plain standard
//   output read through a pipe as it comes. Each `update P%  R KB/s  M:SS left` line against the
//   time that really remained from its arrival to the summary line, which the program prints
//   when the update ends. Budget: within 10 % from 10 % of the update onwards.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/limits.h"
#include "protocol/messages.h"
#include "sim/profile.h"
#include "tests/child_process.h"
#include "tests/scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The flash model of both link runs: 45 ms per 4 KB erased, 11 ms per block stored.
constexpr double kEraseMs = 45, kProgramMs = 11;
constexpr const char* kFlashModel = "flash=45:11";

// One line of the simulator's log: "ELAPSED_MS rx|tx HEX ...".
struct Message {
  double ms = 0;          // since the device started
  bool received = false;  // rx: from the program to the device
  std::vector<std::uint8_t> bytes;
};

std::vector<Message> ReadLog(const std::string& path) {
  std::vector<Message> messages;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string elapsed, direction, byte;
    words >> elapsed >> direction;
    Message m;
    m.ms = std::stod(elapsed);
    m.received = direction == "rx";
    while (words >> byte)
      m.bytes.push_back(static_cast<std::uint8_t>(std::stoi(byte, nullptr, 16)));
    messages.push_back(std::move(m));
  }
  return messages;
}

bool IsIdentityRequest(const Message& m) {
  return m.received &&
         msg::Recognise(m.bytes.data(), m.bytes.size()).kind == msg::Kind::IdentityRequest;
}

// A request of the program with this manufacturer command (F0 52 00 MODEL COMMAND ...).
bool IsRequest(const Message& m, std::uint8_t command) {
  const msg::Received r = msg::Recognise(m.bytes.data(), m.bytes.size());
  return m.received && r.kind == msg::Kind::Manufacturer && r.command == command;
}

// The update's messages in a log that may also hold the version reads of --json before and
// after it: from the identification that precedes Begin Update up to the answer to End Update,
// or, for an update that did not get that far, up to the next identification.
std::vector<Message> UpdateMessages(const std::vector<Message>& log) {
  const auto begin = std::find_if(log.begin(), log.end(),
                                  [](const Message& m) { return IsRequest(m, msg::kBeginUpdate); });
  if (begin == log.end()) return {};
  auto first = begin;
  while (first != log.begin() && !IsIdentityRequest(*first)) --first;
  auto last = std::find_if(begin, log.end(), [](const Message& m) {
    return IsRequest(m, msg::kEndUpdate) || IsIdentityRequest(m);
  });
  if (last != log.end() && !IsIdentityRequest(*last)) {
    last = std::find_if(last, log.end(), [](const Message& m) { return !m.received; });
    if (last != log.end()) ++last;
  }
  return {first, last};
}

// The least time the model spends on `messages`: each message's crossing of the link, and the
// flash's time for every erase and block.
struct Floor {
  double linkS = 0, flashS = 0;
  int requests = 0, erases = 0, blocks = 0;
  double longestMessageS = 0;  // the longest crossing of one message
  double Total() const { return linkS + flashS; }
};

Floor FloorOf(const std::vector<Message>& messages, double linkBytesPerSecond) {
  Floor f;
  std::uint64_t bytes = 0;
  for (const Message& m : messages) {
    bytes += m.bytes.size();
    f.longestMessageS =
        std::max(f.longestMessageS, static_cast<double>(m.bytes.size()) / linkBytesPerSecond);
    if (!m.received) continue;
    const msg::Received r = msg::Recognise(m.bytes.data(), m.bytes.size());
    // The program's Status answers to what the device sent unasked are not requests.
    if (r.kind != msg::Kind::Manufacturer || r.command != msg::kStatus) ++f.requests;
    std::uint32_t address = 0, count = 0;
    msg::WriteBlockRequest block{};
    if (msg::ParseEraseFlash(m.bytes.data(), m.bytes.size(), &address, &count)) {
      ++f.erases;
      // As the device counts it: every 4 KB begun.
      f.flashS += kEraseMs / 1000.0 * ((count + kBlockSize - 1) / kBlockSize);
    } else if (msg::ParseWriteBlock(m.bytes.data(), m.bytes.size(), &block)) {
      ++f.blocks;
      f.flashS += kProgramMs / 1000.0;
    }
  }
  f.linkS = static_cast<double>(bytes) / linkBytesPerSecond;
  return f;
}

// Where the update's time went as the device saw it. In process, the link holds the program's
// send while a message crosses, and the log stamps it once it has crossed; a sent message is
// stamped once it has crossed too. So between the start of the first crossing and the last stamp
// the device was either busy (the model's time, and what its sleeps overran) or waiting for the
// program's next request to start crossing.
struct Timeline {
  double spanS = 0;    // the first request's crossing to the last answer's end
  double waitedS = 0;  // the device waiting for the program: each answer to the next request
};

Timeline TimelineOf(const std::vector<Message>& messages, double linkBytesPerSecond) {
  Timeline t;
  if (messages.empty()) return t;
  const auto crossingMs = [&](const Message& m) {
    return static_cast<double>(m.bytes.size()) * 1000.0 / linkBytesPerSecond;
  };
  std::optional<double> lastSent;
  for (const Message& m : messages) {
    if (!m.received) {
      lastSent = m.ms;
    } else if (lastSent) {
      t.waitedS += std::max(0.0, m.ms - crossingMs(m) - *lastSent) / 1000.0;
    }
  }
  const Message& first = messages.front();
  t.spanS = (messages.back().ms - (first.ms - (first.received ? crossingMs(first) : 0.0))) / 1000.0;
  return t;
}

// A q8updater-cli process with the in-process simulator, in a lock folder of its own so that no
// other copy on the machine takes its instance slot.
class Cli {
 public:
  Cli(const std::vector<std::string>& args, const std::string& lockDir) {
    std::vector<std::string> argv = {Q8_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess::Options options;
    options.out = ChildProcess::Stream::Pipe;
    options.err = ChildProcess::Stream::Null;
    // The in-process ports alone: a JACK server that happens to run stays out of the lists.
    options.env = {"Q8UPDATER_LOCK_DIR=" + lockDir, "JACK_DEFAULT_SERVER=q8-bench-speed-none"};
    process_.emplace(argv, options);
  }
  ChildProcess& process() { return *process_; }

 private:
  std::optional<ChildProcess> process_;
};

// No update here takes longer, at any time scale it is run at.
constexpr auto kLongest = std::chrono::minutes(15);

struct JsonUpdate {
  int status = -1;
  nlohmann::json doc;  // null when the program printed none
  double processS = 0;
  std::vector<Message> messages;  // the update's, from the simulator's log
};

// The trace of the usb update, for its replay; empty until that update has completed.
std::string g_usbTrace;

// `execute --json` over `device` (--simulate=PROFILE, or --sim-replay TRACE) at `scale`, with a
// trace to `trace` when one is given.
JsonUpdate RunJsonUpdate(const std::vector<std::string>& device, int scale, const std::string& dir,
                         const std::string& trace = "") {
  const std::string log = dir + "/sim.log";
  const auto start = Clock::now();
  std::vector<std::string> args = device;
  for (const std::string& word :
       {std::string("--time-scale"), std::to_string(scale), std::string("--sim-log"), log})
    args.push_back(word);
  if (!trace.empty()) {
    args.push_back("--trace");
    args.push_back(trace);
  }
  args.push_back("execute");
  args.push_back("--json");
  Cli cli(args, dir);
  const std::string out = cli.process().ReadAll(start + kLongest);
  JsonUpdate u;
  u.status = cli.process().WaitOrKill(std::chrono::seconds(30));
  u.processS = Seconds(Clock::now() - start);
  u.doc = nlohmann::json::parse(out, nullptr, false);
  if (u.doc.is_discarded()) u.doc = nullptr;
  u.messages = UpdateMessages(ReadLog(log));
  std::remove(log.c_str());
  return u;
}

// A full update over `link` (the link's rate in bytes a second) with the flash model, at `scale`:
// its time against the floor.
void MeasureLinkEfficiency(benchmark::State& state, const std::string& link,
                           double linkBytesPerSecond, int scale, const std::string& trace = "") {
  const ScratchDir scratch("q8-bench-speed");
  if (scratch.Path().empty()) {
    state.SkipWithError("no scratch folder");
    return;
  }
  for (auto _ : state) {
    const JsonUpdate u = RunJsonUpdate({"--simulate=link=" + link + "," + kFlashModel}, scale,
                                       scratch.Path().string(), trace);
    const Floor floor = FloorOf(u.messages, linkBytesPerSecond);
    const auto field = [&](const char* pointer) {
      const nlohmann::json::json_pointer at(pointer);
      return u.doc.is_object() && u.doc.contains(at) ? u.doc.at(at) : nlohmann::json();
    };
    const auto number = [&](const char* pointer) {
      const nlohmann::json value = field(pointer);
      return value.is_number() ? value.get<double>() : 0.0;
    };
    if (u.status != 0 || field("/outcome/result") != "completed") {
      // Why, in the terms of the run: the outcome, the repeats, and how the longest message's
      // crossing compares with the block's wait.
      const nlohmann::json text = field("/outcome/text");
      char why[320];
      std::snprintf(why, sizeof why,
                    "the update over link=%s did not complete (exit %d): %s after %.1f s, %.0f "
                    "blocks resent; the longest message takes %.0f ms on the link, the block "
                    "wait is %u ms",
                    link.c_str(), u.status,
                    text.is_string() ? text.get<std::string>().c_str() : "no document",
                    u.doc.is_object() ? number("/seconds") : u.processS,
                    number("/repeats/blocksResent"), floor.longestMessageS * 1000.0, kBlockWaitMs);
      state.SkipWithError(why);
      break;
    }
    const double updateS = number("/seconds");
    const double repeats = number("/repeats/blocksResent") + number("/repeats/erasesRepeated");
    const double pausesS = (kPauseAfterBeginMs + kRepeatPauseMs * repeats) / 1000.0 / scale;
    const double floorS = floor.Total() / scale;
    state.SetIterationTime(updateS);
    state.counters["update_s"] = updateS;
    state.counters["floor_s"] = floorS;
    state.counters["update_per_floor"] = updateS / floorS;
    state.counters["link_s"] = floor.linkS / scale;
    state.counters["flash_s"] = floor.flashS / scale;
    state.counters["overhead_s"] = updateS - floorS;
    // The overhead in parts: the fixed pauses; the rest of the device's waits for the program;
    // the device's sleeps beyond the model; the click to the first request and the last answer
    // to the update's end.
    // The log counts real milliseconds: at a time scale the link crosses that much faster.
    const Timeline timeline = TimelineOf(u.messages, linkBytesPerSecond * scale);
    state.counters["pauses_s"] = pausesS;
    state.counters["program_beyond_pauses_s"] = timeline.waitedS - pausesS;
    state.counters["sim_beyond_model_s"] = timeline.spanS - timeline.waitedS - floorS;
    state.counters["before_first_and_after_last_s"] = updateS - timeline.spanS;
    // What the program spends beyond the model and its fixed pauses, per request: sending,
    // taking the answer on its 1 ms timer, the window's steps. The timer is never scaled.
    state.counters["overhead_ms_per_request_beyond_pauses"] =
        (updateS - floorS - pausesS) * 1000.0 / floor.requests;
    state.counters["requests"] = floor.requests;
    state.counters["erases"] = floor.erases;
    state.counters["blocks"] = floor.blocks;
    state.counters["repeats"] = repeats + number("/repeats/stretchesRedone");
    state.counters["process_s"] = u.processS;
    if (scale != 1) {
      // At real time this update stands for `scale` times as long; the program's own time per
      // request, which the scale does not shorten, is counted that many times over in it.
      state.counters["stands_for_s"] = updateS * scale;
      state.counters["floor_at_scale_1_s"] = floor.Total();
    }
  }
}

// Where the usb update's trace and the time it recorded are kept for the replay.
struct RecordedUpdate {
  std::optional<ScratchDir> dir;
  std::string trace;
  double seconds = 0;
};
RecordedUpdate& Recorded() {
  static RecordedUpdate recorded;
  return recorded;
}

void BM_LinkEfficiencyUsb(benchmark::State& state) {
  RecordedUpdate& recorded = Recorded();
  recorded.dir.emplace("q8-bench-speed-trace");
  const std::string trace = recorded.dir->Path().string() + "/usb.trace";
  MeasureLinkEfficiency(state, "usb", sim::kUsbLinkBytesPerSecond, 1, trace);
  if (state.counters.count("update_s") != 0) {
    recorded.trace = trace;
    recorded.seconds = state.counters["update_s"];
  }
}
BENCHMARK(BM_LinkEfficiencyUsb)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// The usb update again, its device played back from its trace.
void BM_ReplayOfTheUsbUpdate(benchmark::State& state) {
  const RecordedUpdate& recorded = Recorded();
  const ScratchDir scratch("q8-bench-speed");
  if (recorded.trace.empty() || scratch.Path().empty()) {
    state.SkipWithError(
        "no trace of a completed usb update to play back (run BM_LinkEfficiencyUsb)");
    return;
  }
  for (auto _ : state) {
    const JsonUpdate u =
        RunJsonUpdate({"--sim-replay", recorded.trace}, 1, scratch.Path().string());
    if (u.status != 0 || !u.doc.is_object() || u.doc["outcome"]["result"] != "completed") {
      state.SkipWithError("the replayed update did not complete");
      break;
    }
    const double replayS = u.doc["seconds"].get<double>();
    state.SetIterationTime(replayS);
    state.counters["recorded_s"] = recorded.seconds;
    state.counters["replay_s"] = replayS;
    state.counters["replay_per_recorded"] = replayS / recorded.seconds;
  }
}
BENCHMARK(BM_ReplayOfTheUsbUpdate)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// About 9 minutes of modelled time: run at a tenth of it.
void BM_LinkEfficiencyDin(benchmark::State& state) {
  MeasureLinkEfficiency(state, "din", sim::kDinLinkBytesPerSecond, 10);
}

// One `update P%  R KB/s  M:SS left` line and when it arrived.
struct TimeLeftSample {
  int percent = 0;
  double shownS = 0;
  Clock::time_point at;
};

void BM_TimeLeftUsb(benchmark::State& state) {
  const ScratchDir scratch("q8-bench-speed");
  if (scratch.Path().empty()) {
    state.SkipWithError("no scratch folder");
    return;
  }
  for (auto _ : state) {
    const auto start = Clock::now();
    Cli cli({"--simulate=link=usb", "execute"}, scratch.Path().string());
    std::vector<TimeLeftSample> samples;
    std::optional<Clock::time_point> end;
    while (const auto line = cli.process().ReadLine(start + kLongest)) {
      const auto at = Clock::now();
      TimeLeftSample s;
      int minutes = 0, seconds = 0;
      double rate = 0;
      if (std::sscanf(line->c_str(), "update %d%% %lf KB/s %d:%d left", &s.percent, &rate, &minutes,
                      &seconds) == 4) {
        s.shownS = minutes * 60.0 + seconds;
        s.at = at;
        samples.push_back(s);
      } else if (line->rfind("Wrote ", 0) == 0) {
        end = at;  // the summary line: the update has ended
      }
    }
    const int status = cli.process().WaitOrKill(std::chrono::seconds(30));
    if (status != 0 || !end || samples.empty()) {
      state.SkipWithError("the update failed, or showed no time left");
      break;
    }
    double worst = 0, worstLong = 0, worstAbs = 0, worstRealS = 0, worstShownS = 0;
    double longestOverBudgetS = 0;  // the most time really left at a sample beyond 10 %
    int counted = 0, overBudget = 0;
    for (const TimeLeftSample& s : samples) {
      if (s.percent < 10) continue;
      ++counted;
      const double realS = Seconds(*end - s.at);
      const double error = std::abs(s.shownS - realS);
      const double relative = realS > 0 ? error / realS : HUGE_VAL;
      if (relative > worst) {
        worst = relative;
        worstRealS = realS;
        worstShownS = s.shownS;
      }
      if (relative > 0.10) {
        ++overBudget;
        longestOverBudgetS = std::max(longestOverBudgetS, realS);
      }
      if (realS >= 10) worstLong = std::max(worstLong, relative);
      worstAbs = std::max(worstAbs, error);
    }
    state.SetIterationTime(Seconds(*end - start));
    state.counters["samples_from_10pct"] = counted;
    state.counters["max_rel_error_from_10pct"] = worst;
    state.counters["max_rel_error_10s_left"] = worstLong;
    state.counters["max_abs_error_s"] = worstAbs;
    state.counters["samples_over_10pct"] = overBudget;
    state.counters["most_real_left_over_10pct_s"] = longestOverBudgetS;
    // Where the worst relative error was: the time that really remained and what was shown.
    state.counters["worst_real_left_s"] = worstRealS;
    state.counters["worst_shown_left_s"] = worstShownS;
    state.counters["last_real_left_s"] = Seconds(*end - samples.back().at);
    state.counters["last_shown_left_s"] = samples.back().shownS;
  }
}
BENCHMARK(BM_TimeLeftUsb)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The link=din run takes a minute even at a tenth of its time: a quick run leaves it out.
  const char* skip = std::getenv("Q8_BENCH_SKIP_DIN");
  if (skip == nullptr || std::string(skip).empty() || std::string(skip) == "0")
    benchmark::RegisterBenchmark("BM_LinkEfficiencyDin", BM_LinkEfficiencyDin)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
