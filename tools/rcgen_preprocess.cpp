/*
 * Turns a resource script into one flat list of tokens, with comments removed, macros expanded and
 * included files spliced in. Each line loses its comments, then goes to the directive handler or,
 * where the open conditionals hold, to the lexer, whose tokens pass through macro expansion on
 * their way into the list. An include runs the same loop on another file, so macros, conditionals
 * and tokens are shared by the whole chain of files. The caller runs a script first and takes the
 * list afterwards; an error in the script ends the run with a ScriptError.
 */
#include "rcgen_preprocess.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace rcgen::detail {

[[noreturn]] void Fail(const std::string& file, int line, const std::string& message) {
  throw ScriptError{file, line, message};
}

// Built once, on the first call. Values have 64 bits so that 0x80000000 stays positive while
// IDC_STATIC can be -1. Some names combine others: DS_SHELLFONT is DS_SETFONT | DS_FIXEDSYS, 0x40
// | 0x08 = 0x48. #ifdef does not look here; it knows only names from #define.
const std::map<std::string, std::int64_t>& Builtins() {
  static const std::map<std::string, std::int64_t> table = {
      // window styles
      {"WS_OVERLAPPED", 0x00000000},
      {"WS_POPUP", 0x80000000},
      {"WS_CHILD", 0x40000000},
      {"WS_MINIMIZE", 0x20000000},
      {"WS_VISIBLE", 0x10000000},
      {"WS_DISABLED", 0x08000000},
      {"WS_CLIPSIBLINGS", 0x04000000},
      {"WS_CLIPCHILDREN", 0x02000000},
      {"WS_MAXIMIZE", 0x01000000},
      {"WS_CAPTION", 0x00C00000},
      {"WS_BORDER", 0x00800000},
      {"WS_DLGFRAME", 0x00400000},
      {"WS_VSCROLL", 0x00200000},
      {"WS_HSCROLL", 0x00100000},
      {"WS_SYSMENU", 0x00080000},
      {"WS_THICKFRAME", 0x00040000},
      {"WS_GROUP", 0x00020000},
      {"WS_TABSTOP", 0x00010000},
      {"WS_MINIMIZEBOX", 0x00020000},
      {"WS_MAXIMIZEBOX", 0x00010000},
      // extended window styles
      {"WS_EX_DLGMODALFRAME", 0x00000001},
      {"WS_EX_TOPMOST", 0x00000008},
      {"WS_EX_TRANSPARENT", 0x00000020},
      {"WS_EX_TOOLWINDOW", 0x00000080},
      {"WS_EX_WINDOWEDGE", 0x00000100},
      {"WS_EX_CLIENTEDGE", 0x00000200},
      {"WS_EX_STATICEDGE", 0x00020000},
      {"WS_EX_APPWINDOW", 0x00040000},
      // dialog styles
      {"DS_ABSALIGN", 0x01},
      {"DS_SYSMODAL", 0x02},
      {"DS_3DLOOK", 0x04},
      {"DS_FIXEDSYS", 0x08},
      {"DS_SETFONT", 0x40},
      {"DS_MODALFRAME", 0x80},
      {"DS_SETFOREGROUND", 0x200},
      {"DS_CENTER", 0x800},
      {"DS_SHELLFONT", 0x48},
      // buttons
      {"BS_PUSHBUTTON", 0x0},
      {"BS_DEFPUSHBUTTON", 0x1},
      {"BS_CHECKBOX", 0x2},
      {"BS_AUTOCHECKBOX", 0x3},
      {"BS_GROUPBOX", 0x7},
      {"BS_AUTORADIOBUTTON", 0x9},
      // edits
      {"ES_LEFT", 0x0},
      {"ES_CENTER", 0x1},
      {"ES_RIGHT", 0x2},
      {"ES_MULTILINE", 0x4},
      {"ES_AUTOVSCROLL", 0x40},
      {"ES_AUTOHSCROLL", 0x80},
      {"ES_NOHIDESEL", 0x100},
      {"ES_READONLY", 0x800},
      {"ES_WANTRETURN", 0x1000},
      {"ES_NUMBER", 0x2000},
      // statics
      {"SS_LEFT", 0x0},
      {"SS_CENTER", 0x1},
      {"SS_RIGHT", 0x2},
      {"SS_ICON", 0x3},
      {"SS_BITMAP", 0xE},
      {"SS_NOPREFIX", 0x80},
      {"SS_CENTERIMAGE", 0x200},
      {"SS_REALSIZEIMAGE", 0x800},
      {"SS_SUNKEN", 0x1000},
      // combo boxes
      {"CBS_SIMPLE", 0x1},
      {"CBS_DROPDOWN", 0x2},
      {"CBS_DROPDOWNLIST", 0x3},
      {"CBS_AUTOHSCROLL", 0x40},
      {"CBS_SORT", 0x100},
      {"CBS_HASSTRINGS", 0x200},
      {"CBS_NOINTEGRALHEIGHT", 0x400},
      // progress bars
      {"PBS_SMOOTH", 0x1},
      {"PBS_VERTICAL", 0x4},
      // ids, types and languages
      {"IDC_STATIC", -1},
      {"IDOK", 1},
      {"IDCANCEL", 2},
      {"IDABORT", 3},
      {"IDRETRY", 4},
      {"IDIGNORE", 5},
      {"IDYES", 6},
      {"IDNO", 7},
      {"IDHELP", 9},
      {"RT_MANIFEST", 24},
      {"CREATEPROCESS_MANIFEST_RESOURCE_ID", 1},
      {"LANG_NEUTRAL", 0},
      {"LANG_ENGLISH", 9},
      {"LANG_JAPANESE", 0x11},
      {"SUBLANG_NEUTRAL", 0},
      {"SUBLANG_DEFAULT", 1},
      {"SUBLANG_ENGLISH_US", 1},
  };
  return table;
}

