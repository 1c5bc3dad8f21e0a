/*
 * Finds the program's resources by scanning the generated tables from the start: the first entry
 * that matches wins and a miss gives null. The pointers returned refer to the table entries
 * themselves, not to copies.
 */
#include <resdata.h>
#include <restables.h>

#include <algorithm>
#include <cctype>

namespace plat::res {

namespace {

// Resource type names compare without regard to case, as the platform's do.
bool SameType(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters of b as a has. The
  // casts to unsigned char keep toupper defined for bytes from 0x80 up, which can be negative as
  // plain char.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

const DialogTemplate* FindDialog(int id) {
  for (const auto& d : generated::Dialogs())
    if (d.id == id) return &d;
  return nullptr;
}

const IconGroup* FindIcon(int id) {
  for (const auto& i : generated::Icons())
    if (i.id == id) return &i;
  return nullptr;
}

const Blob* FindBlob(int id, std::string_view type) {
  for (const auto& b : generated::Blobs())
    if (b.id == id && SameType(b.type, type)) return &b;
  return nullptr;
}

const std::string_view* FindString(int id) {
  for (const auto& s : generated::Strings())
    if (s.id == id) return &s.text;
  return nullptr;
}

std::string_view Manifest() { return generated::ManifestText(); }

bool CarriesTestImages() { return generated::TestImages(); }

std::string VersionLine(std::string_view program) {
  return std::string(program) + " " Q8_VERSION ", " +
         (CarriesTestImages() ? "test images (updates only the device simulator)"
                              : "supplied firmware images");
}

}  // namespace plat::res
