/*
 * Reads the token list by recursive descent, with one method for each kind of statement, and
 * collects the results in a single Resources value. Parse picks the statement, the statement
 * methods consume their tokens through Peek, Next, Accept and Expect, and numbers pass through
 * Expr, Int or Style. Order matters throughout, because each helper moves the shared position
 * forward. Duplicates are found by searching what has been collected so far. Errors are thrown
 * with a token's file and line, so the caller gets either all resources or none.
 */
#include "rcgen_parse.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <set>

namespace rcgen::detail {
namespace {

// Each control's style starts from these bits; a NOT term in the script can still clear them.
constexpr std::uint32_t kChildVisible = 0x40000000 | 0x10000000;
constexpr std::uint32_t kTabStop = 0x00010000, kGroup = 0x00020000, kBorder = 0x00800000;

class Parser {
 public:
  // Takes over the tokens but keeps only a reference to the preprocessor, which must outlive the
  // parser. The token list must not be empty and must end with a kEnd token, on which the loops
  // rely to stop.
  Parser(std::vector<Token> tokens, const Preprocessor& pre, fs::path script)
      : t_(std::move(tokens)), pre_(pre), script_(std::move(script)) {}

  // Moves the result out at the end, so it can be called only once per parser. LANGUAGE is checked
  // for its form and has no effect on the resources.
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
  // Looking past the end yields the last token again, so callers need no bounds test of their own.
  const Token& Peek(std::size_t ahead = 0) const { return t_[std::min(i_ + ahead, t_.size() - 1)]; }
  // Stays on the last token once there. The returned reference remains valid after the position
  // moves, because the token list is not changed during parsing.
  const Token& Next() {
    const Token& t = Peek();
    if (i_ < t_.size() - 1) ++i_;
    return t;
  }
  // Matches identifiers only, so a quoted "END" is a string and closes no block. The spelling must
  // agree exactly, including case.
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

  // Values are 64-bit two's complement that wrap, so that no script can overflow them.
  static std::int64_t Wrap(std::uint64_t v) { return static_cast<std::int64_t>(v); }
  // Arithmetic goes through unsigned values because signed overflow is undefined in C++, while
  // unsigned overflow wraps.
  static std::uint64_t Bits(std::int64_t v) { return static_cast<std::uint64_t>(v); }

