#include <windows.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scratch_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Another process holding (or trying to hold) a named mutex.
class Holder {
 public:
  explicit Holder(const std::string& name) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string path = MUTEX_HELPER;
    std::vector<char*> argv = {path.data(), const_cast<char*>(name.c_str()), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    // The helper's one line: "handle ERROR" or "null ERROR".
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line_ += c;
    ::close(out[0]);
  }
  ~Holder() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  const std::string& Line() const { return line_; }
  void Kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string line_;
};

const std::string kCreated = "handle " + std::to_string(ERROR_SUCCESS);
const std::string kExists = "handle " + std::to_string(ERROR_ALREADY_EXISTS);

// A private runtime directory inside a scratch folder.
struct MutexFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_FALSE(root.empty());
    runtime = root / "runtime";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("TMPDIR");
  }
  std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    return names;
  }
  ScratchDir scratch{"q8-mutex-test"};
  const fs::path root = scratch.Path();
  fs::path runtime;
};

TEST_F(MutexFixture, SecondProcessSeesTheNameTakenUntilTheHolderIsKilled) {
  Holder holder("Updater Slot 1");
  ASSERT_EQ(holder.Line(), kCreated);
  SetLastError(ERROR_SUCCESS);
  HANDLE mine = CreateMutexA(nullptr, TRUE, "Updater Slot 1");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(mine);
  // Another name is free.
  HANDLE other = CreateMutexA(nullptr, TRUE, "Updater Slot 2");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  holder.Kill();
  HANDLE after = CreateMutexA(nullptr, TRUE, "Updater Slot 1");
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // Now this process holds it, and a new process sees that.
  Holder second("Updater Slot 1");
  EXPECT_EQ(second.Line(), kExists);
  Holder third("Updater Slot 2");
  EXPECT_EQ(third.Line(), kExists);
  CloseHandle(after);
  CloseHandle(other);
}

TEST_F(MutexFixture, SecondHandleInTheSameProcessFindsTheNameTaken) {
  HANDLE first = CreateMutexA(nullptr, TRUE, "Same Process");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE second = CreateMutexA(nullptr, TRUE, "Same Process");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // The name lives while any handle to it is open.
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_EQ(Holder("Same Process").Line(), kExists);
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_EQ(Holder("Same Process").Line(), kCreated);
  HANDLE again = CreateMutexA(nullptr, TRUE, "Same Process");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(again);
}

TEST_F(MutexFixture, UnsafeNamesStayInsideTheDirectory) {
  const std::vector<std::string> names = {"../escape",       "..", "a/b", "/etc/passwd", ".", "%2F",
                                          "../../runtime2/x"};
  std::vector<HANDLE> handles;
  for (const auto& name : names) {
    SetLastError(ERROR_INVALID_HANDLE);
    HANDLE h = CreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(h, nullptr) << name;
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << name;  // all distinct names
    handles.push_back(h);
  }
  EXPECT_EQ(Entries(root), std::vector<std::string>{"runtime"});
  const auto files = Entries(runtime);
  EXPECT_EQ(files.size(), names.size());
  for (const auto& file : files) {
    EXPECT_EQ(file.find('/'), std::string::npos);
    EXPECT_EQ(file.rfind("mutex-", 0), 0u) << file;
  }
  // Another process maps the names the same way.
  EXPECT_EQ(Holder("../escape").Line(), kExists);
  for (HANDLE h : handles) CloseHandle(h);
}

// The text that FormatMessageA gives for `error`, or "" when it gives none.
std::string SystemText(DWORD error) {
  char text[4096];
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, text, sizeof text, nullptr);
  return std::string(text, length);
}

// A runtime directory that cannot be used sends the lock files to the private directory under
// TMPDIR.
struct FallbackFixture : MutexFixture {
  void SetUp() override {
    MutexFixture::SetUp();
    ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);
    ::setenv("TMPDIR", temp.c_str(), 1);
  }
  // Takes a name, and says whether its lock file is in the private directory.
  void ExpectFallback(const char* name) {
    SetLastError(ERROR_INVALID_HANDLE);
    HANDLE h = CreateMutexA(nullptr, TRUE, name);
    ASSERT_NE(h, nullptr) << name;
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << name;
    EXPECT_EQ(Entries(privateDir),
              std::vector<std::string>{"mutex-" + std::string(name) + ".lock"});
    EXPECT_EQ(Holder(name).Line(), kExists) << name;
    CloseHandle(h);
    fs::remove_all(privateDir);
  }
  const fs::path temp = root / "tmp";
  const fs::path privateDir = temp / ("q8updater-" + std::to_string(::getuid()));
};

