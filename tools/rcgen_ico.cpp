/*
 * Turns the bytes of an icon file into RGBA pictures, one for each directory entry. The directory
 * supplies only the place and length of an image; its size and depth come from the bitmap header.
 * Header fields are read through the bounds-checking Reader, and the layout computed from them is
 * checked against the image's end before the pixel loops index the file directly. The first
 * problem found throws and discards the images decoded so far.
 */
#include "rcgen_ico.h"

namespace rcgen {

namespace {

[[noreturn]] void Bad(const std::string& what) { throw std::runtime_error(what); }

// Reads little-endian numbers. It holds a reference, so the vector must outlive it.
struct Reader {
  const std::vector<std::uint8_t>& bytes;
  std::uint32_t U16(std::size_t at) const {
    if (at + 2 > bytes.size()) Bad("icon file is truncated");
    return bytes[at] | bytes[at + 1] << 8;
  }
  // Built from two U16 reads, so both halves are bounds-checked.
  std::uint32_t U32(std::size_t at) const { return U16(at) | U16(at + 2) << 16; }
};

}  // namespace

std::vector<DecodedIcon> DecodeIco(const std::vector<std::uint8_t>& file) {
  const Reader r{file};
  if (file.size() < 6 || r.U16(0) != 0 || r.U16(2) != 1) Bad("not an icon file");
  const std::uint32_t count = r.U16(4);
  if (count == 0) Bad("icon file holds no image");
  std::vector<DecodedIcon> icons;
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::size_t entry = 6 + 16 * std::size_t{k};
    const std::uint32_t bytes = r.U32(entry + 8), offset = r.U32(entry + 12);
    // The offset is tested first so that the subtraction cannot wrap below zero.
    if (offset > file.size() || bytes > file.size() - offset)
      Bad("icon image " + std::to_string(k) + " lies outside the file");
    if (bytes >= 8 && file[offset] == 0x89 && file[offset + 1] == 'P')
      Bad("icon image " + std::to_string(k) + " is PNG-compressed, which is not supported");
    const std::size_t end = std::size_t{offset} + bytes;
    if (bytes < 40 || r.U32(offset) < 40)
      Bad("icon image " + std::to_string(k) + " has no bitmap header");
    const std::uint32_t headerSize = r.U32(offset);
    const auto width = static_cast<std::int32_t>(r.U32(offset + 4));
    const auto height2 = static_cast<std::int32_t>(r.U32(offset + 8));
    const std::uint32_t bpp = r.U16(offset + 14), compression = r.U32(offset + 16);
    std::uint32_t colorsUsed = r.U32(offset + 32);
    // The stored height counts colour rows plus mask rows, so a 48-pixel image says 96 and an odd
    // value is invalid. Negative heights are rejected as well.
    if (width <= 0 || width > 256 || height2 <= 0 || height2 % 2 || height2 / 2 > 256)
      Bad("icon image " + std::to_string(k) + " has an invalid size");
    if (compression != 0) Bad("icon image " + std::to_string(k) + " is compressed");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
      Bad("icon image " + std::to_string(k) + " has " + std::to_string(bpp) + " bits per pixel");
    const int w = width, h = height2 / 2;
    // Zero means a full palette: 16 entries at 4 bits per pixel.
    if (bpp <= 8 && colorsUsed == 0) colorsUsed = 1u << bpp;
    if (bpp > 8) colorsUsed = 0;
    if (colorsUsed > 256) Bad("icon image " + std::to_string(k) + " has too many colours");
    const std::size_t palette = offset + std::size_t{headerSize};
    const std::size_t pixels = palette + 4 * std::size_t{colorsUsed};
    // Rows are padded to whole 32-bit words: 48 pixels at 24 bits take 144 bytes, and their mask
    // row takes 8.
    const std::size_t xorStride = (std::size_t(w) * bpp + 31) / 32 * 4;
    const std::size_t andStride = (std::size_t(w) + 31) / 32 * 4;
    const std::size_t mask = pixels + xorStride * h;
    if (mask + andStride * h > end) Bad("icon image " + std::to_string(k) + " is truncated");

    DecodedIcon icon{w, h, static_cast<int>(bpp),
                     std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (int y = 0; y < h; ++y) {
      const std::size_t row = pixels + xorStride * (h - 1 - y);  // rows are stored bottom-up
      const std::size_t maskRow = mask + andStride * (h - 1 - y);
      for (int x = 0; x < w; ++x) {
        std::uint8_t rgba[4] = {0, 0, 0, 255};
        if (bpp <= 8) {
          const std::size_t bit = std::size_t(x) * bpp;
          // The leftmost pixel sits in the highest bits. At 4 bits per pixel, x = 3 gives bit 12,
          // so byte 1 is shifted by 0 and its low half is the index.
          const unsigned index = (file[row + bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
          // A palette may be shorter than the depth allows; without this test the index would pick
          // up pixel data as a colour.
          if (index >= colorsUsed)
            Bad("icon image " + std::to_string(k) + " uses a colour outside its palette");
          const std::size_t q = palette + 4 * std::size_t{index};
          // The file stores blue, green, red; the output wants red first.
          rgba[0] = file[q + 2], rgba[1] = file[q + 1], rgba[2] = file[q];
        } else {
          const std::size_t p = row + std::size_t(x) * (bpp / 8);
          rgba[0] = file[p + 2], rgba[1] = file[p + 1], rgba[2] = file[p];
          if (bpp == 32) rgba[3] = file[p + 3];
        }
        // A set mask bit makes the pixel transparent, overriding even the alpha of a 32-bit image.
        if (file[maskRow + x / 8] & (0x80 >> (x % 8))) rgba[3] = 0;
        for (int c = 0; c < 4; ++c) icon.rgba[(std::size_t(y) * w + x) * 4 + c] = rgba[c];
      }
    }
    icons.push_back(std::move(icon));
  }
  return icons;
}

}  // namespace rcgen
