// The resource script's lexer and preprocessor: #include, #define of ids, #ifdef, #ifndef, #else
// and #endif, and the constants that a resource compiler takes from the system's headers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rcgen_script.h"

namespace rcgen::detail {

namespace fs = std::filesystem;

// Throws the ScriptError "file:line: message".
[[noreturn]] void Fail(const std::string& file, int line, const std::string& message);

// The constants that a Windows resource compiler takes from its system headers, by name.
const std::map<std::string, std::int64_t>& Builtins();

struct Token {
  enum Kind { kIdent, kNumber, kString, kPunct, kEnd } kind;
  std::string text;  // identifier, string contents, or the punctuation character
  std::int64_t value = 0;
  std::string file;
  int line = 0;
};

class Preprocessor {
 public:
  explicit Preprocessor(std::vector<fs::path> includeDirs) : includeDirs_(std::move(includeDirs)) {}

  void Run(const fs::path& file, const std::string& from = "", int fromLine = 0);

  // The lines of `in`, read as the file `file` (which names it in errors and anchors the search
  // for the files it names).
  void Run(std::istream& in, const fs::path& file);

  std::vector<Token> Take();

  std::optional<fs::path> Find(const std::string& name, const fs::path& besides) const;

 private:
  // Only regular files: a folder has no size to embed, and a device or a pipe may never end.
  // A name the system refuses (too long, no permission) is a file not found, not a crash.
  static bool IsFile(const fs::path& path);

  bool Active() const;

  static std::string StripComments(const std::string& line, bool& inComment);

  void Directive(const std::string& text, const fs::path& file, int line);

  void Push(Token t, int depth = 0);

  void Tokenize(const std::string& s, const std::string& file, int line);

  static constexpr std::size_t kMaxTokens = 100000;  // the program's script has under 1000

  std::vector<fs::path> includeDirs_;
  std::map<std::string, std::vector<Token>> defines_;
  std::vector<bool> conditions_;
  std::vector<Token> tokens_;
  int depth_ = 0;
};

}  // namespace rcgen::detail
