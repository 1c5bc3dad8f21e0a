// A file held by one opener (hostfile.h CreateHeld): another open waits for nothing and fails
// with EBUSY, the holder may rename or remove it, and an end of the hold frees the name.
#include <gtest/gtest.h>
#include <hostfile.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Write(int fd, const std::string& text) {
  return ::write(fd, text.data(), static_cast<unsigned>(text.size())) ==
         static_cast<int>(text.size());
}

TEST(CreateHeld, AHeldFileIsRefusedToOthersAndTakenOverOnceFree) {
  ScratchDir scratch("q8held");
  const fs::path part = scratch.Path() / ".dump.bin.part", file = scratch.Path() / "dump.bin";
  // What a killed holder left: the next holder starts it empty.
  std::ofstream(part, std::ios::binary) << "left by a killed dump";

  const int held = plat::file::CreateHeld(part.string());
  ASSERT_GE(held, 0) << std::strerror(errno);
  EXPECT_EQ(fs::file_size(part), 0u);
  errno = 0;
  EXPECT_EQ(plat::file::CreateHeld(part.string()), -1);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(fs::file_size(part), 0u) << "emptied by an open that failed";

  // Renamed while held: the name is free at once, and the bytes are the holder's.
  ASSERT_TRUE(Write(held, "flash"));
  ASSERT_TRUE(plat::file::Sync(held));
  ASSERT_TRUE(plat::file::Replace(part.string(), file.string()));
  const int next = plat::file::CreateHeld(part.string());
  EXPECT_GE(next, 0) << std::strerror(errno);
  ::close(held);
  EXPECT_EQ(Read(file), "flash");

  // Removed while held, then free once closed.
  EXPECT_EQ(::unlink(part.string().c_str()), 0);
  ::close(next);
  const int again = plat::file::CreateHeld(part.string());
  EXPECT_GE(again, 0) << std::strerror(errno);
  ::close(again);

  errno = 0;
  EXPECT_EQ(plat::file::CreateHeld((scratch.Path() / "missing" / "x.part").string()), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
