/*
 * Tests CreateMutexA with names that must be seen by other processes, and the lock folder and
 * files behind them. The fixture points the lock folder at a scratch directory through the
 * environment, and Holder starts a helper process that inherits this environment, tries the same
 * kind of name and reports the result in one line. Tests compare that line with what this process
 * gets from GetLastError. Later tests cover folders that are refused, the folder used when none is
 * chosen, and the texts FormatMessageA gives.
 */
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

#include "scoped_state.h"
#include "scratch_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Another process holding (or trying to hold) a named mutex.
class Holder {
 public:
  // Returns after the helper's line has been read. The helper prints it after its CreateMutexA
  // call, so by then the name is held or refused, and the test needs no sleep.
  explicit Holder(const std::string& name) {
    int in[2], out[2];
    // Close-on-exec keeps these descriptors out of helpers started later; one that inherited the
    // write end of this stdin would keep this helper from seeing end of file. The copies made by
    // adddup2 on 0 and 1 do stay open in the child.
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
    // End of file on stdin makes the helper close its handle and exit. Waiting for it means the
    // name is given up before the next statement of the test runs.
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  const std::string& Line() const { return line_; }
  // SIGKILL leaves the helper no chance to call CloseHandle, so this shows what a crash leaves
  // behind. Clearing pid_ keeps the destructor from waiting a second time.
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

// The helper's lines for a new and a taken name: "handle 0" and "handle 183".
const std::string kCreated = "handle " + std::to_string(ERROR_SUCCESS);
const std::string kExists = "handle " + std::to_string(ERROR_ALREADY_EXISTS);

// A lock folder of the test's own inside a scratch folder.
struct MutexFixture : ::testing::Test {
  void SetUp() override {
    // With an empty root, locks would become a relative path in the working directory.
    ASSERT_FALSE(root.empty());
    locks = root / "locks";
    ASSERT_EQ(::mkdir(locks.c_str(), 0700), 0);
    lockDir.Set(locks.c_str());
  }
  std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    return names;
  }
  // What a test sets goes back to the run's own values when the test ends.
  ScopedEnvironmentVariable lockDir{"Q8UPDATER_LOCK_DIR"};
  ScopedEnvironmentVariable runtimeDir{"XDG_RUNTIME_DIR"};
  ScopedEnvironmentVariable tempDir{"TMPDIR"};
  ScratchDir scratch{"q8-mutex-test"};
  // Initialized from scratch, so it must stay declared after it.
  const fs::path root = scratch.Path();
  fs::path locks;
};

TEST_F(MutexFixture, SecondProcessSeesTheNameTakenUntilTheHolderIsKilled) {
  Holder holder("Updater Slot 1");
  ASSERT_EQ(holder.Line(), kCreated);
  SetLastError(ERROR_SUCCESS);
  HANDLE mine = CreateMutexA(nullptr, TRUE, "Updater Slot 1");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // An open handle here would keep the name alive after the holder is killed, and the later call
  // would not report ERROR_SUCCESS.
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
  // The temporary Holder ends with this statement and frees the name again for the next call.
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
    // A leftover error that is not success shows that CreateMutexA itself sets ERROR_SUCCESS for a
    // new name.
    SetLastError(ERROR_INVALID_HANDLE);
    HANDLE h = CreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(h, nullptr) << name;
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << name;  // all distinct names
    handles.push_back(h);
  }
  // "../escape" taken literally would add an entry beside locks. Below, seven names must give
  // seven files, so no two share one.
  EXPECT_EQ(Entries(root), std::vector<std::string>{"locks"});
  const auto files = Entries(locks);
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
  // Without FORMAT_MESSAGE_IGNORE_INSERTS, a percent sign in a folder's name could be read as an
  // insert.
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, text, sizeof text, nullptr);
  return std::string(text, length);
}

const std::string kLead = "No folder for the program's lock files can be used: ";

