// ChildProcess and StartGate on Windows (see child_process.h): CreateProcess with pipes, a start
// gate made of a named event that releases programs started suspended, and a job that ends them
// all with the test program. Waits and sleeps here are the system's own (the *Ex forms), never
// the time-scaled ones of the platform.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace child_process_detail {

// One job for every program the tests start: closed when the test program ends, however it
// ends, which ends them too.
inline HANDLE Job() {
  static HANDLE job = [] {
    HANDLE j = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (j) SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return j;
  }();
  return job;
}

// Handles become inheritable only while one program is being started, so that no other
// program started at the same time inherits them.
inline std::mutex& StartLock() {
  static std::mutex lock;
  return lock;
}

// The name of the event that stands for the gate at `path`.
inline std::string GateEventName(const std::string& path) {
  return "Local\\q8gate-" + std::to_string(std::hash<std::string>{}(path));
}

// One argument as the C runtime splits a command line.
inline std::string Quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');
  return out + "\"";
}

}  // namespace child_process_detail

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Stream { Inherit, Null, Pipe, File, Terminal };  // Terminal: Linux only
  struct Options {
    Stream in = Stream::Null;
    Stream out = Stream::Pipe;
    Stream err = Stream::Inherit;
    std::string outFile, errFile;
    std::vector<std::string> env;
    bool cleanEnv = false;
    std::string gate;
    // On the console of this process rather than on a hidden one of its own, where the
    // console's events (Ctrl+C) that this process generates reach it.
    bool sharedConsole = false;
  };

  ChildProcess(const std::vector<std::string>& argv, const Options& options) {
    namespace d = child_process_detail;
    if (argv.empty()) return;
    std::string command;
    for (const auto& a : argv) command += (command.empty() ? "" : " ") + d::Quoted(a);
    std::string block;
    for (const auto& e : Environment(options)) block += e + '\0';
    block += '\0';

    std::lock_guard lock(d::StartLock());
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (options.in == Stream::Pipe && !CreatePipe(&inRead, &inWrite, &inherit, 0)) return;
    if ((options.out == Stream::Pipe || options.err == Stream::Pipe) &&
        !CreatePipe(&outRead, &outWrite, &inherit, 0))
      return;
    // The parent's ends are its own.
    if (inWrite) SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    if (outRead) SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);

    std::vector<HANDLE> opened;
    auto stream = [&](DWORD which, Stream how, HANDLE pipeEnd, const std::string& path) {
      HANDLE h = nullptr;
      if (how == Stream::Inherit) return GetStdHandle(which);
      if (how == Stream::Pipe) return pipeEnd;
      const bool input = which == STD_INPUT_HANDLE;
      h = CreateFileA(how == Stream::Null ? "NUL" : path.c_str(),
                      input ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &inherit, input || how == Stream::Null ? OPEN_EXISTING : CREATE_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) return static_cast<HANDLE>(nullptr);
      opened.push_back(h);
      return h;
    };
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = stream(STD_INPUT_HANDLE, options.in, inRead, "");
    startup.hStdOutput = stream(STD_OUTPUT_HANDLE, options.out, outWrite, options.outFile);
    startup.hStdError = stream(STD_ERROR_HANDLE, options.err, outWrite, options.errFile);
    PROCESS_INFORMATION info{};
    const DWORD flags = CREATE_SUSPENDED | (options.sharedConsole ? 0 : CREATE_NO_WINDOW);
    const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, flags,
                                        block.data(), nullptr, &startup, &info);
    for (HANDLE h : opened) CloseHandle(h);
    if (inRead) CloseHandle(inRead);
    if (outWrite) CloseHandle(outWrite);
    input_ = inWrite;
    output_ = outRead;
    if (!started) return;
    if (d::Job()) AssignProcessToJobObject(d::Job(), info.hProcess);
    process_ = info.hProcess;
    pid_ = static_cast<int>(info.dwProcessId);
    if (options.gate.empty()) {
      ResumeThread(info.hThread);
      CloseHandle(info.hThread);
    } else {
      // It runs once the gate opens: a thread of ours waits for that and lets it go.
      HANDLE gate = OpenEventA(SYNCHRONIZE, FALSE, d::GateEventName(options.gate).c_str());
      HANDLE thread = info.hThread;
      std::thread([gate, thread] {
        if (gate) WaitForSingleObjectEx(gate, INFINITE, FALSE);
        ResumeThread(thread);
        CloseHandle(thread);
        if (gate) CloseHandle(gate);
      }).detach();
    }
  }
  ~ChildProcess() {
    if (Running()) {
      Kill();
      Wait(std::chrono::seconds(30));
    }
    CloseInput();
    if (output_) CloseHandle(output_);
    if (process_) CloseHandle(process_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int Pid() const { return pid_; }
  bool Running() const { return process_ != nullptr && !ended_; }
  // Ends it at once, with the status a program killed by `signal` has on Linux.
  void Kill(int signal = 9) {
    if (Running()) TerminateProcess(process_, 128 + static_cast<UINT>(signal));
  }
  void CloseInput() {
    if (input_) CloseHandle(input_);
    input_ = nullptr;
  }

  std::optional<std::string> ReadLine(Clock::time_point deadline) {
    std::string line;
    for (char c; ReadSome(&c, 1, deadline) == 1;) {
      if (c == '\n') return line;
      if (c != '\r') line += c;
    }
    return std::nullopt;
  }
  // Its output with lines ending in LF alone, as on Linux (a console program writes CR LF).
  std::string ReadAll(Clock::time_point deadline) {
    std::string text;
    char buffer[4096];
    for (long n; (n = ReadSome(buffer, sizeof buffer, deadline)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
  }

  int Wait(Clock::duration limit) {
    CloseInput();
    if (!Running()) return status_;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    if (WaitForSingleObjectEx(process_, static_cast<DWORD>(ms < 0 ? 0 : ms), FALSE) !=
        WAIT_OBJECT_0)
      return -1;
    DWORD code = 0;
    status_ = GetExitCodeProcess(process_, &code) ? static_cast<int>(code) : -1;
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(process_, &created, &exited, &kernel, &user))
      cpu_ = Seconds(kernel) + Seconds(user);
    ended_ = true;
    return status_;
  }
  int WaitOrKill(Clock::duration limit) {
    if (Wait(limit) < 0 && Running()) {
      Kill();
      Wait(std::chrono::seconds(30));
    }
    return status_;
  }
  double CpuSeconds() const { return cpu_; }

 private:
  static double Seconds(const FILETIME& t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                               t.dwLowDateTime) /
           1e7;
  }
  // The environment block: the caller's entries over the inherited ones, or over only what a
  // Windows program needs to start (a clean environment).
  static std::vector<std::string> Environment(const Options& options) {
    std::vector<std::string> env;
    auto overridden = [&](const std::string& entry) {
      const std::string name = entry.substr(0, entry.find('=') + 1);
      for (const auto& o : options.env)
        if (_strnicmp(o.c_str(), name.c_str(), name.size()) == 0) return true;
      return false;
    };
    char* all = GetEnvironmentStringsA();
    for (const char* e = all; e && *e; e += std::strlen(e) + 1) {
      const std::string entry = e;
      if (entry.empty() || entry[0] == '=' || overridden(entry)) continue;
      if (options.cleanEnv && !Essential(entry)) continue;
      env.push_back(entry);
    }
    if (all) FreeEnvironmentStringsA(all);
    env.insert(env.end(), options.env.begin(), options.env.end());
    return env;
  }
  static bool Essential(const std::string& entry) {
    for (const char* name : {"SYSTEMROOT=", "SYSTEMDRIVE=", "WINDIR=", "PATH=", "TEMP=", "TMP="})
      if (_strnicmp(entry.c_str(), name, std::strlen(name)) == 0) return true;
    return false;
  }
  long ReadSome(char* buffer, std::size_t size, Clock::time_point deadline) {
    if (!output_) return 0;
    for (;;) {
      DWORD available = 0;
      if (!PeekNamedPipe(output_, nullptr, 0, nullptr, &available, nullptr)) return 0;  // closed
      if (available > 0) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(size < available ? size : available);
        return ReadFile(output_, buffer, want, &got, nullptr) ? static_cast<long>(got) : 0;
      }
      if (Clock::now() >= deadline) return 0;
      SleepEx(2, FALSE);
    }
  }
  HANDLE process_ = nullptr;
  int pid_ = -1;
  int status_ = -1;
  bool ended_ = false;
  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
  double cpu_ = 0;
};

// The start gate of many programs: a named event, set once to release them all together.
class StartGate {
 public:
  explicit StartGate(std::string path) : path_(std::move(path)) {
    event_ = CreateEventA(nullptr, TRUE, FALSE, child_process_detail::GateEventName(path_).c_str());
  }
  ~StartGate() {
    if (event_) CloseHandle(event_);
  }
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;

  bool Made() const { return event_ != nullptr; }
  const std::string& Path() const { return path_; }
  bool Release(std::size_t) { return event_ != nullptr && SetEvent(event_); }

 private:
  std::string path_;
  HANDLE event_ = nullptr;
};
