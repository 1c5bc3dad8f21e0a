// Instance slots with real processes: each copy is a process of its own that takes the lowest
// free slot through the named mutexes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "slot_copy.h"

namespace {

const std::string kTitle = "KORU Q8 System v1.30 Updater";
const std::string kSlot1File = "mutex-KORU%20Q8%20System%20v1%2E30%20Updater.lock";

class Slots : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.empty()); }
  std::unique_ptr<SlotCopy> Start() { return std::make_unique<SlotCopy>(dir); }
  // A copy with `dir` as both its runtime and its temporary folder, its standard error merged
  // into its output.
  std::unique_ptr<SlotCopy> StartWithTemp() {
    return std::make_unique<SlotCopy>(dir, "", std::vector<std::string>{Q8_SLOT_PROBE}, true,
                                      std::vector<std::string>{"TMPDIR=" + dir});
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

TEST_F(Slots, ARuntimeFolderOpenToOthersGivesWayToAPrivateOneUnderTheTemporaryFolder) {
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  auto copy = StartWithTemp();
  // Nothing on standard error either: the line would come first.
  EXPECT_EQ(copy->Started(), std::vector<std::string>{"SLOT 1 " + kTitle});
  const std::string lock = dir + "/q8updater-" + std::to_string(getuid()) + "/" + kSlot1File;
  EXPECT_EQ(access(lock.c_str(), F_OK), 0) << lock;
  EXPECT_NE(access((dir + "/" + kSlot1File).c_str(), F_OK), 0);
  EXPECT_EQ(copy->Close(), 0);
}

TEST_F(Slots, ARuntimeFolderOfAnotherUserGivesWayToAPrivateOneUnderTheTemporaryFolder) {
  if (chown(dir.c_str(), 65534, 65534) != 0)
    GTEST_SKIP() << "giving a folder to another user needs root: " << std::strerror(errno);
  auto copy = StartWithTemp();
  EXPECT_EQ(copy->Started(), std::vector<std::string>{"SLOT 1 " + kTitle});
  const std::string lock = dir + "/q8updater-" + std::to_string(getuid()) + "/" + kSlot1File;
  EXPECT_EQ(access(lock.c_str(), F_OK), 0) << lock;
  EXPECT_EQ(copy->Close(), 0);
}

TEST_F(Slots, WithNoUsableFolderTheBoxSaysWhichAndWhyAndNoWindowOpens) {
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  // A file where the private folder would be made.
  const std::string privateDir = dir + "/q8updater-" + std::to_string(getuid());
  const int fd = open(privateDir.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  auto copy = StartWithTemp();
  const std::string why = "No folder for the program's lock files can be used: " + dir +
                          ": has access for group or others (mode 0755); " + privateDir +
                          ": is not a directory";
  // Standard error says it once for all twenty slots; the box has the refusal's caption and type.
  const std::vector<std::string> expected = {"q8_slot_probe: " + why, "BOX q8_slot_probe|48|" + why,
                                             "END"};
  EXPECT_EQ(copy->Started(), expected);
  EXPECT_EQ(copy->Close(), 0);
}

}  // namespace
