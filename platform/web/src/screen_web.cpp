// The browser tab's screen (screen_web.h): the window model's state as JSON for the page's
// script, the page's measures of the dialog font and of itself, and the page's user input.
#include "screen_web.h"

#include <emscripten.h>
#include <emscripten/threading.h>
#include <resdata.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace plat::screen {

namespace {

constexpr DWORD kStaticTypeMask = 0x1F;
constexpr DWORD kStaticIcon = 0x3;

// The screen whose boxes the page answers; set while it is the program's screen.
std::mutex g_webLock;
Web* g_web = nullptr;

// A handle or an icon as the page names it: its value, which stays below 2^31 in the module's
// memory.
unsigned Key(const void* handle) {
  return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(handle));
}

// A JSON document written as it goes.
class Json {
 public:
  Json& Name(std::string_view name) {
    Comma();
    Quoted(name);
    out_ += ':';
    first_ = true;  // the value that follows takes no comma
    return *this;
  }
  Json& String(std::string_view text) {
    Comma();
    Quoted(text);
    return *this;
  }
  Json& Number(long long value) {
    Comma();
    out_ += std::to_string(value);
    return *this;
  }
  Json& Bool(bool value) {
    Comma();
    out_ += value ? "true" : "false";
    return *this;
  }
  Json& Open(char bracket) {
    Comma();
    out_ += bracket;
    first_ = true;
    return *this;
  }
  Json& Close(char bracket) {
    out_ += bracket;
    first_ = false;
    return *this;
  }
  const std::string& Text() const { return out_; }

 private:
  void Quoted(std::string_view text) {
    out_ += '"';
    for (const char c : text) {
      const auto u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += c;
      } else if (u < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
        out_ += escaped;
      } else {
        out_ += c;  // UTF-8 passes as it is
      }
    }
    out_ += '"';
  }
  void Comma() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  std::string out_;
  bool first_ = true;
};

void WriteRect(Json& j, const Rect& r) {
  j.Open('{').Name("x").Number(r.x).Name("y").Number(r.y);
  j.Name("cx").Number(r.cx).Name("cy").Number(r.cy).Close('}');
}

// The icon that a static control of the icon style shows: its text names the icon resource.
HICON StaticIcon(const ControlState& c) {
  if (c.klass != "STATIC" || (c.style & kStaticTypeMask) != kStaticIcon) return nullptr;
  const auto* group = plat::res::FindIcon(std::atoi(c.text.c_str()));
  return reinterpret_cast<HICON>(const_cast<plat::res::IconGroup*>(group));
}

void WriteControl(Json& j, const ControlState& c) {
  j.Open('{');
  j.Name("hwnd").Number(Key(c.hwnd)).Name("id").Number(c.id);
  j.Name("class").String(c.klass).Name("text").String(c.text);
  j.Name("style").Number(c.style).Name("enabled").Bool(c.enabled);
  j.Name("rect");
  WriteRect(j, c.rect);
  if (c.klass == "COMBOBOX") {
    j.Name("items").Open('[');
    for (const std::string& item : c.items) j.String(item);
    j.Close(']');
    j.Name("selection").Number(c.selection);
  } else if (c.klass == "msctls_progress32") {
    j.Name("min").Number(c.rangeMin).Name("max").Number(c.rangeMax).Name("pos").Number(c.pos);
  } else if (HICON icon = StaticIcon(c)) {
    j.Name("icon").Number(Key(icon));
  }
  j.Close('}');
}