  // Reads one operand. Numbers and identifiers are settled here; signs and parentheses go on to
  // Nested, which calls back into Primary or Expr.
  std::int64_t Primary() {
    const Token& t = Next();
    if (t.kind == Token::kNumber) return t.value;
    if (t.kind == Token::kIdent) {
      const auto it = Builtins().find(t.text);
      if (it == Builtins().end()) Fail(t.file, t.line, "unknown identifier '" + t.text + "'");
      return it->second;
    }
    // Parentheses and signs nest by recursion: a bound keeps any script from exhausting the stack.
    if (nesting_ >= kMaxNesting) Fail(t.file, t.line, "expression nested too deeply");
    // An exception skips the decrement below, which does no harm because it also ends the parse.
    ++nesting_;
    const std::int64_t v = Nested(t);
    --nesting_;
    return v;
  }
  std::int64_t Nested(const Token& t) {
    if (t.kind == Token::kPunct && t.text == "(") {
      const std::int64_t v = Expr();
      Expect(")");
      return v;
    }
    // A sign applies to the next operand only: -1 + 3 gives 2.
    if (t.kind == Token::kPunct && t.text == "-") return Wrap(0 - Bits(Primary()));
    if (t.kind == Token::kPunct && t.text == "~") return ~Primary();
    Fail(t.file, t.line, "expected a number but found " + Describe(t));
  }
  // All four operators have equal rank and are applied from left to right, unlike in C: 1 | 1 + 1
  // gives 2 here, not 3. Parentheses are needed for any other grouping.
  std::int64_t Expr() {
    std::int64_t v = Primary();
    for (;;) {
      if (Accept("|"))
        v |= Primary();
      else if (Accept("&"))
        v &= Primary();
      else if (Accept("+"))
        v = Wrap(Bits(v) + Bits(Primary()));
      else if (Accept("-"))
        v = Wrap(Bits(v) - Bits(Primary()));
      else
        return v;
    }
  }
  // The range admits both signed and unsigned 16-bit notation. -1 and 65535 both pass and remain
  // different values. Errors point at the expression's first token, hence the Peek before Expr.
  int Int() {
    const Token& at = Peek();
    const std::int64_t v = Expr();
    if (v < -32768 || v > 65535)
      Fail(at.file, at.line, "value " + std::to_string(v) + " out of range");
    return static_cast<int>(v);
  }
  // A style: terms joined by '|', where "NOT term" clears the term's bits from what came before.
  std::uint32_t Style(std::uint32_t base) {
    // Terms are read with Primary rather than Expr; Expr would swallow the '|' and then fail on a
    // following NOT. From a base of 0x50010000, "NOT 0x00010000 | 0x00800000" gives 0x50800000.
    // Since NOT acts only on bits already present, the order of terms matters. Bits above the low
    // 32 are dropped on return.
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
    // Tested before Int so that the message speaks of a resource name instead of Primary's unknown
    // identifier.
    if (t.kind == Token::kIdent && !Builtins().count(t.text))
      Error("resource name '" + t.text + "' is not a defined number");
    const int id = Int();
    // Int lets zero and negative numbers through; ids run from 1 to 65535.
    if (id < 1) Fail(t.file, t.line, "resource id " + std::to_string(id) + " out of range");
    return id;
  }
  // These words are accepted and ignored, in any number and order.
  void SkipMemoryOptions() {
    static const std::set<std::string> options = {"PRELOAD",  "LOADONCALL",  "FIXED",
                                                  "MOVEABLE", "DISCARDABLE", "PURE",
                                                  "IMPURE",   "SHARED",      "NONSHARED"};
    while (Peek().kind == Token::kIdent && options.count(Peek().text)) Next();
  }
  // The lookup is given the path of the script passed to Parse, not that of the file the token
  // came from. The token is remembered first because String moves past it.
  fs::path FileName() {
    const Token& t = Peek();
    const std::string name = String();
    const auto found = pre_.Find(name, script_);
    if (!found) Fail(t.file, t.line, "cannot find file '" + name + "'");
    return *found;
  }
  // A file that cannot be opened reads as empty; for an icon, DecodeIco then rejects it.
  static std::vector<std::uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Handles the statements of the form id, type, content. DIALOGEX goes to its own method, icons
  // are decoded at once, the manifest is kept as text, and other types are recorded as a path and
  // a size.
  void Resource() {
    const Token nameToken = Peek();
    // A word followed by punctuation or the end of the file is reported as an unknown statement.
    // Otherwise ResourceId would complain about an undefined resource name, which misleads when
    // the word was never meant as one.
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
    // Needs its own test: DIALOG is not in the list of unsupported types below, so it would end in
    // a confusing demand for a file name.
    if (typeToken.kind == Token::kIdent && typeToken.text == "DIALOG")
      Fail(typeToken.file, typeToken.line, "DIALOG is not supported; use DIALOGEX");
    SkipMemoryOptions();
    // Taken after the memory options, so that decoding errors point at the file name.
    const Token fileToken = Peek();
    if (typeToken.kind == Token::kIdent && typeToken.text == "ICON") {
      const fs::path path = FileName();
      if (std::any_of(res_.icons.begin(), res_.icons.end(),
                      [&](const Icon& i) { return i.id == id; }))
        Fail(here().first, here().second, "duplicate icon " + std::to_string(id));
      // The decoder knows neither the file's name nor the script position, so both are added to
      // its message here.
      try {
        res_.icons.push_back({id, rcgen::DecodeIco(ReadAll(path))});
      } catch (const std::runtime_error& e) {
        Fail(fileToken.file, fileToken.line, path.filename().string() + ": " + e.what());
      }
      return;
    }
    // The numeric type 24 is treated as RT_MANIFEST.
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
      // Upper case makes types compare without regard to case, so "Data" and "DATA" with the same
      // id are duplicates.
      std::transform(type.begin(), type.end(), type.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      // Only the unquoted word is refused; a quoted "MENU" passes as a type name of the script's
      // own.
      if (typeToken.kind == Token::kIdent && unsupported.count(type))
        Fail(typeToken.file, typeToken.line, "resource type " + type + " is not supported");
      if (type.empty()) Fail(typeToken.file, typeToken.line, "empty resource type");
    } else {
      Fail(typeToken.file, typeToken.line, "unsupported resource type " + Describe(typeToken));
    }
    // Content given inline between BEGIN and END is not accepted, only a file.
    if (Peek().kind != Token::kString)
      Error("resource " + std::to_string(id) + " of type " + type + " needs a file name");
    const fs::path path = FileName();
    for (const auto& b : res_.blobs)
      if (b.id == id && b.type == type)
        Fail(here().first, here().second,
             "duplicate resource " + std::to_string(id) + " of type " + type);
    // The content is not read here. The absolute path keeps the entry independent of the current
    // directory.
    res_.blobs.push_back({id, type, fs::absolute(path), fs::file_size(path)});
  }

