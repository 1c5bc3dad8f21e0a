// Instance slots with real processes: each copy is a process of its own that takes the lowest
// free slot through the named mutexes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string kTitle = "KORU Q8 System v1.30 Updater";

// One running copy of the program.
class Copy {
 public:
  explicit Copy(const std::string& runtimeDir) {
    int in[2], out[2];
    // Close-on-exec, so that no other copy inherits this one's ends of the pipes.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtimeDir,
                                    "TSAN_OPTIONS=" + Env("TSAN_OPTIONS"),
                                    "ASAN_OPTIONS=" + Env("ASAN_OPTIONS")};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(Q8_SLOT_PROBE), nullptr};
    if (posix_spawn(&pid_, Q8_SLOT_PROBE, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = fdopen(out[0], "r");
  }
  ~Copy() {
    Close();
    if (stdout_) fclose(stdout_);
  }
  // Reads lines until one starts "SLOT" or "END"; returns the lines read.
  std::vector<std::string> Started() {
    std::vector<std::string> lines;
    char line[512];
    while (stdout_ && std::fgets(line, sizeof line, stdout_)) {
      std::string s(line);
      if (!s.empty() && s.back() == '\n') s.pop_back();
      lines.push_back(s);
      if (s.rfind("SLOT ", 0) == 0 || s == "END") break;
    }
    return lines;
  }
  // Closes the window and waits for the process; its exit status.
  int Close() {
    if (stdin_ >= 0) {
      close(stdin_);
      stdin_ = -1;
    }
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
  FILE* stdout_ = nullptr;
  int exit_ = -1;
};

class Slots : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/q8slots-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
    chmod(dir.c_str(), 0700);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::unique_ptr<Copy> Start() { return std::make_unique<Copy>(dir); }
  std::string dir;
};

TEST_F(Slots, FirstCopyTakesSlotOneAndASecondSlotTwo) {
  auto first = Start();
  EXPECT_EQ(first->Started().back(), "SLOT 1 " + kTitle);
  auto second = Start();
  EXPECT_EQ(second->Started().back(), "SLOT 2 " + kTitle + " (2)");
  EXPECT_EQ(second->Close(), 0);
  EXPECT_EQ(first->Close(), 0);
}

TEST_F(Slots, ClosingSlotOneFreesItForTheNextCopy) {
  auto first = Start();
  ASSERT_EQ(first->Started().back(), "SLOT 1 " + kTitle);
  auto second = Start();
  ASSERT_EQ(second->Started().back(), "SLOT 2 " + kTitle + " (2)");
  first->Close();
  auto third = Start();
  EXPECT_EQ(third->Started().back(), "SLOT 1 " + kTitle);
}

TEST_F(Slots, TheTwentyFirstCopyIsRefusedWithABoxAndNoWindow) {
  std::vector<std::unique_ptr<Copy>> copies;
  for (int n = 1; n <= 20; ++n) {
    copies.push_back(Start());
    const std::string expected =
        "SLOT " + std::to_string(n) + " " + kTitle + (n == 1 ? "" : " (" + std::to_string(n) + ")");
    ASSERT_EQ(copies.back()->Started().back(), expected);
  }
  auto refused = Start();
  const std::vector<std::string> lines = refused->Started();
  // MB_OK with the exclamation mark (0x30) that the framework adds, captioned with the
  // executable's name.
  const std::vector<std::string> expected = {
      "BOX q8_slot_probe|48|It is forbidden to launch more than 20 instance of this application.",
      "END"};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(refused->Close(), 0);
}

TEST_F(Slots, ASlotNameThatCannotBeCreatedIsSkipped) {
  // A directory where slot 1's lock file would be: the name can be neither created nor opened.
  const std::string slot1 = dir + "/mutex-KORU%20Q8%20System%20v1%2E30%20Updater.lock";
  ASSERT_EQ(mkdir(slot1.c_str(), 0700), 0);
  auto copy = Start();
  EXPECT_EQ(copy->Started().back(), "SLOT 2 " + kTitle + " (2)");
}

}  // namespace
