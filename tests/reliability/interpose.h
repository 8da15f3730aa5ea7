/* What the preloaded shims of the sweeps share: finding the C library's own definition of a call,
 * and the four entry points of open, which each shim routes to its own OpenAt. */
#ifndef TESTS_RELIABILITY_INTERPOSE_H_
#define TESTS_RELIABILITY_INTERPOSE_H_

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/types.h>

/* The next definition of `name`; copied, as ISO C has no cast from an object to a function pointer. */
#define NEXT(fn, name)                        \
  do {                                        \
    if ((fn) == NULL) {                       \
      void* found = dlsym(RTLD_NEXT, (name)); \
      memcpy(&(fn), &found, sizeof(found));   \
    }                                         \
  } while (0)

/* `real` is "openat" or "openat64", the definition to call on. */
static int OpenAt(const char* real, int dirFd, const char* path, int flags, mode_t mode);

static mode_t ModeArgument(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

/* The mode argument that follows `flags` when it creates a file. */
#define TAKE_MODE(flags, mode)        \
  mode_t mode;                        \
  do {                                \
    va_list args;                     \
    va_start(args, flags);            \
    mode = ModeArgument(flags, args); \
    va_end(args);                     \
  } while (0)

int open(const char* path, int flags, ...) {
  TAKE_MODE(flags, mode);
  return OpenAt("openat", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  TAKE_MODE(flags, mode);
  return OpenAt("openat64", AT_FDCWD, path, flags, mode);
}

int openat(int dirFd, const char* path, int flags, ...) {
  TAKE_MODE(flags, mode);
  return OpenAt("openat", dirFd, path, flags, mode);
}

int openat64(int dirFd, const char* path, int flags, ...) {
  TAKE_MODE(flags, mode);
  return OpenAt("openat64", dirFd, path, flags, mode);
}

#endif  // TESTS_RELIABILITY_INTERPOSE_H_