TEST_F(FallbackFixture, ARuntimeDirectoryThatCannotBeUsedFallsBackToThePrivateOne) {
  ASSERT_EQ(::chmod(runtime.c_str(), 0755), 0);
  ExpectFallback("Open_to_others");
  ::setenv("XDG_RUNTIME_DIR", (root / "missing").c_str(), 1);
  ExpectFallback("Missing");
  ::setenv("XDG_RUNTIME_DIR", "relative", 1);
  ExpectFallback("Relative");
  const fs::path file = root / "file";
  { std::ofstream(file.string()) << "x"; }
  ::setenv("XDG_RUNTIME_DIR", file.c_str(), 1);
  ExpectFallback("A_file");
  ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
  fs::create_directory_symlink(runtime, root / "link");
  ::setenv("XDG_RUNTIME_DIR", (root / "link").c_str(), 1);
  ExpectFallback("A_link");
  EXPECT_TRUE(Entries(runtime).empty());
}

TEST_F(FallbackFixture, ARuntimeDirectoryOfAnotherUserFallsBackToThePrivateOne) {
  if (::chown(runtime.c_str(), 65534, 65534) != 0)
    GTEST_SKIP() << "giving a directory to another user needs root: " << std::strerror(errno);
  ExpectFallback("Not_mine");
  { std::ofstream(privateDir.string()) << "x"; }
  EXPECT_EQ(CreateMutexA(nullptr, TRUE, "Not_mine"), nullptr);
  EXPECT_EQ(SystemText(ERROR_PATH_NOT_FOUND),
            "No folder for the program's lock files can be used: " + runtime.string() +
                ": owned by another user; " + privateDir.string() + ": is not a directory\r\n");
}

TEST_F(FallbackFixture, WithoutAUsableDirectoryTheErrorSaysWhichAndWhy) {
  ASSERT_EQ(::chmod(runtime.c_str(), 0755), 0);
  { std::ofstream(privateDir.string()) << "x"; }
  const std::string lead = "No folder for the program's lock files can be used: ";
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(CreateMutexA(nullptr, TRUE, "Nowhere"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(SystemText(ERROR_PATH_NOT_FOUND), lead + runtime.string() +
                                                  ": has access for group or others (mode 0755); " +
                                                  privateDir.string() + ": is not a directory\r\n");
  // Another process fails the same way.
  EXPECT_EQ(Holder("Nowhere").Line(), "null " + std::to_string(ERROR_PATH_NOT_FOUND));

  fs::remove(privateDir);
  ASSERT_EQ(::mkdir(privateDir.c_str(), 0750), 0);
  ::setenv("XDG_RUNTIME_DIR", (root / "missing").c_str(), 1);
  EXPECT_EQ(CreateMutexA(nullptr, TRUE, "Nowhere"), nullptr);
  EXPECT_EQ(SystemText(ERROR_PATH_NOT_FOUND),
            lead + (root / "missing").string() + ": No such file or directory; " +
                privateDir.string() + ": has access for group or others (mode 0750)\r\n");

  // Without XDG_RUNTIME_DIR only the private directory is named; TMPDIR itself missing.
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", (root / "missing").c_str(), 1);
  EXPECT_EQ(CreateMutexA(nullptr, TRUE, "Nowhere"), nullptr);
  EXPECT_EQ(SystemText(ERROR_PATH_NOT_FOUND), lead + (root / "missing").string() + "/q8updater-" +
                                                  std::to_string(::getuid()) +
                                                  ": No such file or directory\r\n");
}

TEST_F(MutexFixture, ANameTooLongForAFileGivesANullHandle) {
  const std::string tooLong(300, 'n');
  EXPECT_EQ(CreateMutexA(nullptr, TRUE, tooLong.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST(SystemText, FormatMessageRefusesWhatItCannotDo) {
  char text[8];
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_INVALID_NAME, 0, text,
                           sizeof text, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  char big[256];
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 99999, 0, big, sizeof big, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
  EXPECT_EQ(FormatMessageA(0, nullptr, ERROR_INVALID_NAME, 0, big, sizeof big, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SystemText(ERROR_INVALID_NAME), "The name is not valid.\r\n");
}

TEST_F(MutexFixture, WithoutRuntimeDirectoryAPrivateOneIsMade) {
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", root.c_str(), 1);
  HANDLE h = CreateMutexA(nullptr, TRUE, "Fallback");
  ASSERT_NE(h, nullptr);
  const fs::path dir = root / ("q8updater-" + std::to_string(::getuid()));
  struct stat info {};
  ASSERT_EQ(::lstat(dir.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(Holder("Fallback").Line(), kExists);
  CloseHandle(h);
  // A link in its place is refused.
  fs::remove_all(dir);
  fs::create_directory_symlink(runtime, dir);
  EXPECT_EQ(CreateMutexA(nullptr, TRUE, "Fallback"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(SystemText(ERROR_PATH_NOT_FOUND),
            "No folder for the program's lock files can be used: " + dir.string() +
                ": is a symbolic link\r\n");
}

}  // namespace
