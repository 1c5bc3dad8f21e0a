// The program's own resources, read from the tables that the resource generator built from the
// resource script (resdata.h). There is one module, the program itself. The program never asks
// why a look-up failed, so the failures leave the last-error value alone.
#include <windows.h>

#include <resdata.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace {

constexpr std::uintptr_t kRtManifest = 24;
constexpr int kProcessManifestId = 1;

// The module handle only has to be distinct and non-null; it points at nothing a caller may use.
char g_moduleTag;
HMODULE ProgramModule() { return reinterpret_cast<HMODULE>(&g_moduleTag); }

bool IsProgramModule(HMODULE module) { return module == nullptr || module == ProgramModule(); }

// An integer resource id, or a name of the form "#123"; other names do not occur in the script.
bool ResourceId(LPCSTR name, int& id) {
  if (IS_INTRESOURCE(name)) {
    id = static_cast<int>(reinterpret_cast<std::uintptr_t>(name));
    return true;
  }
  if (name[0] != '#') return false;
  const char* end = name + std::strlen(name);
  const auto [ptr, ec] = std::from_chars(name + 1, end, id);
  return ec == std::errc() && ptr == end && end != name + 1;
}

const plat::res::Blob& ManifestBlob() {
  static const plat::res::Blob blob = [] {
    const std::string_view text = plat::res::Manifest();
    return plat::res::Blob{kProcessManifestId, "",
                           reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }();
  return blob;
}

const plat::res::Blob* ToBlob(HRSRC resource) {
  return reinterpret_cast<const plat::res::Blob*>(resource);
}

}  // namespace

HMODULE GetModuleHandleA(LPCSTR name) {
  if (name == nullptr) return ProgramModule();
  return nullptr;
}

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  if (!IsProgramModule(module) || name == nullptr || type == nullptr) {
    return nullptr;
  }
  int id = 0;
  if (!ResourceId(name, id)) {
    return nullptr;
  }
  const plat::res::Blob* blob = nullptr;
  if (IS_INTRESOURCE(type)) {
    if (reinterpret_cast<std::uintptr_t>(type) != kRtManifest) {
      return nullptr;
    }
    if (id == kProcessManifestId && !plat::res::Manifest().empty()) blob = &ManifestBlob();
  } else {
    blob = plat::res::FindBlob(id, type);
  }
  if (blob == nullptr) {
    return nullptr;
  }
  return reinterpret_cast<HRSRC>(const_cast<plat::res::Blob*>(blob));
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  if (!IsProgramModule(module) || resource == nullptr) {
    return nullptr;
  }
  // The bytes are part of the program: "loading" them is handing out their address.
  return const_cast<std::uint8_t*>(ToBlob(resource)->data);
}

LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  if (!IsProgramModule(module) || resource == nullptr) {
    return 0;
  }
  return static_cast<DWORD>(ToBlob(resource)->size);
}

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax) {
  if (!IsProgramModule(instance) || buffer == nullptr || bufferMax < 0) {
    return 0;
  }
  const std::string_view* text =
      id <= 0xFFFF ? plat::res::FindString(static_cast<int>(id)) : nullptr;
  if (text == nullptr) {
    if (bufferMax > 0) buffer[0] = '\0';
    return 0;
  }
  if (bufferMax == 0) {  // the caller asks for a read-only pointer to the text itself
    *reinterpret_cast<LPCSTR*>(buffer) = text->data();
    return static_cast<int>(text->size());
  }
  const std::size_t n = std::min(text->size(), static_cast<std::size_t>(bufferMax - 1));
  std::memcpy(buffer, text->data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}
