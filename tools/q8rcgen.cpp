// Resource generator: turns the program's resource script into the tables of
// platform/include/resdata.h.
//
//   q8rcgen [-I DIR]... [--test-images] --cpp OUT.cpp --asm OUT.S SCRIPT.rc
//
// It reads the part of the resource-script language that the program uses: #include and #define
// (object-like, of ids), #ifdef/#ifndef/#else/#endif, LANGUAGE, DIALOGEX with STYLE, EXSTYLE,
// CAPTION and FONT and the control statements CONTROL, DEFPUSHBUTTON, PUSHBUTTON, LTEXT, CTEXT,
// RTEXT, EDITTEXT, COMBOBOX and ICON, STRINGTABLE, ICON, RT_MANIFEST and user-defined types that
// name a file. Files named by the script are looked for beside it, then in the -I folders.
// Anything else is an error reported as "file:line: message", with exit status 1.
//
// The C++ output holds the tables; user-defined resources (the firmware images, 1.5 MB) go into
// the assembler output with .incbin so that the compiler never sees them.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "rcgen_ico.h"

namespace fs = std::filesystem;

namespace {

struct Failure {
  std::string file;
  int line;
  std::string message;
};

[[noreturn]] void Fail(const std::string& file, int line, const std::string& message) {
  throw Failure{file, line, message};
}

// ---- constants that a Windows resource compiler takes from its system headers -------------------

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

// ---- lexer and preprocessor ---------------------------------------------------------------------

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

