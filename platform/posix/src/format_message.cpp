// Texts of the error codes that the stand-in sets.
#include <cstring>
#include <string>

#include "kernel.h"

namespace {

// Returns a literal that nobody frees, or null for a code without a text, which the caller turns
// into ERROR_MR_MID_NOT_FOUND.
const char* Text(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return "The operation completed.";
    case ERROR_FILE_NOT_FOUND:
      return "The file was not found.";
    case ERROR_PATH_NOT_FOUND:
      return "The path was not found.";
    case ERROR_ACCESS_DENIED:
      return "Access was denied.";
    case ERROR_INVALID_HANDLE:
      return "The handle is not valid.";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "There is not enough memory.";
    case ERROR_INVALID_PARAMETER:
      return "A parameter is not valid.";
    case ERROR_INSUFFICIENT_BUFFER:
      return "The buffer is too small.";
    case ERROR_INVALID_NAME:
      return "The name is not valid.";
    case ERROR_ALREADY_EXISTS:
      return "The object exists already.";
    default:
      return nullptr;
  }
}

}  // namespace

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size,
                     va_list*) {
  // Clearing the optional flag first lets 0x1000 and 0x1200 through; any other bit, or a missing
  // FORMAT_MESSAGE_FROM_SYSTEM, is refused.
  if ((flags & ~FORMAT_MESSAGE_IGNORE_INSERTS) != FORMAT_MESSAGE_FROM_SYSTEM || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string text;
  // The path that was not found is the folder for the named mutexes' lock files.
  if (messageId == ERROR_PATH_NOT_FOUND) text = plat::detail::FolderFault();
  // With no folder fault to report, ERROR_PATH_NOT_FOUND gets its general text from the table like
  // the other codes.
  if (text.empty()) {
    const char* known = Text(messageId);
    if (known == nullptr) {
      SetLastError(ERROR_MR_MID_NOT_FOUND);
      return 0;
    }
    text = known;
  }
  text += "\r\n";
  // The extra 1 is the terminating null. "Access was denied." with its line end is 20 characters
  // and needs a size of 21; a smaller buffer is left untouched.
  if (text.size() + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  // The length leaves out the null, so 0 is returned only on failure.
  return static_cast<DWORD>(text.size());
}