void Preprocessor::Run(const fs::path& file, const std::string& from, int fromLine) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    // An empty `from` means the script itself, which has no including line to blame.
    if (from.empty()) Fail(file.string(), 0, "cannot open the script");
    Fail(from, fromLine, "cannot open '" + file.string() + "'");
  }
  // The first file opens at depth 0, so a chain of 17 files is accepted and the 18th fails. This
  // ends a file that includes itself.
  if (depth_ > 16) Fail(from, fromLine, "#include nested too deeply");
  Run(in, file);
}

void Preprocessor::Run(std::istream& in, const fs::path& file) {
  ++depth_;
  const std::string name = file.string();
  std::string line;
  int number = 0;
  bool inComment = false;
  // Conditionals of the including files are already on the stack, so the end of this file compares
  // with this count, not with zero.
  const std::size_t conditionals = conditions_.size();
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = StripComments(line, inComment);
    const auto first = line.find_first_not_of(" \t");
    // Directives are handled even in a skipped part, because its #else and #endif must still be
    // seen.
    if (first != std::string::npos && line[first] == '#') {
      Directive(line.substr(first + 1), file, number);
      continue;
    }
    if (!Active()) continue;
    Tokenize(line, name, number);
  }
  if (conditions_.size() != conditionals) Fail(name, number, "#ifdef or #ifndef without #endif");
  --depth_;
}

// The end token takes the place of the last token, so that an error at the end of the script still
// names a file and line. The list is moved out, so this is called once, after the last Run.
std::vector<Token> Preprocessor::Take() {
  Token end{Token::kEnd, "end of file", 0, tokens_.empty() ? "" : tokens_.back().file,
            tokens_.empty() ? 0 : tokens_.back().line};
  tokens_.push_back(end);
  return std::move(tokens_);
}

