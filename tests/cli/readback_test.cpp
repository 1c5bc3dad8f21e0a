// Read-back through the real executable against the built-in simulator: execute --verify,
// verify, dump, --trace and --json, judged by exit status, output, the simulator's log and flash.
#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "cli_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One line of the simulator's log: "ELAPSED_MS rx|tx HEX ...", or of a trace: "... out|in ...".
struct Line {
  std::string direction;
  Bytes bytes;
};

std::vector<Line> Lines(const std::string& text) {
  std::vector<Line> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string elapsed, direction, byte;
    words >> elapsed >> direction;
    Line l{direction, {}};
    while (words >> byte)
      l.bytes.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
    lines.push_back(std::move(l));
  }
  return lines;
}

std::uint32_t Septets(const Bytes& m, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 4; i >= 0; --i) v = (v << 7) | (m[at + static_cast<std::size_t>(i)] & 0x7F);
  return v;
}

// The updater's manufacturer requests in the simulator's log, in order; without its sync reads
// (5 to 64 bytes), which go out between the others.
struct Request {
  std::uint8_t command;
  std::uint32_t address = 0, count = 0;
};

std::vector<Request> Requests(const std::string& log) {
  std::vector<Request> out;
  for (const Line& l : Lines(log)) {
    const Bytes& m = l.bytes;
    if (l.direction != "rx" || m.size() < 6 || m[1] != 0x52) continue;
    Request r{m[4]};
    if ((r.command == 0x02 || r.command == 0x0A) && m.size() >= 15) r.address = Septets(m, 5);
    if (r.command == 0x60 && m.size() >= 16) {
      r.address = Septets(m, 6);
      r.count = Septets(m, 11);
      if (r.count >= 5 && r.count <= 64) continue;
    }
    out.push_back(r);
  }
  return out;
}

class ReadBackTest : public CliTest {
 protected:
  fs::path log = dir / "sim.log", flash = dir / "flash.bin";
  std::string Sim(const std::string& profile = "") {
    return "--simulate" + (profile.empty() ? "" : "=" + profile) + " --sim-log '" + log.string() +
           "' --sim-flash '" + flash.string() + "' ";
  }
  // The flash of a device that an update without faults left, from a run of its own.
  std::string UpdatedFlash() {
    const fs::path plain = dir / "plain.bin";
    EXPECT_EQ(Run("--simulate --quiet --sim-flash '" + plain.string() + "' execute").code, 0);
    return Slurp(plain);
  }
};

TEST_F(ReadBackTest, ExecuteVerifyReadsBackExactlyTheWrittenRegionsBeforeEndUpdate) {
  const Result r = Run(Sim() + "--quiet execute --verify");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto requests = Requests(Slurp(log));
  std::size_t lastWrite = 0, end = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].command == 0x02) lastWrite = i;
    if (requests[i].command == 0x04) end = i;
  }
  ASSERT_GT(end, lastWrite);
  // Between the last block and End Update: reads only, of at most 4096 bytes each.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> reads;
  for (std::size_t i = lastWrite + 1; i < end; ++i) {
    ASSERT_EQ(requests[i].command, 0x60) << i;
    EXPECT_LE(requests[i].count, 4096u);
    reads.emplace_back(requests[i].address, requests[i].address + requests[i].count);
  }
  // Together they cover the written regions (BOOT, PRESET, SYSTEM, its version block side by
  // side from 0 to 0x171000, and SUBMCU), each byte once, and nothing else.
  std::sort(reads.begin(), reads.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> covered;
  for (const auto& r : reads) {
    if (!covered.empty()) {
      ASSERT_LE(covered.back().second, r.first) << "read twice";
    }
    if (!covered.empty() && covered.back().second == r.first)
      covered.back().second = r.second;
    else
      covered.push_back(r);
  }
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{0x000000, 0x171000},
                                                                         {0x1C7000, 0x1CC000}};
  EXPECT_EQ(covered, expected);
  EXPECT_TRUE(Slurp(flash) == UpdatedFlash());
}