  // Reads the position, then the optional statements up to BEGIN in any order, then the controls
  // up to END. If an optional statement is repeated, the last one wins.
  void DialogEx(int id, const Token& at) {
    if (std::any_of(res_.dialogs.begin(), res_.dialogs.end(),
                    [&](const Dialog& d) { return d.id == id; }))
      Fail(at.file, at.line, "duplicate dialog " + std::to_string(id));
    // Value initialisation makes whatever the script omits, such as EXSTYLE, zero or empty.
    Dialog d{};
    d.id = id;
    Rect(d);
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
        // At most three extra numbers are read. A fourth comma is left in place and reported as
        // unexpected by the enclosing loop.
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
    // Added after all header statements are read, so it does not matter whether CAPTION comes
    // before or after STYLE, and a NOT in STYLE cannot remove these bits.
    if (captioned) d.style |= 0x00C00000;
    if (font) d.style |= 0x40;
    while (!AcceptEnd()) {
      if (Peek().kind == Token::kEnd) Error("dialog " + std::to_string(id) + " has no END");
      d.controls.push_back(ControlStatement());
    }
    // Stored only once END has been seen.
    res_.dialogs.push_back(std::move(d));
  }

  std::string Text() {
    if (Peek().kind == Token::kString) return Next().text;
    // The number becomes decimal text, so 100 + 1 and "101" give the same result.
    return std::to_string(Int());  // an icon control names its icon by number
  }

  // x, y, cx, cy in dialog units, as a dialog and each of its controls give them.
  template <class Placed>
  void Rect(Placed& c) {
    c.x = Int();
    Expect(",");
    c.y = Int();
    Expect(",");
    c.cx = Int();
    Expect(",");
    c.cy = Int();
  }

  // Reads one control. CONTROL spells out its class and gives the style before the rectangle; the
  // short forms imply class and default style and take an optional style after the rectangle.
  Control ControlStatement() {
    const Token kw = Next();
    if (kw.kind != Token::kIdent)
      Fail(kw.file, kw.line, "expected a control statement but found " + Describe(kw));
    // Zeroes everything, which is what an omitted size or extended style keeps.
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
      // Only these classes are brought to upper case, so "Button" becomes "BUTTON"; any other
      // class keeps the script's spelling.
      for (const char* known : {"BUTTON", "EDIT", "STATIC", "COMBOBOX", "LISTBOX", "SCROLLBAR"})
        if (upper == known) c.klass = upper;
      Expect(",");
      // No further defaults apply here: a tab stop or a group must be written out, unlike in the
      // short forms.
      c.style = Style(kChildVisible);
      Expect(",");
      Rect(c);
      if (Accept(",")) c.exStyle = Style(0);
      if (Accept(",")) Int();  // help id
      return c;
    }
    // Cleared for EDITTEXT and COMBOBOX, whose statements begin directly with the id.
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
      // Without a size, cx and cy stay 0.
      if (Accept(",")) {
        c.cx = Int();
        Expect(",");
        c.cy = Int();
      }
    } else {
      Rect(c);
    }
    c.style = kChildVisible | defaults;
    // The script's style builds on the defaults instead of replacing them. A PUSHBUTTON starts at
    // 0x50010000, and NOT 0x00010000 leaves 0x50000000.
    if (Accept(",")) c.style = Style(c.style);
    // The optional fields are positional: an extended style can only follow a style, and a help id
    // only an extended style.
    if (Accept(",")) c.exStyle = Style(0);
    if (Accept(",")) Int();  // help id
    return c;
  }

  static std::string Upper(std::string s) {
    // The unsigned char parameter is required, because toupper is undefined for negative values
    // other than EOF.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    return s;
  }

  void StringTable() {
    // Kept so that a missing END is reported at the table's start rather than at the end of the
    // file.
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
      // Unlike a resource id, a string id may be 0.
      if (id < 0)
        Fail(idToken.file, idToken.line, "string id " + std::to_string(id) + " out of range");
      // The comma between id and text is optional, so the result is ignored.
      Accept(",");
      const std::string text = String();
      // The map is shared by all string tables of the script, so an id repeated in a later table
      // is caught as well. The emplace keeps the first text.
      if (!res_.strings.emplace(id, text).second)
        Fail(idToken.file, idToken.line, "duplicate string " + std::to_string(id));
    }
  }

  // Each open parenthesis or sign costs one level: 256 nested parentheses are accepted, and one
  // more is an error.
  static constexpr int kMaxNesting = 256;

  std::vector<Token> t_;
  // Index of the token to be read next; it stays within the list.
  std::size_t i_ = 0;
  int nesting_ = 0;
  const Preprocessor& pre_;
  fs::path script_;
  // Grows statement by statement and is searched for duplicates, until Parse moves it out.
  Resources res_;
};

}  // namespace

// Uses a fresh parser for each call, so no position or result carries over between scripts.
Resources Parse(std::vector<Token> tokens, const Preprocessor& pre, const fs::path& script) {
  Parser parser(std::move(tokens), pre, script);
  return parser.Parse();
}

}  // namespace rcgen::detail