// A lock folder that cannot be used gives no handle, here and in another process, and the
// system's text for the error names the folder and what is wrong with it. Nothing is made in it.
TEST_F(MutexFixture, AFolderThatCannotBeUsedGivesNoHandleAndSaysWhichAndWhy) {
  const fs::path file = root / "file", link = root / "link", open = root / "open";
  { std::ofstream(file.string()) << "x"; }
  fs::create_directory_symlink(locks, link);
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  // mkdir's mode is cut by the umask: 077 would turn 0750 into 0700, which is accepted. chmod sets
  // the bits exactly.
  ASSERT_EQ(::chmod(open.c_str(), 0750), 0);
  const struct {
    std::string folder, fault;
  } cases[] = {
      {open.string(), "has access for group or others (mode 0750)"},
      {(root / "missing" / "locks").string(), "No such file or directory"},
      {"relative", "is not an absolute path"},
      {file.string(), "is not a directory"},
      {link.string(), "is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    lockDir.Set(c.folder.c_str());
    // Clears the ERROR_PATH_NOT_FOUND of the previous case, which would otherwise hide a call that
    // sets no error.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CreateMutexA(nullptr, TRUE, "Nowhere"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(SystemText(ERROR_PATH_NOT_FOUND), kLead + c.folder + ": " + c.fault + "\r\n");
    EXPECT_EQ(Holder("Nowhere").Line(), "null " + std::to_string(ERROR_PATH_NOT_FOUND));
  }
  EXPECT_TRUE(Entries(open).empty());
  // The link case points here, so an entry would mean that the link had been followed.
  EXPECT_TRUE(Entries(locks).empty());
  EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(MutexFixture, AFolderOfAnotherUserGivesNoHandle) {
  // Root could still write to this folder, so the refusal has to come from a check of the owner,
  // not from a failed write.
  if (::chown(locks.c_str(), 65534, 65534) != 0)
    GTEST_SKIP() << "giving a folder to another user needs root: " << std::strerror(errno);
  EXPECT_EQ(CreateMutexA(nullptr, TRUE, "Not_mine"), nullptr);
  EXPECT_EQ(SystemText(ERROR_PATH_NOT_FOUND),
            kLead + locks.string() + ": owned by another user\r\n");
  EXPECT_TRUE(Entries(locks).empty());
}

TEST_F(MutexFixture, AMissingFolderIsMadeForTheUserAlone) {
  const fs::path made = root / "made";
  lockDir.Set(made.c_str());
  HANDLE h = CreateMutexA(nullptr, TRUE, "Made");
  ASSERT_NE(h, nullptr);
  struct stat info {};
  ASSERT_EQ(::lstat(made.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(Entries(made), std::vector<std::string>{"mutex-Made.lock"});
  EXPECT_EQ(Holder("Made").Line(), kExists);
  CloseHandle(h);
}

// Without a folder of the test's, every process of the user meets in /tmp/q8updater-UID,
// whatever its runtime and temporary folders: this one with neither, the others with a runtime
// folder of their own, with a temporary folder elsewhere, and with both.
TEST_F(MutexFixture, WithoutAChosenFolderEveryProcessOfTheUserMeetsInTheSameOne) {
  lockDir.Set(nullptr);
  runtimeDir.Set(nullptr);
  tempDir.Set(nullptr);
  // A name of this test run alone, among whatever the user's programs hold there.
  const std::string name = "Mutex_test_" + std::to_string(::getpid());
  HANDLE h = CreateMutexA(nullptr, TRUE, name.c_str());
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
  const fs::path users = "/tmp/q8updater-" + std::to_string(::getuid());
  const fs::path file = users / ("mutex-" + name + ".lock");
  EXPECT_TRUE(fs::exists(file)) << file;
  struct stat info {};
  ASSERT_EQ(::lstat(users.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  const fs::path temp = root / "tmp";
  ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);
  const struct {
    const char* runtime;
    const char* temporary;
  } environments[] = {
      {locks.c_str(), nullptr}, {nullptr, temp.c_str()}, {locks.c_str(), temp.c_str()}};
  for (const auto& e : environments) {
    if (e.runtime) runtimeDir.Set(e.runtime);
    if (e.temporary) tempDir.Set(e.temporary);
    // This process still holds the name, so a helper that chose another folder would print "handle
    // 0".
    EXPECT_EQ(Holder(name).Line(), kExists)
        << (e.runtime ? e.runtime : "-") << " " << (e.temporary ? e.temporary : "-");
    // Otherwise the second case would still have the runtime folder of the first.
    runtimeDir.Set(nullptr);
    tempDir.Set(nullptr);
  }
  EXPECT_TRUE(Entries(locks).empty());
  EXPECT_TRUE(Entries(temp).empty());
  CloseHandle(h);
  // This file lies outside the scratch folder, so the test removes it itself.
  fs::remove(file);
}

TEST_F(MutexFixture, ANameTooLongForAFileGivesANullHandle) {
  // Common Linux file systems allow 255 bytes in a file name, so 300 cannot fit even before a
  // prefix is added.
  const std::string tooLong(300, 'n');
  EXPECT_EQ(CreateMutexA(nullptr, TRUE, tooLong.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST(SystemText, FormatMessageRefusesWhatItCannotDo) {
  // The text for ERROR_INVALID_NAME has 24 characters with its line end, too many for 8 bytes but
  // not for the 256 of big.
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

}  // namespace
