// The resource tables generated from res/q8updater.rc and the resource functions that read them.
#include <windows.h>

#include <gtest/gtest.h>
#include <resdata.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "res/resource.h"

namespace {

using plat::res::DialogItem;
using plat::res::DialogTemplate;

// Style bits of the resource script, under names of their own: windows.h has macros for them.
constexpr std::uint32_t kWS_POPUP = 0x80000000, kWS_CHILD = 0x40000000, kWS_VISIBLE = 0x10000000,
                        kWS_CAPTION = 0x00C00000, kWS_BORDER = 0x00800000, kWS_VSCROLL = 0x00200000,
                        kWS_SYSMENU = 0x00080000, kWS_GROUP = 0x00020000, kWS_TABSTOP = 0x00010000,
                        kWS_MINIMIZEBOX = 0x00020000, kWS_MAXIMIZEBOX = 0x00010000,
                        kWS_EX_APPWINDOW = 0x00040000, kDS_SETFONT = 0x40, kDS_MODALFRAME = 0x80,
                        kBS_DEFPUSHBUTTON = 0x1, kES_AUTOHSCROLL = 0x80, kES_READONLY = 0x800,
                        kSS_ICON = 0x3, kSS_BITMAP = 0xE, kCBS_DROPDOWNLIST = 0x3,
                        kCBS_SORT = 0x100;

// One control a dialog template is expected to hold, with position and size in dialog units. The
// low word of the style is compared whole; of the high word only the bits named in set or clear
// are, so a bit in neither passes unnoticed.
struct ExpectedItem {
  int id;
  const char* klass;
  const char* text;
  int x, y, cx, cy;
  std::uint32_t lowStyle;  // the class-specific low word of the style, exactly
  std::uint32_t set;       // window-style bits that must be set
  std::uint32_t clear;     // window-style bits that must be clear
};

// Compares by position, not by id, since several controls share the id -1. The count is asserted
// first, so the loop does not index past the template's items; a failed assertion ends this helper
// alone and the calling test runs on.
void ExpectItems(const DialogTemplate& d, const std::vector<ExpectedItem>& want) {
  ASSERT_EQ(d.itemCount, want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("item " + std::to_string(i) + " (" + want[i].klass + " " + want[i].text + ")");
    const DialogItem& got = d.items[i];
    EXPECT_EQ(got.id, want[i].id);
    EXPECT_EQ(got.klass, want[i].klass);
    EXPECT_EQ(got.text, want[i].text);
    EXPECT_EQ(got.x, want[i].x);
    EXPECT_EQ(got.y, want[i].y);
    EXPECT_EQ(got.cx, want[i].cx);
    EXPECT_EQ(got.cy, want[i].cy);
    EXPECT_EQ(got.style & 0xFFFF, want[i].lowStyle);
    // WS_CHILD and WS_VISIBLE are demanded of each control, so the tables leave them out. With
    // WS_TABSTOP in set the mask is 0x50010000, and the control passes when all three bits are
    // there.
    EXPECT_EQ(got.style & (want[i].set | kWS_CHILD | kWS_VISIBLE),
              want[i].set | kWS_CHILD | kWS_VISIBLE);
    EXPECT_EQ(got.style & want[i].clear, 0u);
    EXPECT_EQ(got.exStyle, 0u);
  }
}

// Windows creates a dialog's controls in template order and the Tab key follows that order, so a
// control out of place is a failure even if its fields are right.
TEST(ResourceTables, UpdaterDialogHasItsTwelveControlsInTemplateOrder) {
  const DialogTemplate* d = plat::res::FindDialog(IDD_Q8UPDATER_DIALOG);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->id, 103);
  EXPECT_EQ(d->cx, 239);
  EXPECT_EQ(d->cy, 161);
  const std::uint32_t style =
      kWS_POPUP | kWS_VISIBLE | kWS_CAPTION | kWS_SYSMENU | kDS_MODALFRAME | kDS_SETFONT;
  EXPECT_EQ(d->style, style);
  // On a control these two bits mean WS_GROUP and WS_TABSTOP; on a top-level window they add
  // minimise and maximise boxes.
  EXPECT_EQ(d->style & (kWS_MINIMIZEBOX | kWS_MAXIMIZEBOX), 0u);
  EXPECT_EQ(d->exStyle, kWS_EX_APPWINDOW);
  EXPECT_EQ(d->caption, "");
  EXPECT_EQ(d->fontFace, "MS UI Gothic");
  EXPECT_EQ(d->fontPoints, 9);
  const std::uint32_t editClear = kWS_BORDER;
  // The height of 115 for the two combo boxes takes in the dropped-down list, which is why they
  // seem to cover the controls below them.
  ExpectItems(
      *d,
      {
          {1, "BUTTON", "Execute", 119, 138, 50, 16, kBS_DEFPUSHBUTTON, kWS_TABSTOP, 0},
          {2, "BUTTON", "Exit", 182, 138, 50, 16, 0, kWS_TABSTOP, 0},
          {-1, "STATIC", "MIDI IN", 7, 7, 225, 8, 0, kWS_GROUP, kWS_TABSTOP},
          {-1, "STATIC", "MIDI OUT", 7, 37, 225, 8, 0, kWS_GROUP, kWS_TABSTOP},
          {1000, "COMBOBOX", "", 7, 15, 225, 115, kCBS_DROPDOWNLIST, kWS_VSCROLL | kWS_TABSTOP, 0},
          {1001, "COMBOBOX", "", 7, 45, 225, 115, kCBS_DROPDOWNLIST, kWS_VSCROLL | kWS_TABSTOP, 0},
          {1002, "msctls_progress32", "", 7, 107, 225, 14, 0, kWS_BORDER, kWS_TABSTOP},
          {1003, "EDIT", "", 12, 91, 220, 12, kES_READONLY | kES_AUTOHSCROLL, kWS_TABSTOP,
           editClear},
          {1004, "BUTTON", "Rescan Device", 145, 65, 87, 16, kBS_DEFPUSHBUTTON, kWS_TABSTOP, 0},
          {1005, "STATIC", "", 7, 134, 20, 20, kSS_BITMAP, 0, kWS_TABSTOP},
          {1006, "EDIT", "", 12, 78, 29, 12, kES_READONLY | kES_AUTOHSCROLL, kWS_TABSTOP,
           editClear},
          {1007, "BUTTON", "Version Check", 26, 140, 62, 14, 0, kWS_TABSTOP, 0},
      });
  // The port lists keep the order in which ports are added: their positions are device indices.
  EXPECT_EQ(d->items[4].style & kCBS_SORT, 0u);
  EXPECT_EQ(d->items[5].style & kCBS_SORT, 0u);
}

