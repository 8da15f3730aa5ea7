// Another process holding a file's exclusive flock, as a sibling module does while it writes its
// data file: the lock is taken in a child process and held until Release or destruction.
#ifndef TESTS_SUPPORT_OTHER_PROCESS_LOCK_H
#define TESTS_SUPPORT_OTHER_PROCESS_LOCK_H

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/bounded_wait.h"

namespace testsupport {

class OtherProcessLock {
 public:
  // Blocks until the child holds the lock; Held() is false when it could not take it.
  explicit OtherProcessLock(const std::string& path) {
    int ready[2];
    int release[2];
    if (pipe(ready) != 0) return;
    if (pipe(release) != 0) {
      close(ready[0]);
      close(ready[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls in the child of a possibly threaded test.
      close(ready[0]);
      close(release[1]);
      const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
      const char ok = (fd >= 0 && flock(fd, LOCK_EX) == 0) ? '1' : '0';
      (void)!write(ready[1], &ok, 1);
      char c;
      (void)!read(release[0], &c, 1);
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char ok = '0';
    held_ = pid_ > 0 && read(ready[0], &ok, 1) == 1 && ok == '1';
    close(ready[0]);
  }
  ~OtherProcessLock() { Release(); }
  OtherProcessLock(const OtherProcessLock&) = delete;
  OtherProcessLock& operator=(const OtherProcessLock&) = delete;

  bool Held() const { return held_; }
  void Release() {
    if (release_ >= 0) {
      close(release_);  // the child's read ends, it exits and its lock goes with it
      release_ = -1;
    }
    if (pid_ > 0) {
      int status = 0;
      WaitForChild(pid_, status, "the other process's lock holder");
      pid_ = -1;
    }
    held_ = false;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

}  // namespace testsupport

#endif
