/*
 * Ends waits that would otherwise hang, in two ways. A wait for a thread that overruns aborts the
 * process through EndTheHungTest, while the polls, condition waits and child waits record a test
 * failure and return false, so the caller decides how to go on. The deadlines computed here use
 * the steady clock, which a change of the system time does not move.
 */
#include "tests/support/bounded_wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace testsupport {

void EndTheHungTest(const std::string& what) {
  std::fprintf(stderr, "the test hangs: %s did not end within its bound; the test's process ends\n",
               what.c_str());
  // abort() need not flush stdio, so the output still buffered is written out first.
  std::fflush(nullptr);
  std::abort();
}

BoundedThread::~BoundedThread() {
  if (thread_.joinable()) Join("a thread of the test");
}

void BoundedThread::Join(const std::string& what, std::chrono::milliseconds bound) {
  // The future is ready once the thread's function has returned, so the join below has almost
  // nothing left to wait for.
  if (ended_.valid() && ended_.wait_for(bound) != std::future_status::ready) EndTheHungTest(what);
  thread_.join();
}

bool PollWithin(const std::function<bool()>& done, const std::string& what,
                std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // The condition is asked before the clock, so even a zero bound gives it one try.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << what << " did not happen within " << bound.count() << " ms";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool WaitWithin(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                const std::function<bool()>& ready, const std::string& what,
                std::chrono::milliseconds bound) {
  if (cv.wait_for(lock, bound, ready)) return true;
  ADD_FAILURE() << what << " did not happen within " << bound.count() << " ms";
  return false;
}

bool WaitForChild(pid_t child, int& status, const std::string& what,
                  std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) return true;
    if (ended < 0 && errno != EINTR) {
      ADD_FAILURE() << "waitpid for " << what << " failed: errno " << errno;
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(child, SIGKILL);
  // This wait has no bound of its own: SIGKILL cannot be caught or ignored. It reaps the child, so
  // no zombie stays behind.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ADD_FAILURE() << what << " did not end within " << bound.count() << " ms; it was killed";
  return false;
}

}  // namespace testsupport
