// A program that a test or a benchmark runs: its standard streams where the caller wants them, an
// optional start gate, waits with a deadline and the CPU it used. It is killed when the thread
// that started it ends, so a test ended by its time limit leaves nothing running.
#pragma once

#ifdef _WIN32
#include "child_process_win32.h"
#else

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Where a standard stream goes. `File` needs a path; `Pipe` on standard error shares the
  // pipe of standard output. `Terminal` (standard output only) is a pseudo-terminal of 80
  // columns that passes bytes as they are (no CR added before LF); it reads as `Pipe` does.
  enum class Stream { Inherit, Null, Pipe, File, Terminal };
  struct Options {
    Stream in = Stream::Null;  // Pipe: open until CloseInput() or the end
    Stream out = Stream::Pipe;
    Stream err = Stream::Inherit;
    std::string outFile, errFile;
    std::vector<std::string> env;  // NAME=VALUE, over the environment
    bool cleanEnv = false;         // only `env` and the sanitizers' options
    // A FIFO: the program starts once it has read a line (or the end) there, so that one write
    // can release many programs together.
    std::string gate;
    // A folder that the program sees as /tmp, in a mount namespace of its own: programs given
    // the same folder meet there, and no other program of the user does. A program that cannot
    // have one (the system allows no namespace) ends with status 126 before it runs.
    std::string privateTmp;
    bool sharedConsole = false;  // Windows only (see child_process_win32.h)
  };

  // Runs argv[0] (a path) with the rest of argv.
  ChildProcess(const std::vector<std::string>& argv, const Options& options) {
    // Everything the child needs is made here: between fork and exec it may only make system
    // calls, as other threads of this process may hold locks it would wait on for ever.
    std::vector<std::string> env = options.cleanEnv ? SanitizerOptions() : Inherited(options.env);
    env.insert(env.end(), options.env.begin(), options.env.end());
    std::vector<char*> envp, args;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string uidMap = IdentityMap(getuid()), gidMap = IdentityMap(getgid());
    std::vector<std::string> words = argv;
    for (auto& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    if (args.size() < 2) return;

    int in[2] = {-1, -1}, out[2] = {-1, -1};
    // Close-on-exec, so that no other child inherits this one's ends of the pipes.
    if (options.in == Stream::Pipe && pipe2(in, O_CLOEXEC) != 0) return;
    if (options.out == Stream::Terminal && !OpenTerminal(out)) return;
    if (options.out != Stream::Terminal &&
        (options.out == Stream::Pipe || options.err == Stream::Pipe) && pipe2(out, O_CLOEXEC) != 0)
      return;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      // The signals as a shell would leave them to a program it starts, whatever this thread
      // blocks or the test run ignores.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      signal(SIGINT, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      if (!options.gate.empty()) {
        const int gate = open(options.gate.c_str(), O_RDONLY);
        char c;
        while (gate >= 0 && read(gate, &c, 1) == 1 && c != '\n') {
        }
        if (gate >= 0) close(gate);
      }
      if (!options.privateTmp.empty() && !EnterPrivateTmp(options.privateTmp, uidMap, gidMap))
        _exit(126);
      Redirect(0, options.in, in[0], "", O_RDONLY);
      Redirect(1, options.out == Stream::Terminal ? Stream::Pipe : options.out, out[1],
               options.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
      Redirect(2, options.err, out[1], options.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    if (in[0] >= 0) close(in[0]);
    if (out[1] >= 0) close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~ChildProcess() {
    if (Running()) {
      kill(pid_, SIGKILL);
      Wait(std::chrono::seconds(30));
    }
    CloseInput();
    if (output_ >= 0) close(output_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0 && !ended_; }
  void Kill(int signal = SIGKILL) {
    if (Running()) kill(pid_, signal);
  }
  void CloseInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  // The next line of its output without the newline; nothing at the end of the output or at
  // `deadline`.
  std::optional<std::string> ReadLine(Clock::time_point deadline) {
    std::string line;
    for (char c; ReadSome(&c, 1, deadline) == 1;) {
      if (c == '\n') return line;
      line += c;
    }
    return std::nullopt;
  }
  // Its output until it closes it, reading no later than `deadline`.
  std::string ReadAll(Clock::time_point deadline) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ReadSome(buffer, sizeof buffer, deadline)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

  // Its exit status (128 + the signal that ended it), or -1 while it still runs after `limit`.
  // Closes its input first.
  int Wait(Clock::duration limit) {
    CloseInput();
    const auto deadline = Clock::now() + limit;
    while (Running()) {
      int status = 0;
      rusage usage{};
      const pid_t r = wait4(pid_, &status, WNOHANG, &usage);
      if (r == pid_) {
        cpu_ = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ended_ = true;
      } else if (r < 0) {
        ended_ = true;  // not ours to wait for: its status stays unknown (-1)
      } else if (Clock::now() >= deadline) {
        return -1;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return status_;
  }
  // Waits up to `limit`, then kills it; its exit status.
  int WaitOrKill(Clock::duration limit) {
    if (Wait(limit) < 0 && Running()) {
      kill(pid_, SIGKILL);
      Wait(std::chrono::seconds(30));
    }
    return status_;
  }
  // User and system seconds it used, known once it has ended.
  double CpuSeconds() const { return cpu_; }

 private:
  static double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  }
  static std::vector<std::string> SanitizerOptions() {
    std::vector<std::string> env;
    for (const char* name : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    return env;
  }
  // The environment without the names that `overrides` sets.
  static std::vector<std::string> Inherited(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('=') + 1);
      bool overridden = false;
      for (const auto& o : overrides) overridden = overridden || o.rfind(name, 0) == 0;
      if (!overridden) env.push_back(entry);
    }
    return env;
  }
  // A user namespace's map of `id` to itself.
  static std::string IdentityMap(unsigned id) {
    return std::to_string(id) + " " + std::to_string(id) + " 1\n";
  }
  // In the child: writes `text` to the file at `path`.
  static bool WriteAll(const char* path, std::string_view text) {
    const int fd = open(path, O_WRONLY);
    if (fd < 0) return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
  }
  // In the child: `folder` becomes /tmp in a mount namespace of the child's own. A user who may
  // not mount gets the namespace inside a user namespace that maps the user to itself.
  static bool EnterPrivateTmp(const std::string& folder, const std::string& uidMap,
                              const std::string& gidMap) {
    if (unshare(CLONE_NEWNS) != 0) {
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !WriteAll("/proc/self/setgroups", "deny") ||
          !WriteAll("/proc/self/uid_map", uidMap) || !WriteAll("/proc/self/gid_map", gidMap))
        return false;
    }
    // Private first, so that the bind stays in this namespace.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(folder.c_str(), "/tmp", nullptr, MS_BIND | MS_REC, nullptr) == 0;
  }
  // A pseudo-terminal: [0] the side this process reads, [1] the program's standard output.
  static bool OpenTerminal(int ends[2]) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return false;
    const char* name = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    const int slave = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    termios mode{};
    const winsize size{24, 80, 0, 0};
    if (slave < 0 || tcgetattr(slave, &mode) != 0) {
      if (slave >= 0) close(slave);
      close(master);
      return false;
    }
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    ioctl(slave, TIOCSWINSZ, &size);
    ends[0] = master;
    ends[1] = slave;
    return true;
  }
  // In the child: points descriptor `fd` where `how` says.
  static void Redirect(int fd, Stream how, int pipeEnd, const char* path, int flags) {
    int from = -1;
    if (how == Stream::Null) from = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (how == Stream::File) from = open(path, flags, 0600);
    if (how == Stream::Pipe) from = pipeEnd;
    if (from >= 0) dup2(from, fd);
  }
  ssize_t ReadSome(char* buffer, std::size_t size, Clock::time_point deadline) {
    if (output_ < 0) return 0;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{output_, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return 0;
    return read(output_, buffer, size);
  }
  pid_t pid_ = -1;
  int status_ = -1;
  bool ended_ = false;
  int input_ = -1;
  int output_ = -1;
  double cpu_ = 0;
};

// The start gate of many programs (ChildProcess::Options::gate): a FIFO that each program reads
// one line from before it runs, so that one write releases them all together.
class StartGate {
 public:
  explicit StartGate(std::string path) : path_(std::move(path)) {
    made_ = mkfifo(path_.c_str(), 0600) == 0;
  }
  ~StartGate() {
    if (fd_ >= 0) close(fd_);
    if (made_) unlink(path_.c_str());
  }
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;

  bool Made() const { return made_; }
  const std::string& Path() const { return path_; }

  // Releases `count` programs: waits for the first to open the gate, then writes a line for
  // each. The gate stays open while this object lives, so that a program reaching it late still
  // finds its line. False when the gate could not be opened or written.
  bool Release(std::size_t count) {
    if (!made_ || fd_ >= 0) return false;
    fd_ = open(path_.c_str(), O_WRONLY);
    const std::string lines(count, '\n');
    return fd_ >= 0 && write(fd_, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
  }

 private:
  std::string path_;
  bool made_ = false;
  int fd_ = -1;
};

#endif  // _WIN32
