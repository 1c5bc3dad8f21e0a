// Tables that the resource generator builds from the resource script (res/), read by the
// resource functions of windows.h and by the window framework for dialog templates and icons.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat::res {

struct DialogItem {
  int id;                  // -1 for IDC_STATIC
  std::string_view klass;  // "BUTTON", "STATIC", "EDIT", "COMBOBOX", "msctls_progress32"
  std::string_view text;   // for an ICON item: the icon's id as decimal text
  std::uint32_t style;     // WS_* | class styles, as the script's statement implies them
  std::uint32_t exStyle;
  int x, y, cx, cy;  // dialog units
};

struct DialogTemplate {
  int id;
  std::uint32_t style;
  std::uint32_t exStyle;
  int x, y, cx, cy;  // dialog units
  std::string_view caption;
  std::string_view fontFace;
  int fontPoints;
  const DialogItem* items;
  std::size_t itemCount;
};

struct IconImage {
  int width, height, bitsPerPixel;
  const std::uint8_t* rgba;  // width * height * 4 bytes, top row first
};

struct IconGroup {
  int id;
  const IconImage* images;
  std::size_t imageCount;
};

struct Blob {  // a user-defined resource such as a "BIN" image
  int id;
  std::string_view type;  // "BIN"
  const std::uint8_t* data;
  std::size_t size;
};

const DialogTemplate* FindDialog(int id);
const IconGroup* FindIcon(int id);
const Blob* FindBlob(int id, std::string_view type);
// The string-table entry, or nullptr when the table has none with that id.
const std::string_view* FindString(int id);
std::string_view Manifest();

// True when the build carries generated test images rather than supplied firmware.
bool CarriesTestImages();

// What --version prints: "PROGRAM VERSION, " and which images the build carries, so that a build
// with test images is never taken for one that updates real devices.
std::string VersionLine(std::string_view program);

}  // namespace plat::res
