// Prints the ANSI code page this process runs under (a fixture check for the tests).
#include <windows.h>

#include <cstdio>

int main() {
  std::printf("%u", GetACP());
  return 0;
}