void WriteWindow(Json& j, const WindowState& w) {
  j.Open('{');
  j.Name("hwnd").Number(Key(w.hwnd)).Name("template").Number(w.templateId);
  j.Name("title").String(w.title).Name("style").Number(w.style);
  j.Name("enabled").Bool(w.enabled).Name("minimized").Bool(w.minimized);
  j.Name("rect");
  WriteRect(j, w.rect);
  j.Name("bigIcon").Number(Key(w.bigIcon)).Name("smallIcon").Number(Key(w.smallIcon));
  // The page draws every text in the template's font, which the framework measured the
  // dialog units through.
  if (const plat::res::DialogTemplate* t = plat::res::FindDialog(w.templateId)) {
    j.Name("font").Open('{').Name("face").String(t->fontFace);
    j.Name("points").Number(t->fontPoints).Close('}');
  }
  j.Name("menu").Open('[');
  for (const MenuItem& m : w.systemMenu) {
    j.Open('{').Name("separator").Bool((m.flags & MF_SEPARATOR) != 0);
    j.Name("id").Number(m.id).Name("text").String(m.text).Close('}');
  }
  j.Close(']');
  j.Name("controls").Open('[');
  for (const ControlState& c : w.controls) WriteControl(j, c);
  j.Close(']');
  j.Close('}');
}

const char* ChangeName(Change what) {
  switch (what) {
    case Change::Created:
      return "created";
    case Change::Destroyed:
      return "destroyed";
    case Change::Title:
      return "title";
    case Change::Control:
      return "control";
    case Change::Menu:
      return "menu";
    case Change::Icon:
      return "icon";
    case Change::Box:
      return "box";
    case Change::Painted:
      return "painted";
    case Change::Moved:
      return "moved";
  }
  return "";
}

// Queues the message to the page's script on the main thread and returns at once; the script
// frees the copy.
void SendToPage(const std::string& json) {
  char* copy = static_cast<char*>(std::malloc(json.size() + 1));
  if (!copy) return;
  std::memcpy(copy, json.c_str(), json.size() + 1);
  MAIN_THREAD_ASYNC_EM_ASM(
      {
        const text = UTF8ToString($0);
        _free($0);
        Q8.screen.receive(text);
      },
      copy);
}

}  // namespace

Web::Web() {
  std::lock_guard guard(g_webLock);
  g_web = this;
}

Web::~Web() {
  std::lock_guard guard(g_webLock);
  if (g_web == this) g_web = nullptr;
}

void Web::AverageCharSize(std::string_view face, int points, int* width, int* height) {
  // The page measures the face as it draws it: the average width of the 52 Latin letters and
  // the line's height, as the dialog manager takes them.
  const std::string name(face);
  const int packed = MAIN_THREAD_EM_ASM_INT({ return Q8.screen.measure(UTF8ToString($0), $1); },
                                            name.c_str(), points);
  *width = (packed >> 16) & 0xFFFF;
  *height = packed & 0xFFFF;
  if (*width <= 0 || *height <= 0) {
    // A page that could not measure: a 96-dpi screen's usual figures.
    *height = (points * 96 + 36) / 72;
    *width = *height / 2;
  }
}

Rect Web::WorkArea() {
  const int packed = MAIN_THREAD_EM_ASM_INT({ return Q8.screen.workArea(); });
  const Rect area{0, 0, (packed >> 16) & 0xFFFF, packed & 0xFFFF};
  if (area.cx <= 0 || area.cy <= 0) return Screen::WorkArea();
  return area;
}

void Web::SendIcon(HICON icon) {
  if (!icon) return;
  {
    std::lock_guard guard(lock_);
    if (!iconsSent_.insert(icon).second) return;
  }
  // The pictures stay in the module's memory for good: the page copies them from there.
  const auto* group = reinterpret_cast<const plat::res::IconGroup*>(icon);
  for (std::size_t i = 0; i < group->imageCount; ++i) {
    const plat::res::IconImage& image = group->images[i];
    MAIN_THREAD_ASYNC_EM_ASM(
        { Q8.screen.icon($0, $1, $2, $3, HEAPU8.slice($4, $4 + $1 * $2 * 4)); }, Key(icon),
        image.width, image.height, image.bitsPerPixel, image.rgba);
  }
}

void Web::Changed(HWND window, Change what, int control) {
  Json j;
  j.Open('{');
  WindowState state;
  if (what == Change::Destroyed || !GetWindowState(window, &state)) {
    j.Name("what").String("destroyed").Name("hwnd").Number(Key(window));
  } else {
    SendIcon(state.bigIcon);
    SendIcon(state.smallIcon);
    for (const ControlState& c : state.controls) SendIcon(StaticIcon(c));
    j.Name("what").String("window").Name("change").String(ChangeName(what));
    j.Name("control").Number(control).Name("window");
    WriteWindow(j, state);
  }
  j.Close('}');
  SendToPage(j.Text());
}

