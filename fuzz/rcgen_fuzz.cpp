// The resource generator's script reader on any text: it writes its tables or stops with a
// ScriptError that names a file and a line ("file:line: message"); any other way out is a defect.
// The script is read as if it lay beside the program's own resource script, so that it can
// include that script's header and name its icon and manifest.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_util.h"
#include "rcgen_script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path name = std::filesystem::path(Q8_RES_DIR) / "fuzz.rc";
  try {
    const rcgen::Output out = rcgen::GenerateFromText(text, name, {Q8_IMAGE_DIR}, false);
    FUZZ_CHECK(!out.cpp.empty() && !out.assembly.empty());
  } catch (const rcgen::ScriptError& e) {
    FUZZ_CHECK(!e.file.empty());
    FUZZ_CHECK(e.line >= 1);
    FUZZ_CHECK(!e.message.empty());
    FUZZ_CHECK(e.What().rfind(e.file + ":" + std::to_string(e.line) + ": ", 0) == 0);
  }
  return 0;
}
