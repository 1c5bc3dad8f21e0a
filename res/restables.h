// The tables that q8rcgen generates from the resource script; resdata.cpp looks things up in them.
#pragma once

#include <span>

#include "resdata.h"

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