// The folder of the naming file wins over the include folders, which are tried in their order.
std::optional<fs::path> Preprocessor::Find(const std::string& name, const fs::path& besides) const {
  if (IsFile(besides.parent_path() / name)) return besides.parent_path() / name;
  for (const auto& dir : includeDirs_)
    if (IsFile(dir / name)) return dir / name;
  return std::nullopt;
}

bool Preprocessor::IsFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// True when no conditional is open. One false entry switches off everything nested in it, even an
// inner #ifdef whose own name is defined.
bool Preprocessor::Active() const {
  return std::all_of(conditions_.begin(), conditions_.end(), [](bool b) { return b; });
}

// `inComment` carries an open block comment from line to line, while the string state starts
// afresh on each line. Comment marks inside a string are text, so "a//b" stays whole.
std::string Preprocessor::StripComments(const std::string& line, bool& inComment) {
  std::string out;
  bool inString = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (inComment) {
      if (line.compare(i, 2, "*/") == 0) inComment = false, ++i;
      continue;
    }
    if (line[i] == '"') inString = !inString;
    if (!inString && line.compare(i, 2, "//") == 0) break;
    if (!inString && line.compare(i, 2, "/*") == 0) {
      inComment = true, ++i, out += ' ';
      continue;
    }
    out += line[i];
  }
  return out;
}

void Preprocessor::Directive(const std::string& text, const fs::path& file, int line) {
  std::istringstream in(text);
  std::string word;
  in >> word;
  std::string rest;
  std::getline(in, rest);
  const auto trim = [](std::string s) {
    const auto a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
  };
  rest = trim(rest);
  const std::string name = file.string();
  // Conditionals come before the test of Active, so that nesting is counted in skipped parts too.
  // The pushed value is true when both sides agree: for #ifndef of an unknown name, false ==
  // false.
  if (word == "ifdef" || word == "ifndef") {
    conditions_.push_back((defines_.count(rest) > 0) == (word == "ifdef"));
    return;
  }
  if (word == "else") {
    if (conditions_.empty()) Fail(name, line, "#else without #ifdef");
    conditions_.back() = !conditions_.back();
    return;
  }
  if (word == "endif") {
    if (conditions_.empty()) Fail(name, line, "#endif without #ifdef");
    conditions_.pop_back();
    return;
  }
  if (!Active()) return;
  if (word == "include") {
    if (rest.size() >= 2 && rest.front() == '<' && rest.back() == '>') return;  // system header
    if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"')
      Fail(name, line, "#include needs a \"file\" or <header>");
    const std::string target = rest.substr(1, rest.size() - 2);
    const auto found = Find(target, file);
    if (!found) Fail(name, line, "cannot find include file '" + target + "'");
    // The included tokens land in the list before those of the next line, and the file's macros
    // stay defined afterwards.
    Run(*found, name, line);
    return;
  }
  if (word == "define") {
    std::size_t n = 0;
    while (n < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[n])) || rest[n] == '_'))
      ++n;
    const std::string macro = rest.substr(0, n);
    if (macro.empty() || std::isdigit(static_cast<unsigned char>(macro[0])))
      Fail(name, line, "#define needs a name");
    if (n < rest.size() && rest[n] == '(')
      Fail(name, line, "function-like macros are not supported");
    // The body is lexed into an empty list lent to tokens_; after the second swap `saved` holds
    // the body and tokens_ the script again. Names already defined expand now: after #define A 1
    // and #define B A, B holds 1, and a later change of A does not reach it. A name defined only
    // later stays an identifier and expands at use.
    std::vector<Token> saved;
    std::swap(saved, tokens_);
    Tokenize(rest.substr(n), name, line);
    std::swap(saved, tokens_);
    defines_[macro] = saved;
    return;
  }
  if (word == "undef") {
    defines_.erase(rest);
    return;
  }
  if (word == "pragma") return;  // code pages and the like change nothing here
  if (word == "error") Fail(name, line, "#error " + rest);
  Fail(name, line, "unsupported directive #" + word);
}

