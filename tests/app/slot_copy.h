// One running copy of a program that takes an instance slot, in a runtime directory of the
// test's: by default the slot probe (which prints the slot it got and keeps it until its standard
// input closes), or any program with its arguments, such as q8updater-cli.
// A copy may wait at a start gate, a FIFO, so that many copies can be released together.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

class SlotCopy {
 public:
  using Clock = std::chrono::steady_clock;

#ifdef Q8_SLOT_PROBE
  explicit SlotCopy(const std::string& runtimeDir, const std::string& gate = "")
      : SlotCopy(runtimeDir, gate, {Q8_SLOT_PROBE}) {}
#endif
  // Runs argv[0] (a path) with the rest of argv and the `extraEnv` entries (NAME=VALUE); with
  // `mergeStderr`, standard error goes into the same pipe as standard output.
  SlotCopy(const std::string& runtimeDir, const std::string& gate, std::vector<std::string> argv,
           bool mergeStderr = false, const std::vector<std::string>& extraEnv = {})
      : gated_(!gate.empty()) {
    int in[2], out[2];
    // Close-on-exec, so that no other copy inherits this one's ends of the pipes.
    if (argv.empty() || pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (mergeStderr) posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtimeDir,
                                    "TSAN_OPTIONS=" + Env("TSAN_OPTIONS"),
                                    "ASAN_OPTIONS=" + Env("ASAN_OPTIONS")};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // A gated copy is a shell that waits for a line from the gate, then becomes the program;
    // the gate and the words reach it as parameters, never as script text.
    std::vector<std::string> words;
    if (gated_) words = {"sh", "-c", "read -r _ < \"$0\"; exec \"$@\"", gate};
    words.insert(words.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (auto& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, gated_ ? "/bin/sh" : argv[0].c_str(), &actions, nullptr, args.data(),
                    envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~SlotCopy() {
    if (gated_ && pid_ > 0) kill(pid_, SIGKILL);  // it may still wait at a gate never opened
    Close();
    if (stdout_ >= 0) close(stdout_);
  }
  SlotCopy(const SlotCopy&) = delete;
  SlotCopy& operator=(const SlotCopy&) = delete;

  // Lines up to the first that starts "SLOT " or is "END", reading no later than `deadline`.
  std::vector<std::string> Started(Clock::time_point deadline = Clock::now() +
                                                                std::chrono::seconds(60)) {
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
  // Everything the copy writes until it closes its output, reading no later than `deadline`.
  std::string Output(Clock::time_point deadline) {
    std::string text;
    char buffer[4096];
    while (stdout_ >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{stdout_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
      const ssize_t n = read(stdout_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
  // Waits for the process until `deadline`, then kills it; its exit status, 128 + the signal
  // when it was ended by one.
  int Wait(Clock::time_point deadline) {
    if (stdin_ >= 0) {
      close(stdin_);
      stdin_ = -1;
    }
    while (pid_ > 0 && Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_;
      }
      usleep(10000);
    }
    if (pid_ > 0) kill(pid_, SIGKILL);
    return Close();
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
  bool gated_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int exit_ = -1;
};
