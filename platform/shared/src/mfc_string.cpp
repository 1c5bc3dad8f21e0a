// CString, with its strings from the program's string table.
#include <afxwin.h>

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
  // The program's string table, through the system's resource function on Windows and the
  // stand-in's on Linux; a longer string than the buffer takes is read again into a larger one.
  std::vector<char> buffer(256);
  for (;;) {
    const int n = ::LoadStringA(GetModuleHandleA(nullptr), id, buffer.data(),
                                static_cast<int>(buffer.size()));
    if (n <= 0) {
      Empty();
      return FALSE;
    }
    if (static_cast<std::size_t>(n) + 1 < buffer.size()) {
      Assign(buffer.data(), static_cast<std::size_t>(n));
      return TRUE;
    }
    buffer.resize(buffer.size() * 2);
  }
}