TEST(ResourceTables, AboutBoxTemplate) {
  const DialogTemplate* d = plat::res::FindDialog(IDD_ABOUTBOX);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->cx, 235);
  EXPECT_EQ(d->cy, 60);
  EXPECT_EQ(d->style, kWS_POPUP | kWS_CAPTION | kWS_SYSMENU | kDS_MODALFRAME | kDS_SETFONT);
  EXPECT_EQ(d->caption, "About KORU Q9 Updater");
  EXPECT_EQ(d->fontFace, "MS UI Gothic");
  EXPECT_EQ(d->fontPoints, 9);
  ASSERT_EQ(d->itemCount, 4u);
  // The wording is taken from the template itself, so the comparison below holds for any text; the
  // two checks after it demand one line that is not empty. The string must outlive the call, as
  // the table keeps a pointer into it.
  const std::string notice(d->items[1].text);
  ExpectItems(*d, {
                      {-1, "STATIC", "128", 11, 17, 20, 20, kSS_ICON, 0, kWS_TABSTOP},
                      {-1, "STATIC", notice.c_str(), 40, 44, 188, 8, 0, kWS_GROUP, kWS_TABSTOP},
                      {1, "BUTTON", "OK", 178, 6, 50, 16, kBS_DEFPUSHBUTTON, kWS_GROUP, 0},
                      {1003, "EDIT", "", 39, 19, 134, 14, kES_READONLY, kWS_TABSTOP, kWS_BORDER},
                  });
  EXPECT_FALSE(notice.empty());
  EXPECT_EQ(notice.find('\n'), std::string::npos);  // one line
  // 101 is the id of a string: ids of different resource types are looked up apart.
  EXPECT_EQ(plat::res::FindDialog(101), nullptr);
}

