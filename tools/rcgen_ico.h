// Decoding of Windows .ico files into RGBA pictures, for the resource generator.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace rcgen {

struct DecodedIcon {
  int width, height, bitsPerPixel;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, top row first
};

// Decodes every image of an icon file (device-independent bitmaps of 1, 4, 8, 24 or 32 bits
// per pixel with their transparency mask). Throws std::runtime_error naming what is wrong.
std::vector<DecodedIcon> DecodeIco(const std::vector<std::uint8_t>& file);

}  // namespace rcgen
