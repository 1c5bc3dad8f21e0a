// Embedded images, version locations and the flash plan.
#include "update/images.h"

#include <gtest/gtest.h>
#include <resdata.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(Images, VersionStringsOfTheTestImages) {
  if (!plat::res::CarriesTestImages()) GTEST_SKIP() << "the build carries supplied firmware";
  const struct {
    DWORD imageId, offset;
    const char* version;
  } cases[] = {
      {kSystemVersionImageId, kSystemVersionOffset, "1.30"},
      {kPresetImageId, kPresetVersionOffset, "1.00"},
      {kBootImageId, kBootVersionOffset, "1.00"},
      {kSubmcuImageId, kSubmcuVersionOffset, "1.01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.imageId);
    char text[8] = {0, 0, 0, 0, 0, 'x', 'y', 'z'};
    EXPECT_EQ(LoadImageBytes(c.imageId, c.offset, 4, text), 0);
    EXPECT_STREQ(text, c.version);
    EXPECT_EQ(std::string(text + 5, 3), "xyz");  // nothing is written past the copied bytes
  }
}

// Each version sits inside its image, which is where the image's write row puts it.
TEST(Images, EachVersionLiesInsideItsImage) {
  const std::pair<DWORD, DWORD> locations[] = {{kSystemVersionImageId, kSystemVersionOffset},
                                               {kPresetImageId, kPresetVersionOffset},
                                               {kBootImageId, kBootVersionOffset},
                                               {kSubmcuImageId, kSubmcuVersionOffset}};
  for (const auto& [imageId, offset] : locations) {
    SCOPED_TRACE(imageId);
    const ImageBytes image = FindImage(imageId);
    ASSERT_NE(image.data, nullptr);
    EXPECT_LE(offset + kVersionLength, image.size);
  }
}

TEST(Images, UnknownImage) {
  char text[5] = {'k', 'e', 'e', 'p', 0};
  EXPECT_EQ(LoadImageBytes(140, 0, 4, text), -1);
  EXPECT_STREQ(text, "keep");
  EXPECT_EQ(FindImage(0).data, nullptr);
  EXPECT_EQ(FindImage(0x10000 + kBootImageId).data, nullptr);  // no wrap onto a real id
}

TEST(Images, SanitizeVersion) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"1.30", "1.30"},
      {"1 30", "1 30"},
      {" ~~ ", " ~~ "},
      {"\xFF\xFF\xFF\xFF", "*.**"},
      {std::string("1.3\0", 4), "*.**"},
      {std::string("\0\0\0\0", 4), "*.**"},
      {"1.3\x7F", "*.**"},
      {"\x80.30", "*.**"},
      {"1\x1F"
       "30",
       "*.**"},
      {"1.\t0", "*.**"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    char text[6] = {c.in[0], c.in[1], c.in[2], c.in[3], 0, 'z'};
    EXPECT_EQ(SanitizeVersion(text), 0);
    EXPECT_STREQ(text, c.out);
    EXPECT_EQ(text[5], 'z');
  }
}

// Runs the plan over a model of the flash: every written byte must have been erased by an
// earlier row and not written since; the erased and written ranges are gathered as intervals.
TEST(FlashPlan, WritesOnlyErasedBytesAndCoversTheFlash) {
  constexpr DWORD kFlashEnd = kSubmcuBase + kSubmcuSize;  // SUBMCU is the last region
  enum : std::uint8_t { kUntouched, kErased, kWritten };
  std::vector<std::uint8_t> flash(kFlashEnd, kUntouched);
  std::vector<std::pair<DWORD, DWORD>> erased, written;
  for (std::size_t r = 0; r < kFlashPlanRows; ++r) {
    SCOPED_TRACE("row " + std::to_string(r + 1));
    const FlashPlanRow& row = g_flashPlan[r];
    if (row.kind == kFlashErase) {
      EXPECT_EQ(row.imageId, 0u);
      ASSERT_LE(row.address + row.size, kFlashEnd);
      std::fill(flash.begin() + row.address, flash.begin() + row.address + row.size, kErased);
      erased.push_back({row.address, row.address + row.size});
      continue;
    }
    ASSERT_EQ(row.kind, kFlashWrite);
    const ImageBytes image = FindImage(row.imageId);
    ASSERT_NE(image.data, nullptr);
    const DWORD size = row.size != 0 ? row.size : image.size;
    EXPECT_EQ(size, image.size);
    ASSERT_LE(row.address + size, kFlashEnd);
    for (DWORD a = row.address; a < row.address + size; ++a) {
      ASSERT_EQ(flash[a], kErased) << "address " << a;
      flash[a] = kWritten;
    }
    written.push_back({row.address, row.address + size});
    // The image fills its region exactly: the erase row at the same address has its size.
    const auto* erase = std::find_if(g_flashPlan, g_flashPlan + r, [&](const FlashPlanRow& e) {
      return e.kind == kFlashErase && e.address == row.address;
    });
    ASSERT_NE(erase, g_flashPlan + r);
    EXPECT_EQ(erase->size, image.size);
  }
  const auto merge = [](std::vector<std::pair<DWORD, DWORD>> v) {
    std::sort(v.begin(), v.end());
    std::vector<std::pair<DWORD, DWORD>> out;
    for (const auto& iv : v) {
      if (!out.empty() && iv.first <= out.back().second)
        out.back().second = std::max(out.back().second, iv.second);
      else
        out.push_back(iv);
    }
    return out;
  };
  // Every region, from BOOT to the version block and SUBMCU; nothing between those two.
  const std::vector<std::pair<DWORD, DWORD>> want = {
      {kBootBase, kSystemVersionBase + kSystemVersionSize}, {kSubmcuBase, kFlashEnd}};
  EXPECT_EQ(merge(erased), want);
  EXPECT_EQ(merge(written), want);
}

}  // namespace
