/* A preloaded library that records, for the power-loss sweep, every change a process makes to the
 * files and directories of one tree and every sync of them, in the order made. From that journal
 * the sweep builds what a power cut at any point could leave on disk.
 *
 *   POWER_ROOT=DIR   the tree whose changes are recorded (nothing is done without it)
 *   POWER_LOG=PATH   the journal; opened for appending, so that several processes (the agent and
 *                    the receiver) share one order of events
 *
 * One line per call that succeeded, after the process id, fields separated by spaces, paths
 * absolute and last:
 *   open INO FLAGS PATH        a descriptor opened on PATH (for O_TMPFILE, its directory)
 *   write INO OFFSET HEX       bytes written at OFFSET
 *   truncate INO LENGTH
 *   sync INO                   fsync or fdatasync, of a file or a directory
 *   rename FROM\tTO            (paths separated by a tab)
 *   link INO TO                a new name for the file INO (linkat through /proc/self/fd included)
 *   unlink PATH
 *   mkdir INO PATH
 * Inode numbers name files across names; the sweep tells new files from old by the open flags. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include "interpose.h"

static const char* g_root;
static size_t g_rootLength;
static int g_log = -1;
static long g_pid;

__attribute__((constructor)) static void Setup(void) {
  const char* root = getenv("POWER_ROOT");
  const char* log = getenv("POWER_LOG");
  if (root == NULL || *root == '\0' || log == NULL || *log == '\0') return;
  g_log = (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (g_log < 0) return;
  g_pid = (long)getpid();
  g_root = root;
  g_rootLength = strlen(root);
}

/* One whole line per write call: appends of one call do not interleave with another process's. */
static void Emit(const char* line, size_t length) {
  size_t done = 0;
  while (done < length) {
    const long n = syscall(SYS_write, g_log, line + done, length - done);
    if (n <= 0) return;
    done += (size_t)n;
  }
}

static void EmitLine(const char* format, ...) {
  char line[3 * 4096 + 64];
  const int prefix = snprintf(line, sizeof line, "%ld ", g_pid);
  va_list args;
  va_start(args, format);
  const int length = vsnprintf(line + prefix, sizeof line - (size_t)prefix, format, args);
  va_end(args);
  if (length > 0 && (size_t)(prefix + length) < sizeof line) Emit(line, (size_t)(prefix + length));
}

/* The absolute form of `path` relative to `dirFd`, in `out`; 0 when it cannot be had. */
static int Absolute(int dirFd, const char* path, char* out, size_t size) {
  if (path == NULL) return 0;
  if (path[0] == '/') return snprintf(out, size, "%s", path) < (int)size;
  char base[4096];
  if (dirFd == AT_FDCWD) {
    if (syscall(SYS_getcwd, base, sizeof base) <= 0) return 0;
  } else {
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", dirFd);
    const long n = syscall(SYS_readlinkat, AT_FDCWD, self, base, sizeof base - 1);
    if (n <= 0) return 0;
    base[n] = '\0';
  }
  return snprintf(out, size, "%s/%s", base, path) < (int)size;
}

static int InTree(const char* absolute) {
  return g_root != NULL && strncmp(absolute, g_root, g_rootLength) == 0 &&
         (absolute[g_rootLength] == '/' || absolute[g_rootLength] == '\0');
}

/* The inode of an open descriptor on the tree, or 0 when it is not on the tree. */
static unsigned long long TreeInode(int fd) {
  if (g_root == NULL || fd < 0) return 0;
  char self[64];
  char target[4096];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  const long n = syscall(SYS_readlinkat, AT_FDCWD, self, target, sizeof target - 1);
  if (n <= 0) return 0;
  target[n] = '\0';
  if (!InTree(target)) return 0;
  struct stat st;
  if (syscall(SYS_fstat, fd, &st) != 0) return 0;
  return (unsigned long long)st.st_ino;
}

static int OpenAt(const char* real, int dirFd, const char* path, int flags, mode_t mode) {
  static int (*next[2])(int, const char*, int, ...);
  const int which = strcmp(real, "openat") == 0 ? 0 : 1;
  NEXT(next[which], real);
  const int fd = next[which](dirFd, path, flags, mode);
  char absolute[4096];
  if (fd >= 0 && g_root != NULL && Absolute(dirFd, path, absolute, sizeof absolute) && InTree(absolute)) {
    const int saved = errno;
    struct stat st;
    if (syscall(SYS_fstat, fd, &st) == 0) {
      EmitLine("open %llu %d %s\n", (unsigned long long)st.st_ino, flags, absolute);
    }
    errno = saved;
  }
  return fd;
}

/* mkostemp opens inside the C library, past the open above. */
int mkostemp(char* pattern, int flags) {
  static int (*next)(char*, int);
  NEXT(next, "mkostemp");
  const int fd = next(pattern, flags);
  if (fd >= 0 && g_root != NULL && InTree(pattern)) {
    const int saved = errno;
    struct stat st;
    if (syscall(SYS_fstat, fd, &st) == 0) {
      EmitLine("open %llu %d %s\n", (unsigned long long)st.st_ino, flags | O_CREAT | O_EXCL, pattern);
    }
    errno = saved;
  }
  return fd;
}

