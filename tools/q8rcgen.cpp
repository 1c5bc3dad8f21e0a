// Resource generator: turns the program's resource script into the tables of
// platform/shared/include/resdata.h.
//
//   q8rcgen [-I DIR]... [--test-images] --cpp OUT.cpp --asm OUT.S SCRIPT.rc
//
// Errors in the script are reported as "file:line: message", with exit status 1.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rcgen_script.h"

namespace {

// Binary mode keeps line ends as the text has them. The one test at the end covers a failed open
// too, since inserting into a failed stream writes nothing and leaves it failed.
bool Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> includeDirs;
  std::string cppOut, asmOut, script;
  bool testImages = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that takes a value matches only when another argument follows. A trailing "--cpp"
    // falls through to the usage message, as does a second script name.
    if (a == "-I" && i + 1 < argc)
      includeDirs.emplace_back(argv[++i]);
    else if (a == "--cpp" && i + 1 < argc)
      cppOut = argv[++i];
    else if (a == "--asm" && i + 1 < argc)
      asmOut = argv[++i];
    else if (a == "--test-images")
      testImages = true;
    else if (!a.empty() && a[0] != '-' && script.empty())
      script = a;
    else {
      std::fprintf(
          stderr,
          "usage: q8rcgen [-I DIR]... [--test-images] --cpp OUT.cpp --asm OUT.S SCRIPT.rc\n");
      return 2;
    }
  }
  if (script.empty() || cppOut.empty() || asmOut.empty()) {
    std::fprintf(
        stderr, "usage: q8rcgen [-I DIR]... [--test-images] --cpp OUT.cpp --asm OUT.S SCRIPT.rc\n");
    return 2;
  }
  try {
    // The script is processed completely before either output is opened, so an error in it leaves
    // earlier output files untouched.
    const rcgen::Output out = rcgen::Generate(script, includeDirs, testImages);
    if (!Write(cppOut, out.cpp) || !Write(asmOut, out.assembly)) {
      std::fprintf(stderr, "q8rcgen: cannot write the output files\n");
      return 1;
    }
  } catch (const rcgen::ScriptError& f) {
    std::fprintf(stderr, "%s\n", f.What().c_str());
    return 1;
  } catch (const std::exception& e) {
    // These exceptions carry no script position, so the script's name is put in front of the
    // message.
    std::fprintf(stderr, "%s: %s\n", script.c_str(), e.what());
    return 1;
  }
  return 0;
}