bool Web::ShowMessageBox(const MessageBoxState& box, int*) {
  // The owner takes no input while its box is up: the page learns so before the box.
  if (box.owner) Changed(box.owner, Change::Box, 0);
  std::uint32_t serial;
  {
    std::lock_guard guard(lock_);
    serial = nextSerial_++;
    openBoxes_[serial] = &box;
  }
  Json j;
  j.Open('{').Name("what").String("box").Name("box").Open('{');
  j.Name("serial").Number(serial).Name("owner").Number(Key(box.owner));
  j.Name("caption").String(box.caption).Name("text").String(box.text);
  j.Name("type").Number(box.type).Close('}').Close('}');
  SendToPage(j.Text());
  return false;  // open until the page answers
}

void Web::MessageBoxClosed(const MessageBoxState& box) {
  std::uint32_t serial = 0;
  {
    std::lock_guard guard(lock_);
    for (auto it = openBoxes_.begin(); it != openBoxes_.end(); ++it) {
      if (it->second != &box) continue;
      serial = it->first;
      openBoxes_.erase(it);
      break;
    }
  }
  if (serial == 0) return;
  Json j;
  j.Open('{').Name("what").String("boxClosed").Name("serial").Number(serial).Close('}');
  SendToPage(j.Text());
}

bool Web::AnswerBox(std::uint32_t serial, int result) {
  // Held while the framework takes the answer: the box cannot close, and another take its
  // place in memory, in between.
  std::lock_guard guard(lock_);
  auto it = openBoxes_.find(serial);
  if (it == openBoxes_.end()) return false;
  return AnswerMessageBox(*it->second, result);
}

void Web::DrawIcon(HWND window, int x, int y, HICON icon) {
  SendIcon(icon);
  Json j;
  j.Open('{').Name("what").String("drawIcon").Name("hwnd").Number(Key(window));
  j.Name("x").Number(x).Name("y").Number(y).Name("icon").Number(Key(icon)).Close('}');
  SendToPage(j.Text());
}

}  // namespace plat::screen

// ---- the page's user input, from the browser's main thread --------------------------------------
// Each posts to the window's UI thread and returns: the window model decides, as it does for a
// user's input on any screen, and ignores input to a disabled control or window.
namespace {

HWND Window(unsigned handle) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle)); }

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void q8_screen_click(unsigned dialog, int control) {
  plat::screen::PostClick(Window(dialog), control);
}

EMSCRIPTEN_KEEPALIVE void q8_screen_select(unsigned dialog, int control, int index) {
  plat::screen::PostSelect(Window(dialog), control, index);
}

EMSCRIPTEN_KEEPALIVE void q8_screen_escape(unsigned dialog) {
  plat::screen::PostEscape(Window(dialog));
}

EMSCRIPTEN_KEEPALIVE void q8_screen_close(unsigned dialog) {
  plat::screen::PostClose(Window(dialog));
}

EMSCRIPTEN_KEEPALIVE void q8_screen_system_command(unsigned dialog, unsigned command) {
  plat::screen::PostSystemCommand(Window(dialog), command);
}

// A user dragged the window by its title bar: its top-left corner now stands at (x, y).
EMSCRIPTEN_KEEPALIVE void q8_screen_moved(unsigned dialog, int x, int y) {
  plat::screen::PostMoved(Window(dialog), x, y);
}

// 1 when the box took the answer; 0 when it had closed or been answered.
EMSCRIPTEN_KEEPALIVE int q8_screen_answer_box(unsigned serial, int result) {
  std::lock_guard guard(plat::screen::g_webLock);
  return plat::screen::g_web && plat::screen::g_web->AnswerBox(serial, result) ? 1 : 0;
}

}  // extern "C"
