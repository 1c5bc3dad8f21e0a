// q8sim as a process: its options, its usage errors, and either a clean refusal on a machine
// without a MIDI system or a clean stop on SIGTERM with its files written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Child {
  pid_t pid = -1;
  int err = -1;  // read end of its standard error
};

Child Start(const std::vector<std::string>& args) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 2);
    dup2(pipeFds[1], 1);
    close(pipeFds[0]);
    close(pipeFds[1]);
    std::vector<char*> argv;
    std::string program = Q8SIM_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  return {pid, pipeFds[0]};
}

// Reads output up to a line starting with "q8sim: " (its own words) or to the end.
std::string ReadUntilOwnLine(int fd) {
  std::string text;
  char c;
  while (read(fd, &c, 1) == 1) {
    text += c;
    if (c == '\n') {
      const auto start = text.rfind('\n', text.size() - 2);
      const std::string line = text.substr(start == std::string::npos ? 0 : start + 1);
      if (line.rfind("q8sim: ", 0) == 0) break;
    }
  }
  return text;
}

std::string ReadAll(int fd) {
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  return text;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Q8sim, HelpNamesEveryOption) {
  Child c = Start({"--help"});
  const std::string out = ReadAll(c.err);
  close(c.err);
  EXPECT_EQ(Wait(c.pid), 0);
  for (const char* option : {"--name", "--profile", "--log", "--flash-out", "KORU Q8"})
    EXPECT_NE(out.find(option), std::string::npos) << option;
}

TEST(Q8sim, UsageErrorsExitWith2) {
  const struct {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"--profile", "write=2Q"},
       "q8sim: invalid profile item 'write=2Q': expected a pattern of counted letters"},
      {{"--bogus"}, "--bogus"},
  };
  for (const auto& c : cases) {
    Child child = Start(c.args);
    const std::string out = ReadAll(child.err);
    close(child.err);
    EXPECT_EQ(Wait(child.pid), 2) << out;
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
  }
}

TEST(Q8sim, RefusesWithoutAMidiSystemOrStopsCleanlyOnSigterm) {
  const std::string dir = ::testing::TempDir();
  const std::string log = dir + "/q8sim-test.log", flash = dir + "/q8sim-test.bin";
  std::remove(log.c_str());
  std::remove(flash.c_str());
  Child c = Start({"--name", "Q8 sim test", "--log", log, "--flash-out", flash});
  const std::string out = ReadUntilOwnLine(c.err);
  if (out.find("q8sim: ports \"Q8 sim test\" open on ") != std::string::npos) {
    kill(c.pid, SIGTERM);
    ReadAll(c.err);
    close(c.err);
    EXPECT_EQ(Wait(c.pid), 0);
    std::ifstream in(flash, std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<long>(in.tellg()), 0x1CC000L);
    EXPECT_TRUE(std::ifstream(log).good());
  } else {
    ReadAll(c.err);
    close(c.err);
    EXPECT_EQ(Wait(c.pid), 1);
    EXPECT_NE(out.find("q8sim: no MIDI system to open the ports on. ALSA: "), std::string::npos)
        << out;
    EXPECT_FALSE(std::ifstream(flash).good()) << "nothing written when the ports never opened";
  }
}

}  // namespace