TEST(ResourceTables, StringTable) {
  // Blanks count in the comparison: 115 ends in one and has two before its first %d.
  const std::vector<std::pair<int, std::string>> want = {
      {101, "About KORU Q9 Updater(&A)..."},
      {102, "Time out error(1)"},
      {103, "Time out error(2)"},
      {104, "Time out error(3)"},
      {105, "Illegal device connected."},
      {106, "Please use the firmware update mode."},
      {107, "Transfer error occurred."},
      {108, "Version update completed."},
      {109, "In Progress."},
      {110, "Can't open MIDI In device."},
      {111, "Error"},
      {113, "Can't open MIDI Out device."},
      {114, "Erasing Flash memory."},
      {115, "Data transmit  %d / %d "},
      {116, "This build carries test firmware images: it updates only the device simulator."},
      {117, "Verifying  %d / %d"},
      {118, "The device does not serve reads of %d bytes: its flash cannot be read back."},
      {119, "The device did not answer a read of its flash at 0x%X."},
      {120, "verification failed: %s differs at 0x%X"},
      {121, "Reading  %d / %d"},
  };
  for (const auto& [id, text] : want) {
    SCOPED_TRACE(id);
    const std::string_view* got = plat::res::FindString(id);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, text);
    char buffer[260];
    EXPECT_EQ(LoadStringA(GetModuleHandleA(nullptr), id, buffer, sizeof buffer),
              static_cast<int>(text.size()));
    EXPECT_STREQ(buffer, text.c_str());
  }
  // 112 is a gap inside the table, 100 and 122 lie just outside its ends.
  for (int missing : {0, 100, 112, 122, 1000}) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(plat::res::FindString(missing), nullptr);
    // Filled beforehand, so that the empty string afterwards proves a terminator was written even
    // though no text was found.
    char buffer[8] = "junk";
    EXPECT_EQ(LoadStringA(nullptr, missing, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
  }
}

TEST(ResourceFunctions, LoadStringTruncatesAndHandsOutThePointer) {
  char small[6];
  // The size counts the terminating zero: 3 leaves room for two characters, 6 for five and 1 for
  // none.
  EXPECT_EQ(LoadStringA(nullptr, 111, small, 3), 2);
  EXPECT_STREQ(small, "Er");
  EXPECT_EQ(LoadStringA(nullptr, 102, small, sizeof small), 5);
  EXPECT_STREQ(small, "Time ");
  EXPECT_EQ(LoadStringA(nullptr, 102, small, 1), 0);
  EXPECT_STREQ(small, "");

#ifndef _WIN32
  // The stand-in hands out the string itself for a buffer of size 0, as Windows' LoadStringW
  // does (its LoadStringA does not).
  const char* direct = nullptr;
  // With size 0 the buffer argument is the address of a pointer, which is set to the string's own
  // characters. The length, 25 here, comes back as the result.
  EXPECT_EQ(LoadStringA(nullptr, 108, reinterpret_cast<LPSTR>(&direct), 0), 25);
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(std::string(direct, 25), "Version update completed.");
#endif
}

