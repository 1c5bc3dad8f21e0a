// Resource-script reader and table writer of q8rcgen: the preprocessor (rcgen_preprocess.*), the
// parser (rcgen_parse.*) and the writer (rcgen_write.*) in a row.
#include "rcgen_script.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "rcgen_parse.h"
#include "rcgen_preprocess.h"
#include "rcgen_write.h"

namespace fs = std::filesystem;

namespace rcgen {

std::string ScriptError::What() const { return file + ":" + std::to_string(line) + ": " + message; }

namespace {

Output Finish(detail::Preprocessor& pre, const fs::path& script, bool testImages) {
  const detail::Resources res = detail::Parse(pre.Take(), pre, script);
  return {detail::CppTables(res, testImages), detail::AsmBlobs(res)};
}

}  // namespace

Output Generate(const fs::path& script, const std::vector<fs::path>& includeDirs, bool testImages) {
  detail::Preprocessor pre(includeDirs);
  pre.Run(script);
  return Finish(pre, script, testImages);
}

Output GenerateFromText(const std::string& text, const fs::path& name,
                        const std::vector<fs::path>& includeDirs, bool testImages) {
  detail::Preprocessor pre(includeDirs);
  std::istringstream in(text);
  pre.Run(in, name);
  return Finish(pre, name, testImages);
}

}  // namespace rcgen
