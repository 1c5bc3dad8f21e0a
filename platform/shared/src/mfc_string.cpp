// CString, with its strings from the resource tables.
#include <afxwin.h>
#include <resdata.h>

#include <cstdio>
#include <vector>

void CString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

void CString::FormatV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) {
    text_.clear();
    return;
  }
  std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  text_.assign(buffer.data(), static_cast<std::size_t>(n));
}

void CString::Assign(const char* text, std::size_t length) {
  if (text)
    text_.assign(text, length);
  else
    text_.clear();
}

BOOL CString::LoadString(UINT id) {
  const std::string_view* text = plat::res::FindString(static_cast<int>(id));
  Assign(text ? text->data() : nullptr, text ? text->size() : 0);
  return text != nullptr;
}
