// The tables that q8rcgen generates from the resource script (the library q8_res, built in res/);
// the platform looks things up in them (platform/shared/src/resdata.cpp).
#pragma once

#include <resdata.h>

#include <span>

namespace plat::res::generated {

struct StringEntry {
  int id;
  std::string_view text;
};

std::span<const DialogTemplate> Dialogs();
std::span<const IconGroup> Icons();
std::span<const StringEntry> Strings();
std::span<const Blob> Blobs();
std::string_view ManifestText();
bool TestImages();

}  // namespace plat::res::generated
