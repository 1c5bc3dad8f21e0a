// Twenty-five copies of the program released at the same instant race for the twenty instance
// slots: each slot is taken exactly once, and the five copies left over show the refusal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kTitle = "KORU Q8 System v1.30 Updater";

// One copy of the program, held at a start gate: a shell that waits for a line from the gate (a
// FIFO), then becomes the program.
class GatedCopy {
 public:
  GatedCopy(const std::string& runtimeDir, const std::string& gate) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtimeDir,
                                    "TSAN_OPTIONS=" + Env("TSAN_OPTIONS"),
                                    "ASAN_OPTIONS=" + Env("ASAN_OPTIONS")};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string script = "read -r _ < '" + gate + "'; exec '" + Q8_SLOT_PROBE + "'";
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), script.data(), nullptr};
    if (posix_spawn(&pid_, "/bin/sh", &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~GatedCopy() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    Close();
    if (stdout_ >= 0) close(stdout_);
  }
  // Lines up to the first that starts "SLOT " or is "END", reading no later than `deadline`.
  std::vector<std::string> Started(Clock::time_point deadline) {
    std::vector<std::string> lines;
    std::string line;
    while (stdout_ >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{stdout_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char c;
      if (read(stdout_, &c, 1) != 1) break;
      if (c != '\n') {
        line += c;
        continue;
      }
      lines.push_back(line);
      if (line.rfind("SLOT ", 0) == 0 || line == "END") break;
      line.clear();
    }
    return lines;
  }
  // Closes the window and waits for the process; its exit status.
  int Close() {
    if (stdin_ >= 0) close(stdin_), stdin_ = -1;
    if (pid_ <= 0) return exit_;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_;
  }

 private:
  static std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
  }
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int exit_ = -1;
};

TEST(SlotRace, TwentyFiveCopiesAtOnceTakeSlotsOneToTwentyOnceAndFiveAreRefused) {
  char templ[] = "/tmp/q8race-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const std::string dir = templ;
  const std::string gate = dir + "/gate";
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);

  std::vector<std::unique_ptr<GatedCopy>> copies;
  for (int n = 0; n < 25; ++n) copies.push_back(std::make_unique<GatedCopy>(dir, gate));
  // One write releases every copy waiting at the gate together; each takes one line, so a copy
  // that reaches the gate late still finds its own.
  const int gateFd = open(gate.c_str(), O_WRONLY);
  ASSERT_GE(gateFd, 0);
  const std::string lines(copies.size(), '\n');
  ASSERT_EQ(write(gateFd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));

  const auto deadline = Clock::now() + std::chrono::minutes(2);
  std::vector<int> slots;
  int refused = 0;
  const std::vector<std::string> refusal = {
      "BOX q8_slot_probe|48|It is forbidden to launch more than 20 instance of this application.",
      "END"};
  for (auto& copy : copies) {
    const auto lines = copy->Started(deadline);
    ASSERT_FALSE(lines.empty()) << "a copy said nothing";
    if (lines == refusal) {
      ++refused;
      EXPECT_EQ(copy->Close(), 0);
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << lines.front();
    const std::string& line = lines[0];
    ASSERT_EQ(line.rfind("SLOT ", 0), 0u) << line;
    const int slot = std::stoi(line.substr(5));
    slots.push_back(slot);
    EXPECT_EQ(line, "SLOT " + std::to_string(slot) + " " + kTitle +
                        (slot == 1 ? "" : " (" + std::to_string(slot) + ")"));
  }
  std::sort(slots.begin(), slots.end());
  std::vector<int> expected(20);
  for (int n = 0; n < 20; ++n) expected[n] = n + 1;
  EXPECT_EQ(slots, expected);
  EXPECT_EQ(refused, 5);
  for (auto& copy : copies) EXPECT_EQ(copy->Close(), 0);
  close(gateFd);
  std::filesystem::remove_all(dir);
}

}  // namespace
