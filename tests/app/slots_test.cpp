// Instance slots with real processes: each copy is a process of its own that takes the lowest
// free slot through the named mutexes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "scratch_dir.h"
#include "slot_copy.h"

namespace {

const std::string kTitle = "KORU Q8 System v1.30 Updater";
const std::string kSlot1File = "mutex-KORU%20Q8%20System%20v1%2E30%20Updater.lock";
// The lock file of slot `n` (above 1).
std::string SlotFile(int n) {
  return "mutex-KORU%20Q8%20System%20v1%2E30%20Updater%20%28" + std::to_string(n) + "%29.lock";
}

class Slots : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.empty()); }
  std::unique_ptr<SlotCopy> Start() { return std::make_unique<SlotCopy>(dir); }
  // A copy with `lockDir` for its lock folder, its standard error merged into its output.
  std::unique_ptr<SlotCopy> StartMerged(const std::string& lockDir) {
    return std::make_unique<SlotCopy>(lockDir, "", std::vector<std::string>{Q8_SLOT_PROBE}, true);
  }
  ScratchDir scratch{"q8slots"};
  const std::string dir = scratch.Path().string();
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
  std::vector<std::unique_ptr<SlotCopy>> copies;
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
  const std::string slot1 = dir + "/" + kSlot1File;
  ASSERT_EQ(mkdir(slot1.c_str(), 0700), 0);
  auto copy = Start();
  EXPECT_EQ(copy->Started().back(), "SLOT 2 " + kTitle + " (2)");
}

// The lock folder (here the test's own) cannot be used: each copy shows which and why in the
// refusal's box and on standard error, and opens no window.
TEST_F(Slots, AFolderThatCannotBeUsedIsNamedInABoxAndNoWindowOpens) {
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> spoil;  // true once the folder is spoilt
    const char* fault;
  };
  const std::vector<Case> cases = {
      {"open",
       [](const std::string& f) {
         return mkdir(f.c_str(), 0755) == 0 && chmod(f.c_str(), 0755) == 0;
       },
       "has access for group or others (mode 0755)"},
      {"file",
       [](const std::string& f) {
         const int fd = open(f.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
         return fd >= 0 && close(fd) == 0;
       },
       "is not a directory"},
      {"another",
       [](const std::string& f) {
         return mkdir(f.c_str(), 0700) == 0 && chown(f.c_str(), 65534, 65534) == 0;
       },
       "owned by another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir + "/" + c.name;
    if (!c.spoil(folder)) {
      // Giving a folder to another user needs root.
      EXPECT_EQ(std::string(c.name), "another") << std::strerror(errno);
      continue;
    }
    auto copy = StartMerged(folder);
    const std::string why =
        "No folder for the program's lock files can be used: " + folder + ": " + c.fault;
    // Standard error says it once for all twenty slots; the box has the refusal's caption and
    // type.
    const std::vector<std::string> expected = {"q8_slot_probe: " + why,
                                               "BOX q8_slot_probe|48|" + why, "END"};
    EXPECT_EQ(copy->Started(), expected);
    EXPECT_EQ(copy->Close(), 0);
  }
}

// Without a lock folder of the test's, copies use the user's own whatever their runtime and
// temporary folders: a runtime folder set, none, and a temporary folder elsewhere, all at once.
TEST_F(Slots, CopiesWithDifferentRuntimeAndTemporaryFoldersTakeDistinctSlots) {
  const std::string runtime = dir + "/runtime", temp = dir + "/temp", tmp = dir + "/tmp";
  for (const std::string& folder : {runtime, temp, tmp}) ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::vector<std::vector<std::string>> environments = {
      {"XDG_RUNTIME_DIR=" + runtime}, {}, {"TMPDIR=" + temp}};
  // The copies see the test's `tmp` as /tmp, where the user's folder is, so that they meet no
  // other copy of the user; where the system allows no namespace for that, or the program itself
  // lies under /tmp and would be hidden by it, they run in the real /tmp among whatever copies
  // run there.
  ChildProcess::Options probe;
  probe.privateTmp = tmp;
  const bool privateTmp =
      std::string_view(Q8_SLOT_PROBE).rfind("/tmp/", 0) != 0 &&
      ChildProcess({"/bin/true"}, probe).WaitOrKill(std::chrono::minutes(1)) == 0;

  std::vector<std::unique_ptr<SlotCopy>> copies;
  std::set<int> slots;
  for (const auto& environment : environments) {
    ChildProcess::Options options = SlotCopy::PlainOptions(environment);
    if (privateTmp) options.privateTmp = tmp;
    copies.push_back(std::make_unique<SlotCopy>(std::vector<std::string>{Q8_SLOT_PROBE}, options));
    const std::vector<std::string> lines = copies.back()->Started();
    ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "nothing" : lines.front());
    ASSERT_EQ(lines[0].rfind("SLOT ", 0), 0u) << lines[0];
    slots.insert(std::stoi(lines[0].substr(5)));
  }
  EXPECT_EQ(slots.size(), 3u);
  if (privateTmp) {
    EXPECT_EQ(slots, (std::set<int>{1, 2, 3}));
    // Their lock files, in the user's folder under /tmp.
    std::set<std::string> files;
    const std::string users = tmp + "/q8updater-" + std::to_string(getuid());
    for (const auto& entry : std::filesystem::directory_iterator(users))
      files.insert(entry.path().filename());
    EXPECT_EQ(files, (std::set<std::string>{kSlot1File, SlotFile(2), SlotFile(3)}));
  }
  // Nothing in the runtime or temporary folders the copies were given.
  for (const std::string& folder : {runtime, temp})
    EXPECT_EQ(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator())
        << folder;
  for (auto& copy : copies) EXPECT_EQ(copy->Close(), 0);
}

}  // namespace