// Each read-back's progress lines show its own place: 0 % when it starts, whatever the bar
// showed before it; a dump says that it reads.
TEST_F(ReadBackTest, ProgressLinesShowEachReadsOwnPlaceAndWhatItDoes) {
  const Result verified = Run("--simulate execute --verify");
  ASSERT_EQ(verified.code, 0) << verified.err;
  const fs::path out = dir / "dump.bin";
  const Result dumped = Run("--simulate dump '" + out.string() + "' --range 0x40000:0x20000");
  ASSERT_EQ(dumped.code, 0) << dumped.err;
  const struct {
    const Result& run;
    std::string label, other;
    std::size_t starts;  // reads that start: the check before Begin Update, then one per region
  } cases[] = {{verified, "Verifying", "Reading", 6}, {dumped, "Reading", "Verifying", 1}};
  for (const auto& c : cases) {
    std::size_t starts = 0;
    std::istringstream lines(c.run.out);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_EQ(line.find(c.other), std::string::npos) << line;
      const std::size_t at = line.find(c.label + "  0 / ");
      if (at == std::string::npos) continue;
      ++starts;
      EXPECT_EQ(line.substr(at - 6, 6), "  0%  ") << line;
    }
    EXPECT_EQ(starts, c.starts) << c.run.out;
  }
}

TEST_F(ReadBackTest, ARegionThatReadsBackWrongOnceIsRewrittenOnce) {
  const Result r = Run(Sim("corrupt@66000=1") + "--quiet execute --verify");
  ASSERT_EQ(r.code, 0) << r.err;
  const auto requests = Requests(Slurp(log));
  int erases = 0, firstBlock = 0;
  for (const Request& q : requests) {
    erases += q.command == 0x0A && q.address == 0x66000;
    firstBlock += q.command == 0x02 && q.address == 0x66000;
  }
  EXPECT_EQ(erases, 2);
  EXPECT_EQ(firstBlock, 2);
  EXPECT_EQ(requests.back().command, 0x04);
  EXPECT_TRUE(Slurp(flash) == UpdatedFlash());
}

TEST_F(ReadBackTest, ARegionThatStillDiffersFailsAndLeavesTheDeviceInUpdateMode) {
  const Result r = Run(Sim("corrupt@66000") + "--quiet execute --verify");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: verification failed: SYSTEM differs at 0x66000\n");
  for (const Request& q : Requests(Slurp(log))) EXPECT_NE(q.command, 0x04);
}

// A rewrite that fails part-way: the version block was erased before it, and is not written
// again, so the device never claims the new SYSTEM version over a SYSTEM region it lacks.
TEST_F(ReadBackTest, ARewriteThatFailsLeavesNoVersionThatClaimsTheUpdate) {
  const Result r =
      Run(Sim("corrupt@66000=1,write@67000=1A32R") + "--time-scale 20 --quiet execute --verify");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: Transfer error occurred.\n");
  const auto requests = Requests(Slurp(log));
  std::vector<std::uint32_t> erases;
  for (const Request& q : requests)
    if (q.command == 0x0A) erases.push_back(q.address);
  // The plan's five erases, then the rewrite's: the version block's first.
  ASSERT_EQ(erases.size(), 7u);
  EXPECT_EQ(erases[5], 0x170000u);
  EXPECT_EQ(erases[6], 0x66000u);

  const Result versions = Run(Sim() + "--json version-check");
  ASSERT_EQ(versions.code, 0) << versions.err;
  EXPECT_NE(nlohmann::json::parse(versions.out)["SYSTEM"]["device"], "1.30") << versions.out;
}

// A transport that loses answers (here one in twenty acknowledgements and longer read answers,
// the device having acted on each) and a device that sends messages unasked: the update still
// completes, and every region holds its image.
TEST_F(ReadBackTest, LostAndUnaskedAnswersStillEndInTheRightFlash) {
  for (const char* profile : {"lose=5,seed=3", "stray=12,seed=5", "lose=5,stray=12,seed=9"}) {
    SCOPED_TRACE(profile);
    fs::remove(flash);
    const Result r = Run(Sim(profile) + "--time-scale 10 --quiet execute");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(DifferenceFromImages(Slurp(flash)), "");
    int ends = 0;
    for (const Request& q : Requests(Slurp(log))) ends += q.command == 0x04;
    EXPECT_EQ(ends, 1);
  }
}