TEST(ResourceTables, IconHasNineImagesOfOnePicture) {
  const plat::res::IconGroup* icon = plat::res::FindIcon(IDR_MAINFRAME);
  ASSERT_NE(icon, nullptr);
  ASSERT_EQ(icon->imageCount, 9u);
  // Three sizes at three depths; as the set drops duplicates, nine images must be nine different
  // formats to match.
  std::set<std::pair<int, int>> formats;
  for (std::size_t i = 0; i < icon->imageCount; ++i) {
    const auto& im = icon->images[i];
    EXPECT_EQ(im.width, im.height);
    formats.insert({im.width, im.bitsPerPixel});
    ASSERT_NE(im.rgba, nullptr);
    // Gives the address of a pixel's four bytes, red, green, blue and alpha, with rows from the
    // top. In a 16 pixel image px(8, 4) is at 4 * (4 * 16 + 8) = 288.
    const auto px = [&](int x, int y) { return im.rgba + 4 * (y * im.width + x); };
    SCOPED_TRACE(std::to_string(im.width) + " px, " + std::to_string(im.bitsPerPixel) + " bpp");
    // Rounded corners are transparent; the middle of the arrow is opaque white; the background
    // beside it is opaque and blue.
    EXPECT_EQ(px(0, 0)[3], 0);
    EXPECT_EQ(px(im.width - 1, im.height - 1)[3], 0);
    // The point scales with the size, so that one check serves all images: (24, 12) at 48 pixels,
    // (8, 4) at 16. The bound 192 admits shades near white.
    const auto* arrow = px(im.width / 2, im.height / 4);
    EXPECT_EQ(arrow[3], 255);
    EXPECT_GE(arrow[0], 192);
    EXPECT_GE(arrow[1], 192);
    EXPECT_GE(arrow[2], 192);
    const auto* back = px(im.width / 6, im.height / 2);
    EXPECT_EQ(back[3], 255);
    EXPECT_GT(back[2], back[0] + 40);
    // All three depths of one size share one transparency mask.
    for (std::size_t j = 0; j < icon->imageCount; ++j) {
      const auto& other = icon->images[j];
      // Images of another size have other pixel counts, and the index p would name a different
      // spot or run past the end.
      if (other.width != im.width) continue;
      for (int p = 0; p < im.width * im.height; ++p)
        ASSERT_EQ(im.rgba[4 * p + 3], other.rgba[4 * p + 3]) << "pixel " << p;
    }
  }
  const std::set<std::pair<int, int>> want = {{48, 4},  {48, 8}, {48, 24}, {32, 4}, {32, 8},
                                              {32, 24}, {16, 4}, {16, 8},  {16, 24}};
  EXPECT_EQ(formats, want);
  EXPECT_EQ(plat::res::FindIcon(129), nullptr);
}

// With asInvoker the program starts with the rights of whoever runs it. A manifest asks for the
// themed version 6 controls through a dependency on Common-Controls, so neither word may occur.
TEST(ResourceTables, ManifestAsksForNoElevationAndNoNewControls) {
  const std::string_view manifest = plat::res::Manifest();
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string_view::npos);
  EXPECT_NE(manifest.find("uiAccess=\"false\""), std::string_view::npos);
  EXPECT_EQ(manifest.find("Common-Controls"), std::string_view::npos);
  EXPECT_EQ(manifest.find("dependency"), std::string_view::npos);

  // Type 24 is RT_MANIFEST, and 1 is the name under which a program carries its own manifest. Size
  // and bytes must be those Manifest() gives.
  HRSRC res = FindResourceA(nullptr, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
  ASSERT_NE(res, nullptr);
  ASSERT_EQ(SizeofResource(nullptr, res), manifest.size());
  const void* bytes = LockResource(LoadResource(nullptr, res));
  EXPECT_EQ(std::memcmp(bytes, manifest.data(), manifest.size()), 0);
  EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(2), MAKEINTRESOURCEA(24)), nullptr);
}

// Binary mode keeps Windows from translating line ends. A file that cannot be opened gives an
// empty vector, which the caller's size check then reports.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ImageCase {
  int id;
  const char* file;
  DWORD size;
};
// The sizes are whole multiples of 4096 bytes, from 1 for the version image to 266 for the system
// image. An image of another length fails the test below.
constexpr std::array<ImageCase, 5> kImages = {{
    {IDR_BIN_BOOT, "boot.bin", 307200},
    {IDR_BIN_PRESET, "preset.bin", 110592},
    {IDR_BIN_SYSTEM, "system.bin", 1089536},
    {IDR_BIN_SYSTEM_VERSION, "system-version.bin", 4096},
    {IDR_BIN_SUBMCU, "submcu.bin", 20480},
}};

