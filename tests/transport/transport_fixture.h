// The transport tests' JACK server and child processes. scripts/test starts a server of its own
// name and says it in Q8_JACK_SERVER; these tests then talk to it alone (JACK_DEFAULT_SERVER,
// which every child inherits), and fail without it. Run by hand without Q8_JACK_SERVER, they use
// the default server and skip when none runs.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <system_ports.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "device_files.h"
#include "scoped_state.h"
#include "scratch_dir.h"

namespace transport {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The server that scripts/test names is the default of this test program and of every child it
// starts, from before the first test until after the last, when the variable is put back.
class TestServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const char* name = std::getenv("Q8_JACK_SERVER")) jackServer_.Set(name);
  }

 private:
  ScopedEnvironmentVariable jackServer_{"JACK_DEFAULT_SERVER"};
};
inline ::testing::Environment* const g_testServer =
    ::testing::AddGlobalTestEnvironment(new TestServerEnvironment);

// Empty when the server is there; otherwise why not.
inline std::string UseTestServer() {
  const char* name = std::getenv("Q8_JACK_SERVER");
  if (!plat::midi::JackServerRuns())
    return name ? std::string("JACK server ") + name + " does not answer" : "no JACK server runs";
  return "";
}

// In a test body: fails when scripts/test promised a server, skips when none was asked for.
#define Q8_REQUIRE_JACK_SERVER()                                   \
  do {                                                             \
    const std::string why = ::transport::UseTestServer();          \
    if (!why.empty()) {                                            \
      if (std::getenv("Q8_JACK_SERVER") != nullptr) FAIL() << why; \
      GTEST_SKIP() << why;                                         \
    }                                                              \
  } while (0)

using ::Slurp;  // device_files.h

// A child process with its standard output and error in files.
class Process : public ChildProcess {
 public:
  Process(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err,
          const fs::path& lockDir)
      : ChildProcess(argv, Options(out, err, lockDir)), out_(out), err_(err) {}

  std::string Out() const { return Slurp(out_); }
  std::string Err() const { return Slurp(err_); }

  // Waits until `text` shows in its output (standard error when `err`); false when it ended or
  // the deadline passed first.
  bool WaitForText(const std::string& text, bool err, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    auto shown = [&] { return (err ? Err() : Out()).find(text) != std::string::npos; };
    while (Clock::now() < deadline) {
      if (shown()) return true;
      if (Wait(std::chrono::milliseconds(0)) >= 0) return shown();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  static ChildProcess::Options Options(const fs::path& out, const fs::path& err,
                                       const fs::path& lockDir) {
    ChildProcess::Options o;
    o.out = Stream::File;
    o.outFile = out.string();
    o.err = Stream::File;
    o.errFile = err.string();
    o.env = {"Q8UPDATER_LOCK_DIR=" + lockDir.string()};
    return o;
  }

  fs::path out_, err_;
};

// A folder of the test's own, which also serves as the lock folder of the instance slots, so
// that the copies started by one test number their slots from 1.
class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.empty()); }
  void TearDown() override {
    if (!HasFailure()) return;
    scratch.Keep();  // the logs and flash dumps of a failure stay for a look
    std::cerr << "the test's files are kept in " << dir.string() << "\n";
  }

  // q8sim with ports called `name`, once its ports are open; `extra` are further options.
  std::unique_ptr<Process> StartSim(const std::string& name, const std::string& tag,
                                    const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {Q8SIM_PATH, "--name", name};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto sim = std::make_unique<Process>(argv, dir / (tag + ".out"), dir / (tag + ".err"), dir);
    EXPECT_TRUE(sim->WaitForText("open on JACK", true, std::chrono::seconds(20)))
        << name << ": " << sim->Err();
    return sim;
  }
  // q8updater-cli with `args`, under a hard time limit.
  std::unique_ptr<Process> StartCli(const std::vector<std::string>& args, const std::string& tag) {
    std::vector<std::string> argv = {"/usr/bin/timeout", "-s", "KILL", "150", Q8_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Process>(argv, dir / (tag + ".out"), dir / (tag + ".err"), dir);
  }
  // Stops q8sim as a user would (its log and flash are written then); its exit status.
  static int StopSim(Process& sim) {
    kill(sim.Pid(), SIGTERM);
    return sim.Wait(std::chrono::seconds(30));
  }

  ScratchDir scratch{"q8transport-" + TestName()};
  const fs::path dir = scratch.Path();

 private:
  static std::string TestName() {
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(test.begin(), test.end(), '/', '_');  // parameterised names have slashes
    return test;
  }
};

// A simulator log without its times: "rx HEX" and "tx HEX", one message a line.
inline std::vector<std::string> Messages(const fs::path& log) {
  std::vector<std::string> lines;
  std::istringstream in(Slurp(log));
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find(' ');
    lines.push_back(space == std::string::npos ? line : line.substr(space + 1));
  }
  return lines;
}

}  // namespace transport
