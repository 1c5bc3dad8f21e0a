// The FLTK screen's widgets and texts (see screen_fltk_widgets.h and screen_fltk.h).
#include "screen_fltk_widgets.h"

#include <screen_fltk.h>

#include <algorithm>

namespace plat::screen {

// ---- texts ------------------------------------------------------------------------------------
namespace fltk_text {

// Doubles both characters that FLTK labels treat specially, so "R&D @ 5" becomes "R&&D @@ 5" and
// shows as written.
std::string LiteralLabel(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '@' || c == '&') out += c;
    out += c;
  }
  return out;
}

// Leaves '&' single, so FLTK still underlines the access key and "&&" still shows one '&'.
std::string AccessKeyLabel(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '@') out += c;
    out += c;
  }
  return out;
}

// Returns 0 when there is no key. ASCII capitals are lowered because HandleSystemMenuKey compares
// the result with FLTK's unshifted key code.
char AccessKey(std::string_view text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    // An escaped pair is skipped whole: "A&&B &Close" gives 'c', not 'b'.
    if (text[i + 1] == '&') {
      ++i;
      continue;
    }
    const char c = text[i + 1];
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return 0;
}

std::vector<std::vector<std::string>> Columns(std::string_view text) {
  // Starting with one empty cell keeps back() valid; "a\tb\nc" gives {a, b} and {c}.
  std::vector<std::vector<std::string>> lines(1, std::vector<std::string>(1));
  for (char c : text) {
    if (c == '\n')
      lines.emplace_back(1);
    else if (c == '\t')
      lines.back().emplace_back();
    else
      lines.back().back() += c;
  }
  return lines;
}

}  // namespace fltk_text

// NewControl copies both values into each widget, so a later change does not reach controls
// already built.
Fl_Font g_face = FL_HELVETICA;
int g_fontSize = 12;

// Keeps one image per width, the deepest in colour, widest first. The pointers refer into the icon
// group.
std::vector<const plat::res::IconImage*> IconImages(HICON icon) {
  std::vector<const plat::res::IconImage*> best;
  const auto* group = reinterpret_cast<const plat::res::IconGroup*>(icon);
  if (!group) return best;
  for (std::size_t i = 0; i < group->imageCount; ++i) {
    const plat::res::IconImage& img = group->images[i];
    auto same = std::find_if(best.begin(), best.end(),
                             [&](const auto* b) { return b->width == img.width; });
    if (same == best.end())
      best.push_back(&img);
    else if ((*same)->bitsPerPixel < img.bitsPerPixel)
      *same = &img;
  }
  std::sort(best.begin(), best.end(), [](auto* a, auto* b) { return a->width > b->width; });
  return best;
}

Fl_RGB_Image* IconPicture(HICON icon, int size) {
  const plat::res::IconImage* pick = nullptr;
  // The last match is the narrowest that is wide enough: from 48, 32 and 16, size 20 picks 32.
  for (const auto* img : IconImages(icon))
    if (img->width >= size) pick = img;
  if (!pick) return nullptr;
  auto* image = new Fl_RGB_Image(pick->rgba, pick->width, pick->height, 4);
  if (pick->width == size) return image;
  // The resized copy has its own pixels, so the unscaled image can go; the caller owns the result.
  auto* scaled = static_cast<Fl_RGB_Image*>(image->copy(size, size));
  delete image;
  return scaled;
}

}  // namespace plat::screen