void Preprocessor::Push(Token t, int depth) {
  if (t.kind == Token::kIdent) {
    const auto it = defines_.find(t.text);
    if (it != defines_.end()) {
      // After #define X X the body is the identifier X, unknown at that point, so each use would
      // recurse without end.
      if (depth > 32) Fail(t.file, t.line, "macro '" + t.text + "' expands into itself");
      for (Token body : it->second) {
        // Macros that each repeat the one before grow without bound long before they nest deep.
        if (tokens_.size() >= kMaxTokens)
          Fail(t.file, t.line, "macro '" + t.text + "' expands into too many tokens");
        // The token is a copy, so it can take the place of use for error messages without changing
        // the stored macro.
        body.file = t.file, body.line = t.line;
        Push(body, depth + 1);
      }
      return;
    }
  }
  tokens_.push_back(std::move(t));
}

void Preprocessor::Tokenize(const std::string& s, const std::string& file, int line) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (c == 'L' && i + 1 < s.size() && s[i + 1] == '"') {  // wide strings read the same
      // Only the L is skipped; the next round reads the string from its quote.
      ++i;
      continue;
    }
    if (c == '"') {
      std::string text;
      ++i;
      bool closed = false;
      while (i < s.size()) {
        if (s[i] == '"') {
          if (i + 1 < s.size() && s[i + 1] == '"') {  // "" stands for one quote
            text += '"', i += 2;
            continue;
          }
          closed = true, ++i;
          break;
        }
        if (s[i] == '\\' && i + 1 < s.size()) {
          const char e = s[i + 1];
          i += 2;
          switch (e) {
            case 'n':
              text += '\n';
              break;
            case 't':
              text += '\t';
              break;
            case 'r':
              text += '\r';
              break;
            case 'a':
              text += '\a';
              break;
            case '\\':
              text += '\\';
              break;
            case '"':
              text += '"';
              break;
            case '0':
              text += '\0';
              break;
            default:
              Fail(file, line, std::string("unknown escape \\") + e + " in string");
          }
          continue;
        }
        text += s[i++];
      }
      if (!closed) Fail(file, line, "unterminated string");
      Push({Token::kString, text, 0, file, line});
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      // Letters are taken along so that 0x1F, 10UL and a slip such as 12ab each come as one word.
      std::size_t n = i;
      while (n < s.size() && std::isalnum(static_cast<unsigned char>(s[n]))) ++n;
      std::string digits = s.substr(i, n - i);
      while (!digits.empty() &&
             (std::toupper(digits.back()) == 'L' || std::toupper(digits.back()) == 'U'))
        digits.pop_back();
      std::size_t used = 0;
      std::int64_t value = 0;
      try {
        // Base 0 reads 0x10 as 16 and 010 as 8. The whole word must be used up: 12ab stops after 2
        // of 4 characters and fails. A number too large for 64 bits throws and fails through npos.
        value = std::stoll(digits, &used, 0);
      } catch (...) {
        used = std::string::npos;
      }
      if (used != digits.size() || digits.empty())
        Fail(file, line, "bad number '" + s.substr(i, n - i) + "'");
      // A minus sign is a token of its own, so the value here is never negative; the text keeps
      // its suffix.
      Push({Token::kNumber, s.substr(i, n - i), value, file, line});
      i = n;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      std::size_t n = i;
      while (n < s.size() && (std::isalnum(static_cast<unsigned char>(s[n])) || s[n] == '_')) ++n;
      Push({Token::kIdent, s.substr(i, n - i), 0, file, line});
      i = n;
      continue;
    }
    if (std::string(",|()-+~&{}").find(c) != std::string::npos) {
      Push({Token::kPunct, std::string(1, c), 0, file, line});
      ++i;
      continue;
    }
    Fail(file, line, std::string("unexpected character '") + c + "'");
  }
}

}  // namespace rcgen::detail
