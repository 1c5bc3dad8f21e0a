// The resource script's statements, read into the program's resources (dialogs, strings, icons,
// files and the manifest).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rcgen_ico.h"
#include "rcgen_preprocess.h"

namespace rcgen::detail {

struct Control {
  int id;
  std::string klass, text;
  std::uint32_t style, exStyle;
  int x, y, cx, cy;
};

struct Dialog {
  int id;
  std::uint32_t style, exStyle;
  int x, y, cx, cy;
  std::string caption, fontFace;
  int fontPoints = 0;
  std::vector<Control> controls;
};

struct Icon {
  int id;
  std::vector<rcgen::DecodedIcon> images;
};

struct FileResource {
  int id;
  std::string type;
  fs::path path;
  std::uintmax_t size;
};

struct Resources {
  std::vector<Dialog> dialogs;
  std::map<int, std::string> strings;
  std::vector<Icon> icons;
  std::vector<FileResource> blobs;
  std::optional<std::string> manifest;
};

// Reads the preprocessed `tokens` of the script `script`; `pre` finds the files it names. Throws
// ScriptError.
Resources Parse(std::vector<Token> tokens, const Preprocessor& pre, const fs::path& script);

}  // namespace rcgen::detail