// Whatever makes execute --verify fail after the version block was written, the version block
// is erased before the failure is told: version-check never shows the new SYSTEM version.
TEST_F(ReadBackTest, AFailedVerificationLeavesNoVersionThatClaimsTheUpdate) {
  const struct {
    const char* profile;
    const char* err;
  } cases[] = {
      {"corrupt@170000", "Error: verification failed: SYSTEM VERSION differs at 0x170000\n"},
      {"read@170000=badcrc", "Error: The device did not answer a read of its flash at 0x170000.\n"},
      {"corrupt@1C7000", "Error: verification failed: SUBMCU differs at 0x1C7000\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    fs::remove(flash);
    const Result r = Run(Sim(c.profile) + "--time-scale 20 --quiet execute --verify");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, c.err);
    const Result versions = Run(Sim() + "--json version-check");
    ASSERT_EQ(versions.code, 0) << versions.err;
    EXPECT_NE(nlohmann::json::parse(versions.out)["SYSTEM"]["device"], "1.30") << versions.out;
  }
}

TEST_F(ReadBackTest, ShortReadsAreHalvedDownToWhatTheDeviceServes) {
  const Result r = Run(Sim("readmax=1024") + "--time-scale 20 --quiet execute --verify");
  ASSERT_EQ(r.code, 0) << r.err;
  const auto requests = Requests(Slurp(log));
  std::size_t lastWrite = 0;
  for (std::size_t i = 0; i < requests.size(); ++i)
    if (requests[i].command == 0x02) lastWrite = i;
  int reads = 0;
  for (std::size_t i = lastWrite + 1; i < requests.size(); ++i)
    if (requests[i].command == 0x60 && requests[i].count != 4) {
      EXPECT_EQ(requests[i].count, 1024u);
      ++reads;
    }
  EXPECT_GT(reads, 1000);
}

TEST_F(ReadBackTest, ADeviceThatServesNoUsefulReadIsRefusedBeforeAnythingIsErased) {
  const Result r = Run(Sim("readmax=4") + "--time-scale 20 --quiet execute --verify");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "Error: The device does not serve reads of 256 bytes: its flash cannot be read "
            "back.\n");
  for (const Request& q : Requests(Slurp(log))) {
    EXPECT_NE(q.command, 0x01);  // no Begin Update
    EXPECT_NE(q.command, 0x0A);
  }
}

TEST_F(ReadBackTest, VerifyAfterAnUpdateFindsEveryRegionTheSameAndAFreshDeviceDifferent) {
  ASSERT_EQ(Run(Sim() + "--quiet execute").code, 0);
  const Result same = Run(Sim() + "--quiet verify");
  EXPECT_EQ(same.code, 0) << same.err;
  EXPECT_EQ(same.out,
            "REGION           ADDRESS   SIZE      RESULT\n"
            "BOOT             0x000000  0x04B000  same\n"
            "PRESET           0x04B000  0x01B000  same\n"
            "SYSTEM           0x066000  0x10A000  same\n"
            "SYSTEM VERSION   0x170000  0x001000  same\n"
            "SUBMCU           0x1C7000  0x005000  same\n");
  for (const Request& q : Requests(Slurp(log))) {
    EXPECT_NE(q.command, 0x01);
    EXPECT_NE(q.command, 0x02);
    EXPECT_NE(q.command, 0x0A);
  }
  const Result fresh = Run("--simulate --quiet --json verify");
  EXPECT_EQ(fresh.code, 1);
  const auto doc = nlohmann::json::parse(fresh.out);
  EXPECT_EQ(doc["same"], false);
  ASSERT_EQ(doc["regions"].size(), 5u);
  EXPECT_EQ(doc["regions"][0]["region"], "BOOT");
  for (const auto& region : doc["regions"])
    EXPECT_EQ(region["result"].get<std::string>().rfind("differs at 0x", 0), 0u) << region;
}

