// Test build only, until the platform's named mutexes land: no name can be created.
#include <windows.h>

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR) {
  SetLastError(ERROR_ACCESS_DENIED);
  return nullptr;
}