TEST(ResourceFunctions, FindsEachImageWithTheBytesOfItsFile) {
  HMODULE self = GetModuleHandleA(nullptr);
  ASSERT_NE(self, nullptr);
  for (const ImageCase& c : kImages) {
    SCOPED_TRACE(c.file);
    HRSRC res = FindResourceA(self, MAKEINTRESOURCEA(c.id), "BIN");
    ASSERT_NE(res, nullptr);
    ASSERT_EQ(SizeofResource(self, res), c.size);
    HGLOBAL loaded = LoadResource(self, res);
    ASSERT_NE(loaded, nullptr);
    const auto* bytes = static_cast<const std::uint8_t*>(LockResource(loaded));
    const auto file = ReadFile(std::string(Q8_IMAGE_DIR) + "/" + c.file);
    // With both sizes equal to c.size, the comparison stays inside the file's copy and the
    // resource.
    ASSERT_EQ(file.size(), c.size);
    EXPECT_EQ(std::memcmp(bytes, file.data(), file.size()), 0);
    // The same resource through a null module, a "#id" name and a lower-case type.
    std::string name(1, '#');
    name += std::to_string(c.id);
    // The same handle has to come back, not merely one with equal bytes.
    EXPECT_EQ(FindResourceA(nullptr, name.c_str(), "bin"), res);
  }
}

TEST(ResourceFunctions, UnknownNamesTypesAndModulesAreNotFound) {
  int other = 0;
  // The address of a local variable serves as a non-null handle that belongs to no module.
  const auto foreign = reinterpret_cast<HMODULE>(&other);
  // Each refused lookup changes one part of the good one further down, which finds 139 of type
  // BIN: the id, the type, the name or the module.
  EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(140), "BIN"), nullptr);
  EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(139), "RCDATA"), nullptr);
  EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(139), RT_RCDATA), nullptr);
  EXPECT_EQ(FindResourceA(nullptr, "boot.bin", "BIN"), nullptr);
  EXPECT_EQ(FindResourceA(nullptr, "#", "BIN"), nullptr);
  EXPECT_EQ(FindResourceA(foreign, MAKEINTRESOURCEA(139), "BIN"), nullptr);
  EXPECT_EQ(GetModuleHandleA("someother.dll"), nullptr);
  HRSRC res = FindResourceA(nullptr, MAKEINTRESOURCEA(139), "BIN");
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(SizeofResource(nullptr, nullptr), 0u);
#ifndef _WIN32
  // The stand-in is stricter than Windows about names and modules, which Windows takes as they
  // come ("#139x" as 139, a resource handle with any module).
  EXPECT_EQ(FindResourceA(nullptr, "#139x", "BIN"), nullptr);
  EXPECT_EQ(LoadResource(foreign, res), nullptr);
  EXPECT_EQ(SizeofResource(foreign, res), 0u);
#endif
}

TEST(TestImages, CarriedExactlyWhenNoFirmwareFolderWasGiven) {
  // Compared before the skip, so that a build carrying the wrong kind of images fails instead of
  // skipping.
  EXPECT_EQ(plat::res::CarriesTestImages(), Q8_EXPECT_TEST_IMAGES);
  if (!plat::res::CarriesTestImages()) GTEST_SKIP() << "the build carries supplied firmware";
  for (const ImageCase& c : kImages) {
    SCOPED_TRACE(c.file);
    const plat::res::Blob* blob = plat::res::FindBlob(c.id, "BIN");
    ASSERT_NE(blob, nullptr);
    // One flag for each byte value, all false at first. Each test image must hold all 256 values,
    // which even the smallest, with 4096 bytes, has room for.
    std::array<bool, 256> seen{};
    for (std::size_t i = 0; i < blob->size; ++i) seen[blob->data[i]] = true;
    for (int v = 0; v < 256; ++v) EXPECT_TRUE(seen[v]) << "byte value " << v;
  }
}

}  // namespace