TEST_F(ReadBackTest, DumpWritesTheFlashByteForByte) {
  const fs::path out = dir / "dump.bin", part = dir / "part.bin";
  const Result r = Run(Sim() + "--quiet dump '" + out.string() + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string device = Slurp(flash);
  ASSERT_EQ(device.size(), 0x1CC000u);
  EXPECT_TRUE(Slurp(out) == device);
  ASSERT_EQ(Run(Sim() + "--quiet dump '" + part.string() + "' --range 0x4AFFC:10").code, 0);
  EXPECT_EQ(Slurp(part), device.substr(0x4AFFC, 10));
  // Nothing else was left in the folder: no temporary file.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) files += entry.is_regular_file();
  EXPECT_EQ(files, 6);  // out, err, log, flash, dump.bin, part.bin
}

// A read that never gets an answer, and a device that then stays silent for the catching-up
// read too: the dump names the read that failed, exits 1 and writes no file.
TEST_F(ReadBackTest, AnUnansweredReadFailsTheDumpAndWritesNoFile) {
  const fs::path out = dir / "dump.bin";
  const Result r = Run("--simulate=read@4AFFC=silent --time-scale 100 --quiet dump '" +
                       out.string() + "' --range 0x4AFFC:4");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: The device did not answer a read of its flash at 0x4AFFC.\n");
  EXPECT_FALSE(fs::exists(out));
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos);
}

// A FILE that a dump cannot write is a usage error found before the device hears anything: the
// simulator's log holds no request, and nothing is left in the folder.
TEST_F(ReadBackTest, AFileThatCannotBeWrittenIsRefusedBeforeAnyRequest) {
  const fs::path folder = dir / "folder";
  ASSERT_TRUE(fs::create_directory(folder));
  const struct {
    fs::path file;
    std::string why;
  } cases[] = {{folder, "Is a directory"},
               {dir / "missing" / "dump.bin", "No such file or directory"}};
  for (const auto& c : cases) {
    const Result r = Run(Sim() + "--quiet dump '" + c.file.string() + "'");
    EXPECT_EQ(r.code, 2) << c.file;
    EXPECT_EQ(r.err, "q8updater-cli: cannot write " + c.file.string() + ": " + c.why + "\n");
    EXPECT_EQ(Slurp(log).find(" rx "), std::string::npos) << c.file << ": the device was asked";
    EXPECT_TRUE(fs::is_empty(folder));
  }
}

