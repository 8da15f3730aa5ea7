// startup_yardstick: the least a program that uses libcurl and OpenSSL does before its first
// timer: the loader maps both libraries, both are initialised, a handle is made, and the program
// arms one timer and ends. tlhost's start-up is measured against it as a whole process.
#include "startup_common.h"

int main() {
  CURL* handle = nullptr;
  if (!startup::Begin("startup_yardstick", handle)) return 1;
  return startup::End(handle);
}
