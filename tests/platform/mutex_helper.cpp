// Holds a named mutex for the named-mutex tests: prints the outcome of CreateMutexA, then
// keeps the handle until stdin closes or the process is killed.
#include <windows.h>

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  HANDLE mutex = CreateMutexA(nullptr, TRUE, argv[1]);
  const DWORD error = GetLastError();
  std::printf("%s %lu\n", mutex != nullptr ? "handle" : "null", static_cast<unsigned long>(error));
  std::fflush(stdout);
  char byte;
  while (::read(0, &byte, 1) > 0) {
  }
  if (mutex != nullptr) CloseHandle(mutex);
  return 0;
}
