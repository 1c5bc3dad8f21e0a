// The browser tab's screen (screen_web.h): the window model's state as JSON for the page's
// script, the page's measures of the dialog font and of itself, and the page's user input.
#include "screen_web.h"

#include <emscripten.h>
#include <emscripten/threading.h>
#include <resdata.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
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

using nlohmann::json;

json RectJson(const Rect& r) { return {{"x", r.x}, {"y", r.y}, {"cx", r.cx}, {"cy", r.cy}}; }

// The icon that a static control of the icon style shows: its text names the icon resource.
HICON StaticIcon(const ControlState& c) {
  if (c.klass != "STATIC" || (c.style & kStaticTypeMask) != kStaticIcon) return nullptr;
  const auto* group = plat::res::FindIcon(std::atoi(c.text.c_str()));
  return reinterpret_cast<HICON>(const_cast<plat::res::IconGroup*>(group));
}

json ControlJson(const ControlState& c) {
  json j = {{"hwnd", Key(c.hwnd)},     {"id", c.id},       {"class", c.klass},
            {"text", c.text},          {"style", c.style}, {"enabled", c.enabled},
            {"rect", RectJson(c.rect)}};
  if (c.klass == "COMBOBOX") {
    j["items"] = c.items;
    j["selection"] = c.selection;
  } else if (c.klass == "msctls_progress32") {
    j["min"] = c.rangeMin;
    j["max"] = c.rangeMax;
    j["pos"] = c.pos;
  } else if (HICON icon = StaticIcon(c)) {
    j["icon"] = Key(icon);
  }
  return j;
}

json WindowJson(const WindowState& w) {
  json j = {
      {"hwnd", Key(w.hwnd)},      {"template", w.templateId},  {"title", w.title},
      {"style", w.style},         {"enabled", w.enabled},      {"minimized", w.minimized},
      {"rect", RectJson(w.rect)}, {"bigIcon", Key(w.bigIcon)}, {"smallIcon", Key(w.smallIcon)}};
  // The page draws every text in the template's font, which the framework measured the
  // dialog units through.
  if (const plat::res::DialogTemplate* t = plat::res::FindDialog(w.templateId))
    j["font"] = {{"face", t->fontFace}, {"points", t->fontPoints}};
  json menu = json::array();
  for (const MenuItem& m : w.systemMenu)
    menu.push_back({{"separator", (m.flags & MF_SEPARATOR) != 0}, {"id", m.id}, {"text", m.text}});
  j["menu"] = std::move(menu);
  json controls = json::array();
  for (const ControlState& c : w.controls) controls.push_back(ControlJson(c));
  j["controls"] = std::move(controls);
  return j;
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
void SendToPage(const json& message) {
  // A name that is not UTF-8 (a device's, say) reaches the page with U+FFFD in its place.
  const std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) return;
  std::memcpy(copy, text.c_str(), text.size() + 1);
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
  WindowState state;
  if (what == Change::Destroyed || !GetWindowState(window, &state)) {
    SendToPage({{"what", "destroyed"}, {"hwnd", Key(window)}});
    return;
  }
  SendIcon(state.bigIcon);
  SendIcon(state.smallIcon);
  for (const ControlState& c : state.controls) SendIcon(StaticIcon(c));
  SendToPage({{"what", "window"},
              {"change", ChangeName(what)},
              {"control", control},
              {"window", WindowJson(state)}});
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
  SendToPage({{"what", "box"},
              {"box",
               {{"serial", serial},
                {"owner", Key(box.owner)},
                {"caption", box.caption},
                {"text", box.text},
                {"type", box.type}}}});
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
  SendToPage({{"what", "boxClosed"}, {"serial", serial}});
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
  SendToPage(
      {{"what", "drawIcon"}, {"hwnd", Key(window)}, {"x", x}, {"y", y}, {"icon", Key(icon)}});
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