// A dump that was killed leaves its temporary file: the next dump to the same FILE takes it over,
// whether it succeeds or fails, and none is left after it. While a dump runs, a second one to the
// same FILE is refused before it asks the device anything.
TEST_F(ReadBackTest, ATemporaryFileThatAKilledDumpLeftGoesWithTheNextDump) {
  const fs::path out = dir / "dump.bin", part = dir / ".dump.bin.part", second = dir / "second.log";
  const struct {
    const char* next;  // the dump after the kill
    int code;
  } cases[] = {{"", 0}, {"=read@4AFFC=silent --time-scale 100", 1}};
  for (const auto& c : cases) {
    fs::remove(out);
    fs::remove(log);
    // Reads at 0x4000 are never answered: each of 32 tries waits 1 s.
    ChildProcess::Options o;
    o.out = ChildProcess::Stream::Null;
    o.err = ChildProcess::Stream::Null;
    o.env = {LockDir()};
    ChildProcess killed({Q8_CLI, "--simulate=read@4000=silent", "--sim-log", log.string(),
                         "--quiet", "dump", out.string()},
                        o);
    ASSERT_TRUE(WaitFor([&] { return Slurp(log).find(" rx ") != std::string::npos; }))
        << "the dump never got under way";
    ASSERT_TRUE(fs::exists(part));
    const Result refused =
        Run("--simulate --sim-log '" + second.string() + "' --quiet dump '" + out.string() + "'");
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(refused.err,
              "q8updater-cli: cannot write " + out.string() + ": another dump is writing it\n");
    EXPECT_EQ(Slurp(second).find(" rx "), std::string::npos) << "the device was asked";
    killed.Kill();
    killed.Wait(std::chrono::seconds(30));
    ASSERT_TRUE(fs::exists(part)) << "nothing left to take over";
    EXPECT_FALSE(fs::exists(out)) << "a partial file under the name";

    const Result next = Run("--simulate" + std::string(c.next) + " --sim-flash '" + flash.string() +
                            "' --quiet dump '" + out.string() + "' --range 0x4AFFC:4");
    EXPECT_EQ(next.code, c.code) << next.err;
    EXPECT_FALSE(fs::exists(part)) << c.next;
    if (c.code == 0) {
      EXPECT_EQ(Slurp(out), Slurp(flash).substr(0x4AFFC, 4));
    } else {
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

TEST_F(ReadBackTest, TraceHoldsTheSimulatorsMessagesWithTheDirectionsMirrored) {
  const fs::path trace = dir / "trace.txt";
  const Result r = Run(Sim() + "--quiet --trace '" + trace.string() + "' execute");
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<Bytes> sent, received, rx, tx;
  for (const Line& l : Lines(Slurp(trace))) {
    ASSERT_TRUE(l.direction == "out" || l.direction == "in") << l.direction;
    (l.direction == "out" ? sent : received).push_back(l.bytes);
  }
  for (const Line& l : Lines(Slurp(log))) (l.direction == "rx" ? rx : tx).push_back(l.bytes);
  EXPECT_GT(sent.size(), 380u);
  EXPECT_TRUE(sent == rx);
  EXPECT_TRUE(received == tx);
}

TEST_F(ReadBackTest, JsonOfListAndVersionCheckCarriesWhatTheTextShows) {
  const auto list = nlohmann::json::parse(Run("--simulate --json list").out);
  EXPECT_EQ(list["in"][0]["name"], "KORU Q8");
  EXPECT_EQ(list["in"][0]["selected"], true);
  EXPECT_EQ(list["out"][0]["index"], 0);
  const Result text = Run("--simulate version-check");
  ASSERT_EQ(text.code, 0);
  const Result json = Run("--simulate --json version-check");
  ASSERT_EQ(json.code, 0);
  const auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["SYSTEM"]["device"], "1.20");
  EXPECT_EQ(doc["SYSTEM"]["image"], "1.30");
  EXPECT_EQ(doc["BOOT"]["device"], "0.90");
  EXPECT_EQ(doc["SUBMCU"]["image"], "1.01");
  // The same versions as the report's text.
  for (const char* region : {"SYSTEM", "PRESET", "BOOT", "SUBMCU"})
    EXPECT_NE(
        text.out.find(std::string(region) + ":\t\t" + doc[region]["device"].get<std::string>()),
        std::string::npos)
        << region;
}

// execute --json, checked against the simulator's log of the same run: each region's Write Block
// and Erase Flash requests are what its size, its repeats and its rewrites add up to; the bytes
// are what the acknowledged blocks and the verification's reads carried; the versions are what
// the device held before and after; a failure's text is the one its box showed. Progress goes to
// standard error.
struct ExecuteCase {
  const char* name;
  const char* profile;
  const char* args;
  int code;
  int blocksResent, erasesRepeated, stretchesRedone;
};

class ExecuteJsonTest : public ReadBackTest, public ::testing::WithParamInterface<ExecuteCase> {};

TEST_P(ExecuteJsonTest, TheDocumentAddsUpToTheWire) {
  const ExecuteCase& c = GetParam();
  const Result run = Run(Sim(c.profile) + "--time-scale 20 --json " + c.args + " execute");
  ASSERT_EQ(run.code, c.code) << run.err;
  const auto doc = nlohmann::json::parse(run.out);
  EXPECT_NE(run.err.find("\nupdate "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("\nWrote " + std::to_string(doc["bytesWritten"].get<std::uint64_t>()) +
                         " bytes"),
            std::string::npos)
      << run.err;

  ASSERT_TRUE(doc["versions"]["before"].is_object()) << run.err;
  EXPECT_EQ(doc["ports"]["in"], "KORU Q8");
  EXPECT_EQ(doc["ports"]["out"], "KORU Q8");
  EXPECT_EQ(doc["versions"]["before"]["SYSTEM"]["device"], "1.20");
  EXPECT_EQ(doc["versions"]["before"]["BOOT"]["device"], "0.90");
  const auto& outcome = doc["outcome"];
  if (c.code == 0) {
    // The reads after the update start once its worker has ended: no "in progress" refusal.
    EXPECT_EQ(run.err.find("Error:"), std::string::npos) << run.err;
    ASSERT_TRUE(doc["versions"]["after"].is_object()) << run.err;
    EXPECT_EQ(outcome["result"], "completed");
    EXPECT_EQ(outcome["text"], "Version update completed.");
    for (const char* region : {"SYSTEM", "PRESET", "BOOT", "SUBMCU"})
      EXPECT_EQ(doc["versions"]["after"][region]["device"],
                doc["versions"]["after"][region]["image"])
          << region;
    // The device's own word: its flash holds the images.
    EXPECT_EQ(DifferenceFromImages(Slurp(flash)), "");
  } else {
    EXPECT_EQ(outcome["result"], "failed");
    EXPECT_NE(run.err.find("Error: " + outcome["text"].get<std::string>() + "\n"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(doc["versions"]["after"].is_null());
  }
  EXPECT_EQ(doc["repeats"]["blocksResent"], c.blocksResent);
  EXPECT_EQ(doc["repeats"]["erasesRepeated"], c.erasesRepeated);
  EXPECT_EQ(doc["repeats"]["stretchesRedone"], c.stretchesRedone);

  const std::vector<Request> requests = Requests(Slurp(log));
  // The verification's reads come after the first write (none of the verified cases puts a
  // stretch in doubt, whose checks would read too); the version reads ask for 4 bytes.
  std::size_t firstWrite = requests.size();
  for (std::size_t i = requests.size(); i-- > 0;)
    if (requests[i].command == 0x02) firstWrite = i;
  std::uint64_t written = 0, readBack = 0;
  double seconds = 0;
  for (const auto& region : doc["regions"]) {
    const std::uint32_t address = region["address"], size = region["size"];
    const int redone = region["redone"], resent = region["blocksResent"],
              repeated = region["erasesRepeated"];
    int writes = 0, erases = 0;
    std::uint64_t read = 0;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const Request& r = requests[i];
      const bool inside = r.address >= address && r.address < address + size;
      writes += r.command == 0x02 && inside;
      erases += r.command == 0x0A && r.address == address;
      if (r.command == 0x60 && inside && i > firstWrite && r.count > 4) read += r.count;
    }
    const int blocks = static_cast<int>((size + 4095) / 4096);
    SCOPED_TRACE(region["region"].get<std::string>());
    if (region["written"].get<bool>()) {
      EXPECT_EQ(writes, blocks * (1 + redone) + resent);
      EXPECT_EQ(erases, 1 + repeated);
      written += static_cast<std::uint64_t>(size) * static_cast<std::uint64_t>(1 + redone);
    } else if (writes > 0) {
      // The region whose writes failed: its last block went out every time and never counted.
      written += static_cast<std::uint64_t>(writes - resent - 1) * 4096;
    }
    if (doc["verify"].get<bool>()) {
      EXPECT_EQ(region["readBack"], "same");
      readBack += read;
    }
    if (writes > 0) {
      EXPECT_GT(region["seconds"].get<double>(), 0.0);
    }
    seconds += region["seconds"].get<double>();
  }
  EXPECT_EQ(doc["bytesWritten"], written);
  if (doc["verify"].get<bool>()) {
    EXPECT_EQ(doc["bytesReadBack"], readBack);
  } else {
    EXPECT_FALSE(doc.contains("bytesReadBack"));
  }
  // The regions' times are parts of the whole, and the rate is the bytes over the whole.
  const double whole = doc["seconds"];
  EXPECT_LT(seconds, whole);
  EXPECT_NEAR(doc["bytesPerSecond"].get<double>() * whole, static_cast<double>(written + readBack),
              1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ExecuteJsonTest,
    ::testing::Values(
        ExecuteCase{"Plain", "", "", 0, 0, 0, 0},
        ExecuteCase{"RefusedBlockAndErase", "write@70000=1R,erase@4B000=2R", "", 0, 1, 2, 0},
        // A doubled answer puts the stretch in doubt; a corrupted block makes it run again.
        ExecuteCase{"StretchRedone", "write@4B000=1D,corrupt@4C000=1", "", 0, 0, 2, 1},
        // The read-back finds SYSTEM wrong: it and the version block are written once more.
        ExecuteCase{"VerifyRewrites", "corrupt@70000=1", "--verify", 0, 0, 2, 0},
        // Refused until the block gives up: the update fails in SYSTEM.
        ExecuteCase{"Fails", "write@70000=40R", "", 1, 31, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
