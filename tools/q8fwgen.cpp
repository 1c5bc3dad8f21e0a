// Writes the five test firmware images into a folder:
//
//   q8fwgen OUTPUT_DIR
//
// The images are deterministic, exactly as large as the flash regions they fill, hold bytes of
// every value (bit 7 set included, so that the 7-bit packing is exercised) and carry the version
// strings at the places where the updater and the device look for them. They are not firmware:
// a build that carries them updates only the device simulator.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Image {
  const char* file;
  std::uint32_t size;
  std::uint32_t versionOffset;
  const char* version;
};

constexpr Image kImages[] = {
    {"boot.bin", 307200, 307200 - 4, "1.00"},   {"preset.bin", 110592, 110592 - 4, "1.00"},
    {"system.bin", 1089536, 0, nullptr},  // its version lives in the version block
    {"system-version.bin", 4096, 4064, "1.30"}, {"submcu.bin", 20480, 20448, "1.01"},
};

std::vector<std::uint8_t> MakeImage(const Image& image, std::uint32_t seed) {
  std::vector<std::uint8_t> data(image.size);
  // The first 256 bytes are a permutation of all byte values, whatever the generator below does.
  for (std::uint32_t i = 0; i < 256; ++i) data[i] = static_cast<std::uint8_t>(i * 167 + seed);
  std::uint32_t x = 0x9E3779B9u ^ (seed * 0x85EBCA6Bu);  // xorshift32
  for (std::uint32_t i = 256; i < image.size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data[i] = static_cast<std::uint8_t>(x >> 24);
  }
  if (image.version) std::memcpy(&data[image.versionOffset], image.version, 4);
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: q8fwgen OUTPUT_DIR\n");
    return 2;
  }
  std::uint32_t seed = 1;
  for (const Image& image : kImages) {
    const auto data = MakeImage(image, seed++);
    const std::string path = std::string(argv[1]) + "/" + image.file;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    if (!out) {
      std::fprintf(stderr, "q8fwgen: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