/* Records `size` bytes at `offset`, in lines of at most a page. */
static void RecordWrite(unsigned long long ino, long long offset, const void* data, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  const unsigned char* bytes = (const unsigned char*)data;
  for (size_t start = 0; start < size; start += 4096) {
    const size_t chunk = size - start < 4096 ? size - start : 4096;
    char line[2 * 4096 + 64];
    int length = snprintf(line, sizeof line, "%ld write %llu %lld ", g_pid, ino, offset + (long long)start);
    for (size_t i = 0; i < chunk; ++i) {
      line[length++] = kHex[bytes[start + i] >> 4];
      line[length++] = kHex[bytes[start + i] & 15];
    }
    line[length++] = '\n';
    Emit(line, (size_t)length);
  }
}

ssize_t write(int fd, const void* data, size_t size) {
  static ssize_t (*next)(int, const void*, size_t);
  NEXT(next, "write");
  const unsigned long long ino = TreeInode(fd);
  if (ino == 0) return next(fd, data, size);
  const ssize_t n = next(fd, data, size);
  if (n > 0) {
    const int saved = errno;
    /* After the write the offset is its end, for O_APPEND too. */
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (end >= 0) RecordWrite(ino, (long long)end - n, data, (size_t)n);
    errno = saved;
  }
  return n;
}

int ftruncate(int fd, off_t length) {
  static int (*next)(int, off_t);
  NEXT(next, "ftruncate");
  const int rc = next(fd, length);
  const unsigned long long ino = rc == 0 ? TreeInode(fd) : 0;
  if (ino != 0) EmitLine("truncate %llu %lld\n", ino, (long long)length);
  return rc;
}

static int Synced(int fd, int rc) {
  const unsigned long long ino = rc == 0 ? TreeInode(fd) : 0;
  if (ino != 0) EmitLine("sync %llu\n", ino);
  return rc;
}

int fsync(int fd) {
  static int (*next)(int);
  NEXT(next, "fsync");
  return Synced(fd, next(fd));
}

int fdatasync(int fd) {
  static int (*next)(int);
  NEXT(next, "fdatasync");
  return Synced(fd, next(fd));
}

static void RecordRename(int fromDir, const char* from, int toDir, const char* to) {
  char a[4096];
  char b[4096];
  if (Absolute(fromDir, from, a, sizeof a) && Absolute(toDir, to, b, sizeof b) &&
      (InTree(a) || InTree(b))) {
    EmitLine("rename %s\t%s\n", a, b);
  }
}

int rename(const char* from, const char* to) {
  static int (*next)(const char*, const char*);
  NEXT(next, "rename");
  const int rc = next(from, to);
  if (rc == 0) RecordRename(AT_FDCWD, from, AT_FDCWD, to);
  return rc;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  static int (*next)(int, const char*, int, const char*);
  NEXT(next, "renameat");
  const int rc = next(fromDir, from, toDir, to);
  if (rc == 0) RecordRename(fromDir, from, toDir, to);
  return rc;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  static int (*next)(int, const char*, int, const char*, unsigned int);
  NEXT(next, "renameat2");
  const int rc = next(fromDir, from, toDir, to, flags);
  if (rc == 0) RecordRename(fromDir, from, toDir, to);
  return rc;
}

static void RecordLink(int toDir, const char* to) {
  char b[4096];
  struct stat st;
  if (Absolute(toDir, to, b, sizeof b) && InTree(b) && stat(b, &st) == 0) {
    EmitLine("link %llu %s\n", (unsigned long long)st.st_ino, b);
  }
}

int link(const char* from, const char* to) {
  static int (*next)(const char*, const char*);
  NEXT(next, "link");
  const int rc = next(from, to);
  if (rc == 0) RecordLink(AT_FDCWD, to);
  return rc;
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  static int (*next)(int, const char*, int, const char*, int);
  NEXT(next, "linkat");
  const int rc = next(fromDir, from, toDir, to, flags);
  if (rc == 0) RecordLink(toDir, to);
  return rc;
}

static void RecordUnlink(int dirFd, const char* path) {
  char a[4096];
  if (Absolute(dirFd, path, a, sizeof a) && InTree(a)) EmitLine("unlink %s\n", a);
}

int unlink(const char* path) {
  static int (*next)(const char*);
  NEXT(next, "unlink");
  const int rc = next(path);
  if (rc == 0) RecordUnlink(AT_FDCWD, path);
  return rc;
}

int unlinkat(int dirFd, const char* path, int flags) {
  static int (*next)(int, const char*, int);
  NEXT(next, "unlinkat");
  const int rc = next(dirFd, path, flags);
  if (rc == 0) RecordUnlink(dirFd, path);
  return rc;
}

/* remove() reaches unlink inside the C library, past this shim. */
int remove(const char* path) {
  static int (*next)(const char*);
  NEXT(next, "remove");
  const int rc = next(path);
  if (rc == 0) RecordUnlink(AT_FDCWD, path);
  return rc;
}

int mkdir(const char* path, mode_t mode) {
  static int (*next)(const char*, mode_t);
  NEXT(next, "mkdir");
  const int rc = next(path, mode);
  char a[4096];
  struct stat st;
  if (rc == 0 && g_root != NULL && Absolute(AT_FDCWD, path, a, sizeof a) && InTree(a) &&
      stat(a, &st) == 0) {
    EmitLine("mkdir %llu %s\n", (unsigned long long)st.st_ino, a);
  }
  return rc;
}
