// Decoding of icon files by the resource generator, on small hand-made files.
#include "rcgen_ico.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

Bytes Header(int w, int h, int bpp) {
  Bytes b;
  Put32(b, 40);
  Put32(b, w);
  Put32(b, 2 * h);
  Put16(b, 1);
  Put16(b, bpp);
  for (int i = 0; i < 6; ++i) Put32(b, 0);
  return b;
}

// An icon file holding the given images (already encoded as bitmap header, palette, pixels, mask).
Bytes IconFile(const std::vector<Bytes>& images) {
  Bytes f;
  Put16(f, 0);
  Put16(f, 1);
  Put16(f, static_cast<unsigned>(images.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (const Bytes& im : images) {
    Put32(f, 0);  // width, height, colours, reserved: taken from the bitmap header
    Put16(f, 1);
    Put16(f, 0);
    Put32(f, static_cast<std::uint32_t>(im.size()));
    Put32(f, offset);
    offset += static_cast<std::uint32_t>(im.size());
  }
  for (const Bytes& im : images) f.insert(f.end(), im.begin(), im.end());
  return f;
}

// 2 x 2 at 4 bits per pixel: top row red, green; bottom row green and a transparent pixel.
Bytes FourBitImage() {
  Bytes b = Header(2, 2, 4);
  const Bytes palette = {0, 0, 0, 0, /*red*/ 0, 0, 255, 0, /*green*/ 0, 255, 0, 0};
  b.insert(b.end(), palette.begin(), palette.end());
  for (int i = 3; i < 16; ++i) b.insert(b.end(), {0, 0, 0, 0});
  b.insert(b.end(), {0x20, 0, 0, 0, 0x12, 0, 0, 0});  // colour rows, bottom row first
  b.insert(b.end(), {0x40, 0, 0, 0, 0x00, 0, 0, 0});  // mask rows: bottom right is transparent
  return b;
}

// 1 x 1 at 32 bits per pixel with its own alpha.
Bytes ThirtyTwoBitImage() {
  Bytes b = Header(1, 1, 32);
  b.insert(b.end(), {0x10, 0x20, 0x30, 0x80});
  b.insert(b.end(), {0, 0, 0, 0});
  return b;
}

TEST(IconDecoder, PalettedAndDirectColourWithMask) {
  const auto icons = rcgen::DecodeIco(IconFile({FourBitImage(), ThirtyTwoBitImage()}));
  ASSERT_EQ(icons.size(), 2u);
  EXPECT_EQ(icons[0].width, 2);
  EXPECT_EQ(icons[0].height, 2);
  EXPECT_EQ(icons[0].bitsPerPixel, 4);
  const Bytes want0 = {255, 0,   0, 255, 0, 255, 0, 255,  // top row
                       0,   255, 0, 255, 0, 0,   0, 0};   // bottom row
  EXPECT_EQ(icons[0].rgba, want0);
  EXPECT_EQ(icons[1].bitsPerPixel, 32);
  EXPECT_EQ(icons[1].rgba, (Bytes{0x30, 0x20, 0x10, 0x80}));
}

TEST(IconDecoder, RejectsBrokenFiles) {
  Bytes truncated = IconFile({FourBitImage()});
  truncated.resize(truncated.size() - 3);
  Bytes png = IconFile({Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 0}});
  Bytes sixteen = IconFile({Header(1, 1, 16)});
  sixteen.insert(sixteen.end(), 8, 0);
  Bytes badIndex = IconFile({FourBitImage()});
  badIndex[badIndex.size() - 12] = 0x2F;  // index 15 in a palette of 16 is fine...
  Bytes shortPalette = FourBitImage();
  shortPalette[32] = 3;  // ...but only three colours are declared here
  shortPalette.erase(shortPalette.begin() + 40 + 12, shortPalette.begin() + 40 + 64);
  shortPalette[40 + 12] = 0x2F;
  const struct {
    const char* name;
    Bytes file;
    const char* message;
  } cases[] = {
      {"empty", {}, "not an icon file"},
      {"cursor", {0, 0, 2, 0, 1, 0}, "not an icon file"},
      {"no images", {0, 0, 1, 0, 0, 0}, "icon file holds no image"},
      {"truncated", truncated, "icon image 0 lies outside the file"},
      {"png", png, "icon image 0 is PNG-compressed, which is not supported"},
      {"16 bpp", sixteen, "icon image 0 has 16 bits per pixel"},
      {"index beyond palette", IconFile({shortPalette}),
       "icon image 0 uses a colour outside its palette"},
  };
  EXPECT_NO_THROW(rcgen::DecodeIco(badIndex));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      rcgen::DecodeIco(c.file);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
