// Draws the program's icon and writes it as a Windows .ico file with nine images: 48, 32 and
// 16 pixels square, each at 4, 8 and 24 bits per pixel with a transparency mask.
//
//   q8icongen OUTPUT.ico
//
// The picture: a blue rounded square with a white arrow pointing down onto a white bar, the
// image of new firmware going into the device.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

constexpr Rgb kBackground{0x1A, 0x3C, 0xA0};
constexpr Rgb kForeground{0xFF, 0xFF, 0xFF};

// Point (x, y) in unit coordinates, y growing downwards.
bool InRoundedSquare(double x, double y) {
  constexpr double kMargin = 0.04, kRadius = 0.2;
  const double lo = kMargin + kRadius, hi = 1.0 - kMargin - kRadius;
  const double cx = std::clamp(x, lo, hi), cy = std::clamp(y, lo, hi);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= kRadius * kRadius;
}

bool InArrowOrBar(double x, double y) {
  if (x >= 0.40 && x <= 0.60 && y >= 0.14 && y <= 0.48) return true;  // shaft
  if (y >= 0.42 && y <= 0.68) {                                       // head
    const double half = 0.26 * (0.68 - y) / 0.26;
    if (std::abs(x - 0.5) <= half) return true;
  }
  return x >= 0.20 && x <= 0.80 && y >= 0.76 && y <= 0.86;  // the device's flash
}

struct Picture {
  int size;
  std::vector<Rgb> color;
  std::vector<bool> opaque;
};

// Renders with 4 x 4 supersampling: a pixel is opaque when at least half of it lies inside the
// rounded square, and its colour mixes background and foreground by coverage.
Picture Render(int size) {
  Picture p{size, std::vector<Rgb>(size * size), std::vector<bool>(size * size)};
  constexpr int kSub = 4;
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      int inside = 0, fore = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          const double x = (px + (sx + 0.5) / kSub) / size, y = (py + (sy + 0.5) / kSub) / size;
          if (!InRoundedSquare(x, y)) continue;
          ++inside;
          if (InArrowOrBar(x, y)) ++fore;
        }
      }
      const int i = py * size + px;
      p.opaque[i] = inside * 2 >= kSub * kSub;
      const double t = inside ? static_cast<double>(fore) / inside : 0.0;
      auto mix = [t](std::uint8_t a, std::uint8_t b) {
        return static_cast<std::uint8_t>(std::lround(a + (b - a) * t));
      };
      p.color[i] = {mix(kBackground.r, kForeground.r), mix(kBackground.g, kForeground.g),
                    mix(kBackground.b, kForeground.b)};
    }
  }
  return p;
}

std::vector<Rgb> Palette(int bpp) {
  if (bpp == 4) {  // the sixteen classic colours
    return {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
            {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
            {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
            {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  }
  std::vector<Rgb> pal;  // a 6 x 6 x 6 colour cube and a grey ramp
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        pal.push_back({static_cast<std::uint8_t>(r * 51), static_cast<std::uint8_t>(g * 51),
                       static_cast<std::uint8_t>(b * 51)});
  while (pal.size() < 256) {
    const auto v = static_cast<std::uint8_t>((pal.size() - 216) * 255 / 39);
    pal.push_back({v, v, v});
  }
  return pal;
}

int Nearest(const std::vector<Rgb>& pal, Rgb c) {
  int best = 0;
  long bestDist = -1;
  for (std::size_t i = 0; i < pal.size(); ++i) {
    const long dr = c.r - pal[i].r, dg = c.g - pal[i].g, db = c.b - pal[i].b;
    const long d = dr * dr + dg * dg + db * db;
    if (bestDist < 0 || d < bestDist) bestDist = d, best = static_cast<int>(i);
  }
  return best;
}

void Put16(std::vector<std::uint8_t>& out, unsigned v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// One icon image: BITMAPINFOHEADER, palette, colour rows and mask rows, both bottom-up.
std::vector<std::uint8_t> EncodeImage(const Picture& p, int bpp) {
  const int n = p.size;
  const auto pal = bpp <= 8 ? Palette(bpp) : std::vector<Rgb>{};
  const int xorStride = (n * bpp + 31) / 32 * 4, andStride = (n + 31) / 32 * 4;
  std::vector<std::uint8_t> out;
  Put32(out, 40);
  Put32(out, n);
  Put32(out, 2 * n);  // colour rows plus mask rows
  Put16(out, 1);
  Put16(out, bpp);
  Put32(out, 0);
  Put32(out, (xorStride + andStride) * n);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  for (const Rgb& c : pal) {
    out.push_back(c.b);
    out.push_back(c.g);
    out.push_back(c.r);
    out.push_back(0);
  }
  for (int y = n - 1; y >= 0; --y) {
    std::vector<std::uint8_t> row(xorStride, 0);
    for (int x = 0; x < n; ++x) {
      const int i = y * n + x;
      const Rgb c = p.opaque[i] ? p.color[i] : Rgb{0, 0, 0};
      if (bpp == 24) {
        row[3 * x] = c.b;
        row[3 * x + 1] = c.g;
        row[3 * x + 2] = c.r;
      } else if (bpp == 8) {
        row[x] = static_cast<std::uint8_t>(Nearest(pal, c));
      } else {
        row[x / 2] |= static_cast<std::uint8_t>(Nearest(pal, c) << (x % 2 ? 0 : 4));
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  for (int y = n - 1; y >= 0; --y) {
    std::vector<std::uint8_t> row(andStride, 0);
    for (int x = 0; x < n; ++x)
      if (!p.opaque[y * n + x]) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: q8icongen OUTPUT.ico\n");
    return 2;
  }
  struct Entry {
    int size, bpp;
    std::vector<std::uint8_t> data;
  };
  std::vector<Entry> entries;
  for (int size : {48, 32, 16}) {
    const Picture p = Render(size);
    for (int bpp : {4, 8, 24}) entries.push_back({size, bpp, EncodeImage(p, bpp)});
  }
  std::vector<std::uint8_t> file;
  Put16(file, 0);
  Put16(file, 1);  // icon
  Put16(file, static_cast<unsigned>(entries.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
  for (const Entry& e : entries) {
    file.push_back(static_cast<std::uint8_t>(e.size));
    file.push_back(static_cast<std::uint8_t>(e.size));
    file.push_back(e.bpp == 4 ? 16 : 0);
    file.push_back(0);
    Put16(file, 1);
    Put16(file, e.bpp);
    Put32(file, static_cast<std::uint32_t>(e.data.size()));
    Put32(file, offset);
    offset += static_cast<std::uint32_t>(e.data.size());
  }
  for (const Entry& e : entries) file.insert(file.end(), e.data.begin(), e.data.end());
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  if (!out) {
    std::fprintf(stderr, "q8icongen: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
