/* A preloaded library that fails one file-system call of the process under test, for the fault
 * sweeps. Only calls on the files of one tree count: a path under FAULT_ROOT, or a descriptor
 * opened on one (the host's log, its sockets and its libraries stay out of the count).
 *
 *   FAULT_ROOT=DIR        the tree whose calls are counted (required; nothing is done without it)
 *   FAULT_CALL=NAME       openat, write, fsync, fdatasync, rename, link, unlink or close: the
 *                         family whose FAULT_N-th counted call (from 1) fails
 *   FAULT_KIND=kill|enospc|eio   SIGKILL before the call runs, or the call fails with that errno
 *   FAULT_COUNT_FILE=PATH at exit, "NAME COUNT" lines of every family (a fault-free run)
 *   FAULT_TRACE=1         each counted call as "NAME N" on standard error
 *   FAULT_NOLINK=1        every link and linkat onto the tree fails with EPERM, uncounted: a file
 *                         system without hard links (vfat, some FUSE and network ones)
 *   FAULT_BIRTH=mtime     statx on the tree answers the modification time as the birth time, so
 *                         that a test on a virtual clock can date a file it writes (uncounted)
 *
 * open/open64/openat/openat64 are the openat family, rename/renameat/renameat2 rename,
 * link/linkat link, unlink/unlinkat/remove unlink. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "interpose.h"

enum Family { kOpenat, kWrite, kFsync, kFdatasync, kRename, kLink, kUnlink, kClose, kFamilies };
static const char* const kNames[kFamilies] = {"openat", "write", "fsync", "fdatasync",
                                              "rename", "link",  "unlink", "close"};

#define kMaxFd 65536
static atomic_uchar g_tracked[kMaxFd]; /* descriptors opened on the tree */
static atomic_long g_count[kFamilies];
static const char* g_root;
static size_t g_rootLength;
static int g_family = -1;
static long g_n;
static int g_errno; /* 0: SIGKILL */
static int g_trace;
static int g_birthFromMtime;
static int g_noLink;

__attribute__((constructor)) static void Setup(void) {
  g_root = getenv("FAULT_ROOT");
  if (g_root == NULL || *g_root == '\0') {
    g_root = NULL;
    return;
  }
  g_rootLength = strlen(g_root);
  g_trace = getenv("FAULT_TRACE") != NULL;
  const char* birth = getenv("FAULT_BIRTH");
  g_birthFromMtime = birth != NULL && strcmp(birth, "mtime") == 0;
  g_noLink = getenv("FAULT_NOLINK") != NULL;
  const char* call = getenv("FAULT_CALL");
  const char* n = getenv("FAULT_N");
  const char* kind = getenv("FAULT_KIND");
  if (call == NULL || n == NULL || kind == NULL) return;
  for (int f = 0; f < kFamilies; ++f) {
    if (strcmp(call, kNames[f]) == 0) g_family = f;
  }
  g_n = strtol(n, NULL, 10);
  g_errno = strcmp(kind, "enospc") == 0 ? ENOSPC : strcmp(kind, "eio") == 0 ? EIO : 0;
}

__attribute__((destructor)) static void Report(void) {
  const char* path = getenv("FAULT_COUNT_FILE");
  if (g_root == NULL || path == NULL) return;
  const int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char line[64];
  for (int f = 0; f < kFamilies; ++f) {
    const int length = snprintf(line, sizeof line, "%s %ld\n", kNames[f], atomic_load(&g_count[f]));
    if (length > 0) (void)syscall(SYS_write, fd, line, (size_t)length);
  }
  (void)syscall(SYS_close, fd);
}

static int UnderRoot(int dirFd, const char* path) {
  if (g_root == NULL || path == NULL) return 0;
  if (path[0] != '/') return dirFd >= 0 && dirFd < kMaxFd && atomic_load(&g_tracked[dirFd]);
  return strncmp(path, g_root, g_rootLength) == 0 &&
         (path[g_rootLength] == '/' || path[g_rootLength] == '\0');
}

static int TrackedFd(int fd) { return g_root != NULL && fd >= 0 && fd < kMaxFd && atomic_load(&g_tracked[fd]); }

/* Counts a call of the tree; nonzero when it is the one to fail (errno is then set). */
static int Fault(int family) {
  const long n = atomic_fetch_add(&g_count[family], 1) + 1;
  if (g_trace) {
    char line[48];
    const int length = snprintf(line, sizeof line, "fault_shim: %s %ld\n", kNames[family], n);
    if (length > 0) (void)syscall(SYS_write, 2, line, (size_t)length);
  }
  if (family != g_family || n != g_n) return 0;
  if (g_errno == 0) {
    (void)syscall(SYS_kill, (long)getpid(), SIGKILL);
    for (;;) pause();
  }
  errno = g_errno;
  return 1;
}