  void Run(const fs::path& file, const std::string& from = "", int fromLine = 0) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      if (from.empty()) Fail(file.string(), 0, "cannot open the script");
      Fail(from, fromLine, "cannot open '" + file.string() + "'");
    }
    if (depth_ > 16) Fail(from, fromLine, "#include nested too deeply");
    ++depth_;
    const std::string name = file.string();
    std::string line;
    int number = 0;
    bool inComment = false;
    const std::size_t conditionals = conditions_.size();
    while (std::getline(in, line)) {
      ++number;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      line = StripComments(line, inComment);
      const auto first = line.find_first_not_of(" \t");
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

  std::vector<Token> Take() {
    Token end{Token::kEnd, "end of file", 0, tokens_.empty() ? "" : tokens_.back().file,
              tokens_.empty() ? 0 : tokens_.back().line};
    tokens_.push_back(end);
    return std::move(tokens_);
  }

  std::optional<fs::path> Find(const std::string& name, const fs::path& besides) const {
    if (fs::exists(besides.parent_path() / name)) return besides.parent_path() / name;
    for (const auto& dir : includeDirs_)
      if (fs::exists(dir / name)) return dir / name;
    return std::nullopt;
  }

 private:
  bool Active() const {
    return std::all_of(conditions_.begin(), conditions_.end(), [](bool b) { return b; });
  }

  static std::string StripComments(const std::string& line, bool& inComment) {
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

  void Directive(const std::string& text, const fs::path& file, int line) {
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
      Run(*found, name, line);
      return;
    }
    if (word == "define") {
      std::size_t n = 0;
      while (n < rest.size() &&
             (std::isalnum(static_cast<unsigned char>(rest[n])) || rest[n] == '_'))
        ++n;
      const std::string macro = rest.substr(0, n);
      if (macro.empty() || std::isdigit(static_cast<unsigned char>(macro[0])))
        Fail(name, line, "#define needs a name");
      if (n < rest.size() && rest[n] == '(')
        Fail(name, line, "function-like macros are not supported");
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

  void Push(Token t, int depth = 0) {
    if (t.kind == Token::kIdent) {
      const auto it = defines_.find(t.text);
      if (it != defines_.end()) {
        if (depth > 32) Fail(t.file, t.line, "macro '" + t.text + "' expands into itself");
        for (Token body : it->second) {
          body.file = t.file, body.line = t.line;
          Push(body, depth + 1);
        }
        return;
      }
    }
    tokens_.push_back(std::move(t));
  }

  void Tokenize(const std::string& s, const std::string& file, int line) {
    std::size_t i = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
        continue;
      }
      if (c == 'L' && i + 1 < s.size() && s[i + 1] == '"') {  // wide strings read the same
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
        std::size_t n = i;
        while (n < s.size() && std::isalnum(static_cast<unsigned char>(s[n]))) ++n;
        std::string digits = s.substr(i, n - i);
        while (!digits.empty() &&
               (std::toupper(digits.back()) == 'L' || std::toupper(digits.back()) == 'U'))
          digits.pop_back();
        std::size_t used = 0;
        std::int64_t value = 0;
        try {
          value = std::stoll(digits, &used, 0);
        } catch (...) {
          used = std::string::npos;
        }
        if (used != digits.size() || digits.empty())
          Fail(file, line, "bad number '" + s.substr(i, n - i) + "'");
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

  std::vector<fs::path> includeDirs_;
  std::map<std::string, std::vector<Token>> defines_;
  std::vector<bool> conditions_;
  std::vector<Token> tokens_;
  int depth_ = 0;
};

// ---- resources ----------------------------------------------------------------------------------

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

constexpr std::uint32_t kChildVisible = 0x40000000 | 0x10000000;
constexpr std::uint32_t kTabStop = 0x00010000, kGroup = 0x00020000, kBorder = 0x00800000;

class Parser {
 public:
  Parser(std::vector<Token> tokens, const Preprocessor& pre, fs::path script)
      : t_(std::move(tokens)), pre_(pre), script_(std::move(script)) {}

  Resources Parse() {
    while (Peek().kind != Token::kEnd) {
      if (IsWord("LANGUAGE")) {
        Next();
        Expr();
        Expect(",");
        Expr();
        continue;
      }
      if (IsWord("STRINGTABLE")) {
        StringTable();
        continue;
      }
      Resource();
    }
    return std::move(res_);
  }

 private:
  const Token& Peek(std::size_t ahead = 0) const { return t_[std::min(i_ + ahead, t_.size() - 1)]; }
  const Token& Next() {
    const Token& t = Peek();
    if (i_ < t_.size() - 1) ++i_;
    return t;
  }
  bool IsWord(const char* w, std::size_t ahead = 0) const {
    return Peek(ahead).kind == Token::kIdent && Peek(ahead).text == w;
  }
  bool IsPunct(const char* p) const { return Peek().kind == Token::kPunct && Peek().text == p; }
  [[noreturn]] void Error(const std::string& message) const {
    Fail(Peek().file, Peek().line, message);
  }
  static std::string Describe(const Token& t) {
    switch (t.kind) {
      case Token::kEnd:
        return "end of file";
      case Token::kString:
        return "string \"" + t.text + "\"";
      default:
        return "'" + t.text + "'";
    }
  }
  void Expect(const char* punct) {
    if (!IsPunct(punct))
      Error(std::string("expected '") + punct + "' but found " + Describe(Peek()));
    Next();
  }
  bool Accept(const char* punct) {
    if (!IsPunct(punct)) return false;
    Next();
    return true;
  }
  bool AcceptBegin() {
    if (IsWord("BEGIN") || IsPunct("{")) return Next(), true;
    return false;
  }
  bool AcceptEnd() {
    if (IsWord("END") || IsPunct("}")) return Next(), true;
    return false;
  }

  std::int64_t Primary() {
    const Token& t = Next();
    if (t.kind == Token::kNumber) return t.value;
    if (t.kind == Token::kIdent) {
      const auto it = Builtins().find(t.text);
      if (it == Builtins().end()) Fail(t.file, t.line, "unknown identifier '" + t.text + "'");
      return it->second;
    }
    if (t.kind == Token::kPunct && t.text == "(") {
      const std::int64_t v = Expr();
      Expect(")");
      return v;
    }
    if (t.kind == Token::kPunct && t.text == "-") return -Primary();
    if (t.kind == Token::kPunct && t.text == "~") return ~Primary();
    Fail(t.file, t.line, "expected a number but found " + Describe(t));
  }
  std::int64_t Expr() {
    std::int64_t v = Primary();
    for (;;) {
      if (Accept("|"))
        v |= Primary();
      else if (Accept("&"))
        v &= Primary();
      else if (Accept("+"))
        v += Primary();
      else if (Accept("-"))
        v -= Primary();
      else
        return v;
    }
  }
  int Int() {
    const Token& at = Peek();
    const std::int64_t v = Expr();
    if (v < -32768 || v > 65535)
      Fail(at.file, at.line, "value " + std::to_string(v) + " out of range");
    return static_cast<int>(v);
  }
  // A style: terms joined by '|', where "NOT term" clears the term's bits from what came before.
  std::uint32_t Style(std::uint32_t base) {
    std::uint64_t v = base;
    do {
      if (IsWord("NOT")) {
        Next();
        v &= ~static_cast<std::uint64_t>(Primary());
      } else {
        v |= static_cast<std::uint64_t>(Primary());
      }
    } while (Accept("|"));
    return static_cast<std::uint32_t>(v);
  }
  std::string String() {
    if (Peek().kind != Token::kString) Error("expected a string but found " + Describe(Peek()));
    return Next().text;
  }
  int ResourceId() {
    const Token& t = Peek();
    if (t.kind == Token::kIdent && !Builtins().count(t.text))
      Error("resource name '" + t.text + "' is not a defined number");
    const int id = Int();
    if (id < 1) Fail(t.file, t.line, "resource id " + std::to_string(id) + " out of range");
    return id;
  }
  void SkipMemoryOptions() {
    static const std::set<std::string> options = {"PRELOAD",  "LOADONCALL",  "FIXED",
                                                  "MOVEABLE", "DISCARDABLE", "PURE",
                                                  "IMPURE",   "SHARED",      "NONSHARED"};
    while (Peek().kind == Token::kIdent && options.count(Peek().text)) Next();
  }
  fs::path FileName() {
    const Token& t = Peek();
    const std::string name = String();
    const auto found = pre_.Find(name, script_);
    if (!found) Fail(t.file, t.line, "cannot find file '" + name + "'");
    return *found;
  }
  static std::vector<std::uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  void Resource() {
    const Token nameToken = Peek();
    if (nameToken.kind == Token::kIdent && !IsWord("DIALOGEX", 1) && !IsWord("ICON", 1) &&
        !IsWord("RT_MANIFEST", 1) && Peek(1).kind != Token::kIdent &&
        Peek(1).kind != Token::kString && Peek(1).kind != Token::kNumber)
      Error("unknown statement '" + nameToken.text + "'");
    const int id = ResourceId();
    const Token typeToken = Next();
    const auto here = [&] { return std::make_pair(typeToken.file, typeToken.line); };
    if (typeToken.kind == Token::kIdent && typeToken.text == "DIALOGEX") {
      DialogEx(id, typeToken);
      return;
    }
    if (typeToken.kind == Token::kIdent && typeToken.text == "DIALOG")
      Fail(typeToken.file, typeToken.line, "DIALOG is not supported; use DIALOGEX");
    SkipMemoryOptions();
    const Token fileToken = Peek();
    if (typeToken.kind == Token::kIdent && typeToken.text == "ICON") {
      const fs::path path = FileName();
      if (std::any_of(res_.icons.begin(), res_.icons.end(),
                      [&](const Icon& i) { return i.id == id; }))
        Fail(here().first, here().second, "duplicate icon " + std::to_string(id));
      try {
        res_.icons.push_back({id, rcgen::DecodeIco(ReadAll(path))});
      } catch (const std::runtime_error& e) {
        Fail(fileToken.file, fileToken.line, path.filename().string() + ": " + e.what());
      }
      return;
    }
    if ((typeToken.kind == Token::kIdent && typeToken.text == "RT_MANIFEST") ||
        (typeToken.kind == Token::kNumber && typeToken.value == 24)) {
      if (id != 1) Fail(nameToken.file, nameToken.line, "the program's manifest must have id 1");
      const fs::path path = FileName();
      if (res_.manifest) Fail(here().first, here().second, "a second manifest");
      const auto bytes = ReadAll(path);
      res_.manifest = std::string(bytes.begin(), bytes.end());
      return;
    }
    std::string type;
    if (typeToken.kind == Token::kIdent || typeToken.kind == Token::kString) {
      static const std::set<std::string> unsupported = {
          "ACCELERATORS", "BITMAP",           "CURSOR", "FONT",        "HTML",        "MENU",
          "MENUEX",       "MESSAGETABLE",     "RCDATA", "VERSIONINFO", "TEXTINCLUDE", "DLGINIT",
          "TOOLBAR",      "AFX_DIALOG_LAYOUT"};
      type = typeToken.text;
      std::transform(type.begin(), type.end(), type.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      if (typeToken.kind == Token::kIdent && unsupported.count(type))
        Fail(typeToken.file, typeToken.line, "resource type " + type + " is not supported");
      if (type.empty()) Fail(typeToken.file, typeToken.line, "empty resource type");
    } else {
      Fail(typeToken.file, typeToken.line, "unsupported resource type " + Describe(typeToken));
    }
    if (Peek().kind != Token::kString)
      Error("resource " + std::to_string(id) + " of type " + type + " needs a file name");
    const fs::path path = FileName();
    for (const auto& b : res_.blobs)
      if (b.id == id && b.type == type)
        Fail(here().first, here().second,
             "duplicate resource " + std::to_string(id) + " of type " + type);
    res_.blobs.push_back({id, type, fs::absolute(path), fs::file_size(path)});
  }

  void DialogEx(int id, const Token& at) {
    if (std::any_of(res_.dialogs.begin(), res_.dialogs.end(),
                    [&](const Dialog& d) { return d.id == id; }))
      Fail(at.file, at.line, "duplicate dialog " + std::to_string(id));
    Dialog d{};
    d.id = id;
    d.x = Int();
    Expect(",");
    d.y = Int();
    Expect(",");
    d.cx = Int();
    Expect(",");
    d.cy = Int();
    if (Accept(",")) Int();  // help id
    bool styled = false, captioned = false, font = false;
    std::uint32_t style = 0;
    while (!AcceptBegin()) {
      if (Peek().kind == Token::kEnd) Error("dialog " + std::to_string(id) + " has no BEGIN");
      if (IsWord("STYLE")) {
        Next();
        style = Style(0);
        styled = true;
      } else if (IsWord("EXSTYLE")) {
        Next();
        d.exStyle = Style(0);
      } else if (IsWord("CAPTION")) {
        Next();
        d.caption = String();
        captioned = true;
      } else if (IsWord("FONT")) {
        Next();
        d.fontPoints = Int();
        Expect(",");
        d.fontFace = String();
        for (int extra = 0; extra < 3 && Accept(","); ++extra) Int();  // weight, italic, charset
        font = true;
      } else if (IsWord("LANGUAGE")) {
        Next();
        Expr();
        Expect(",");
        Expr();
      } else {
        Error("unexpected " + Describe(Peek()) + " in dialog " + std::to_string(id));
      }
    }
    // A dialog without STYLE gets the compiler's default; a caption or a font imply their styles.
    d.style = styled ? style : 0x80000000 | kBorder | 0x00080000;
    if (captioned) d.style |= 0x00C00000;
    if (font) d.style |= 0x40;
    while (!AcceptEnd()) {
      if (Peek().kind == Token::kEnd) Error("dialog " + std::to_string(id) + " has no END");
      d.controls.push_back(ControlStatement());
    }
    res_.dialogs.push_back(std::move(d));
  }

  std::string Text() {
    if (Peek().kind == Token::kString) return Next().text;
    return std::to_string(Int());  // an icon control names its icon by number
  }

  void Rect(Control& c) {
    c.x = Int();
    Expect(",");
    c.y = Int();
    Expect(",");
    c.cx = Int();
    Expect(",");
    c.cy = Int();
  }

  Control ControlStatement() {
    const Token kw = Next();
    if (kw.kind != Token::kIdent)
      Fail(kw.file, kw.line, "expected a control statement but found " + Describe(kw));
    Control c{};
    const std::string& k = kw.text;
    std::uint32_t defaults = 0;
    if (k == "CONTROL") {
      c.text = Text();
      Expect(",");
      c.id = Int();
      Expect(",");
      if (Peek().kind == Token::kString)
        c.klass = Next().text;
      else if (Peek().kind == Token::kIdent)
        c.klass = Next().text;
      else
        Error("expected a control class but found " + Describe(Peek()));
      const std::string upper = Upper(c.klass);
      for (const char* known : {"BUTTON", "EDIT", "STATIC", "COMBOBOX", "LISTBOX", "SCROLLBAR"})
        if (upper == known) c.klass = upper;
      Expect(",");
      c.style = Style(kChildVisible);
      Expect(",");
      Rect(c);
      if (Accept(",")) c.exStyle = Style(0);
      if (Accept(",")) Int();  // help id
      return c;
    }
    bool hasText = true;
    if (k == "LTEXT")
      c.klass = "STATIC", defaults = 0x0 | kGroup;
    else if (k == "CTEXT")
      c.klass = "STATIC", defaults = 0x1 | kGroup;
    else if (k == "RTEXT")
      c.klass = "STATIC", defaults = 0x2 | kGroup;
    else if (k == "ICON")
      c.klass = "STATIC", defaults = 0x3;
    else if (k == "PUSHBUTTON")
      c.klass = "BUTTON", defaults = 0x0 | kTabStop;
    else if (k == "DEFPUSHBUTTON")
      c.klass = "BUTTON", defaults = 0x1 | kTabStop;
    else if (k == "EDITTEXT")
      c.klass = "EDIT", defaults = kBorder | kTabStop, hasText = false;
    else if (k == "COMBOBOX")
      c.klass = "COMBOBOX", defaults = 0x1 | kTabStop, hasText = false;
    else
      Fail(kw.file, kw.line, "unknown control statement '" + k + "'");
    if (hasText) {
      c.text = Text();
      Expect(",");
    }
    c.id = Int();
    Expect(",");
    if (k == "ICON") {  // ICON text, id, x, y [, cx, cy [, style [, exstyle]]]
      c.x = Int();
      Expect(",");
      c.y = Int();
      if (Accept(",")) {
        c.cx = Int();
        Expect(",");
        c.cy = Int();
      }
    } else {
      Rect(c);
    }
    c.style = kChildVisible | defaults;
    if (Accept(",")) c.style = Style(c.style);
    if (Accept(",")) c.exStyle = Style(0);
    if (Accept(",")) Int();  // help id
    return c;
  }

  static std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    return s;
  }

  void StringTable() {
    const Token at = Next();
    SkipMemoryOptions();
    while (!AcceptBegin()) {
      if (IsWord("LANGUAGE")) {
        Next();
        Expr();
        Expect(",");
        Expr();
        continue;
      }
      Error("STRINGTABLE needs BEGIN, found " + Describe(Peek()));
    }
    while (!AcceptEnd()) {
      if (Peek().kind == Token::kEnd) Fail(at.file, at.line, "STRINGTABLE has no END");
      const Token idToken = Peek();
      const int id = Int();
      if (id < 0)
        Fail(idToken.file, idToken.line, "string id " + std::to_string(id) + " out of range");
      Accept(",");
      const std::string text = String();
      if (!res_.strings.emplace(id, text).second)
        Fail(idToken.file, idToken.line, "duplicate string " + std::to_string(id));
    }
  }

  std::vector<Token> t_;
  std::size_t i_ = 0;
  const Preprocessor& pre_;
  fs::path script_;
  Resources res_;
};

// ---- output -------------------------------------------------------------------------------------

std::string Literal(const std::string& s) {
  std::string out = "\"";
  for (const unsigned char c : s) {
    if (c == '"' || c == '\\')
      out += '\\', out += static_cast<char>(c);
    else if (c == '\n')
      out += "\\n";
    else if (c >= 0x20 && c < 0x7F && c != '?')
      out += static_cast<char>(c);
    else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

std::string CppTables(const Resources& r, bool testImages) {
  std::ostringstream o;
  o << "// Generated by q8rcgen from the resource script. Do not edit.\n"
       "#include \"restables.h\"\n\n"
       "extern \"C\" {\n";
  for (std::size_t k = 0; k < r.blobs.size(); ++k)
    o << "extern const std::uint8_t q8res_blob" << k << "[];\n";
  o << "}\n\nnamespace plat::res::generated {\n\nnamespace {\n\n";
  for (const auto& d : r.dialogs) {
    o << "constexpr DialogItem kDialog" << d.id << "Items[] = {\n";
    for (const auto& c : d.controls)
      o << "    {" << c.id << ", " << Literal(c.klass) << ", " << Literal(c.text) << ", "
        << Hex(c.style) << ", " << Hex(c.exStyle) << ", " << c.x << ", " << c.y << ", " << c.cx
        << ", " << c.cy << "},\n";
    if (d.controls.empty()) o << "    {},\n";
    o << "};\n\n";
  }
  for (const auto& icon : r.icons) {
    for (std::size_t k = 0; k < icon.images.size(); ++k) {
      o << "constexpr std::uint8_t kIcon" << icon.id << "Image" << k << "[] = {";
      const auto& px = icon.images[k].rgba;
      for (std::size_t i = 0; i < px.size(); ++i)
        o << (i % 24 ? "" : "\n   ") << ' ' << unsigned{px[i]} << ',';
      o << "\n};\n";
    }
    o << "constexpr IconImage kIcon" << icon.id << "Images[] = {\n";
    for (std::size_t k = 0; k < icon.images.size(); ++k) {
      const auto& im = icon.images[k];
      o << "    {" << im.width << ", " << im.height << ", " << im.bitsPerPixel << ", kIcon"
        << icon.id << "Image" << k << "},\n";
    }
    o << "};\n\n";
  }
  o << "constexpr DialogTemplate kDialogs[] = {\n";
  for (const auto& d : r.dialogs)
    o << "    {" << d.id << ", " << Hex(d.style) << ", " << Hex(d.exStyle) << ", " << d.x << ", "
      << d.y << ", " << d.cx << ", " << d.cy << ", " << Literal(d.caption) << ", "
      << Literal(d.fontFace) << ", " << d.fontPoints << ", kDialog" << d.id << "Items, "
      << d.controls.size() << "},\n";
  o << "    {},\n};\n\nconstexpr IconGroup kIcons[] = {\n";
  for (const auto& icon : r.icons)
    o << "    {" << icon.id << ", kIcon" << icon.id << "Images, " << icon.images.size() << "},\n";
  o << "    {},\n};\n\nconstexpr StringEntry kStrings[] = {\n";
  for (const auto& [id, text] : r.strings) o << "    {" << id << ", " << Literal(text) << "},\n";
  o << "    {},\n};\n\nconstexpr Blob kBlobs[] = {\n";
  for (std::size_t k = 0; k < r.blobs.size(); ++k)
    o << "    {" << r.blobs[k].id << ", " << Literal(r.blobs[k].type) << ", q8res_blob" << k << ", "
      << r.blobs[k].size << "u},\n";
  o << "    {},\n};\n\n}  // namespace\n\n";
  // Every table carries one empty entry so that none is a zero-length array; the spans leave it
  // out.
  o << "std::span<const DialogTemplate> Dialogs() { return {kDialogs, " << r.dialogs.size()
    << "}; }\n"
    << "std::span<const IconGroup> Icons() { return {kIcons, " << r.icons.size() << "}; }\n"
    << "std::span<const StringEntry> Strings() { return {kStrings, " << r.strings.size() << "}; }\n"
    << "std::span<const Blob> Blobs() { return {kBlobs, " << r.blobs.size() << "}; }\n"
    << "std::string_view ManifestText() { return " << (r.manifest ? Literal(*r.manifest) : "{}")
    << "; }\n"
    << "bool TestImages() { return " << (testImages ? "true" : "false") << "; }\n\n"
    << "}  // namespace plat::res::generated\n";
  return o.str();
}

std::string AsmBlobs(const Resources& r) {
  std::ostringstream o;
  o << "/* Generated by q8rcgen from the resource script. Do not edit. */\n"
       "\t.section .rodata.q8res,\"a\"\n";
  for (std::size_t k = 0; k < r.blobs.size(); ++k) {
    const auto& b = r.blobs[k];
    const std::string symbol = "q8res_blob" + std::to_string(k);
    std::string path = b.path.string();
    std::string quoted;
    for (char c : path) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    o << "\t/* resource " << b.id << " */\n"
      << "\t.balign 64\n\t.globl " << symbol << "\n\t.hidden " << symbol << "\n\t.type " << symbol
      << ", @object\n"
      << symbol << ":\n\t.incbin \"" << quoted << "\"\n\t.size " << symbol << ", " << b.size
      << "\n";
  }
  o << "\t.section .note.GNU-stack,\"\",@progbits\n";
  return o.str();
}

bool Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> includeDirs;
  std::string cppOut, asmOut, script;
  bool testImages = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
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
    Preprocessor pre(includeDirs);
    pre.Run(script);
    Parser parser(pre.Take(), pre, script);
    const Resources res = parser.Parse();
    if (!Write(cppOut, CppTables(res, testImages)) || !Write(asmOut, AsmBlobs(res))) {
      std::fprintf(stderr, "q8rcgen: cannot write the output files\n");
      return 1;
    }
  } catch (const Failure& f) {
    std::fprintf(stderr, "%s:%d: %s\n", f.file.c_str(), f.line, f.message.c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", script.c_str(), e.what());
    return 1;
  }
  return 0;
}