static int Opened(int fd, int ours) {
  if (fd >= 0 && fd < kMaxFd) atomic_store(&g_tracked[fd], (unsigned char)ours);
  return fd;
}

static int OpenAt(const char* real, int dirFd, const char* path, int flags, mode_t mode) {
  static int (*next[2])(int, const char*, int, ...);
  const int which = strcmp(real, "openat") == 0 ? 0 : 1;
  NEXT(next[which], real);
  const int ours = UnderRoot(dirFd, path);
  if (ours && Fault(kOpenat)) return -1;
  return Opened(next[which](dirFd, path, flags, mode), ours);
}

ssize_t write(int fd, const void* data, size_t size) {
  static ssize_t (*next)(int, const void*, size_t);
  NEXT(next, "write");
  if (TrackedFd(fd) && Fault(kWrite)) return -1;
  return next(fd, data, size);
}

int fsync(int fd) {
  static int (*next)(int);
  NEXT(next, "fsync");
  if (TrackedFd(fd) && Fault(kFsync)) return -1;
  return next(fd);
}

int fdatasync(int fd) {
  static int (*next)(int);
  NEXT(next, "fdatasync");
  if (TrackedFd(fd) && Fault(kFdatasync)) return -1;
  return next(fd);
}

int close(int fd) {
  static int (*next)(int);
  NEXT(next, "close");
  const int ours = TrackedFd(fd);
  if (ours) Opened(fd, 0);
  /* A failed close has still released the descriptor on Linux. */
  if (ours && Fault(kClose)) {
    const int saved = errno;
    (void)next(fd);
    errno = saved;
    return -1;
  }
  return next(fd);
}

int rename(const char* from, const char* to) {
  static int (*next)(const char*, const char*);
  NEXT(next, "rename");
  if ((UnderRoot(AT_FDCWD, from) || UnderRoot(AT_FDCWD, to)) && Fault(kRename)) return -1;
  return next(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  static int (*next)(int, const char*, int, const char*);
  NEXT(next, "renameat");
  if ((UnderRoot(fromDir, from) || UnderRoot(toDir, to)) && Fault(kRename)) return -1;
  return next(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  static int (*next)(int, const char*, int, const char*, unsigned int);
  NEXT(next, "renameat2");
  if ((UnderRoot(fromDir, from) || UnderRoot(toDir, to)) && Fault(kRename)) return -1;
  return next(fromDir, from, toDir, to, flags);
}

int link(const char* from, const char* to) {
  static int (*next)(const char*, const char*);
  NEXT(next, "link");
  if (g_noLink && UnderRoot(AT_FDCWD, to)) {
    errno = EPERM;
    return -1;
  }
  if (UnderRoot(AT_FDCWD, to) && Fault(kLink)) return -1;
  return next(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  static int (*next)(int, const char*, int, const char*, int);
  NEXT(next, "linkat");
  if (g_noLink && UnderRoot(toDir, to)) {
    errno = EPERM;
    return -1;
  }
  if (UnderRoot(toDir, to) && Fault(kLink)) return -1;
  return next(fromDir, from, toDir, to, flags);
}

int unlink(const char* path) {
  static int (*next)(const char*);
  NEXT(next, "unlink");
  if (UnderRoot(AT_FDCWD, path) && Fault(kUnlink)) return -1;
  return next(path);
}

int unlinkat(int dirFd, const char* path, int flags) {
  static int (*next)(int, const char*, int);
  NEXT(next, "unlinkat");
  if (UnderRoot(dirFd, path) && Fault(kUnlink)) return -1;
  return next(dirFd, path, flags);
}

/* remove() reaches unlink inside the C library, past this shim. */
int remove(const char* path) {
  static int (*next)(const char*);
  NEXT(next, "remove");
  if (UnderRoot(AT_FDCWD, path) && Fault(kUnlink)) return -1;
  return next(path);
}

int statx(int dirFd, const char* path, int flags, unsigned int mask, struct statx* st) {
  static int (*next)(int, const char*, int, unsigned int, struct statx*);
  NEXT(next, "statx");
  const int rc = next(dirFd, path, flags, mask, st);
  if (rc == 0 && g_birthFromMtime && UnderRoot(dirFd, path)) {
    st->stx_btime = st->stx_mtime;
    st->stx_mask |= STATX_BTIME;
  }
  return rc;
}
