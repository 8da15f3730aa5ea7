// Waits for a thread, a condition or a child process that end at a bound, with a message: a test
// whose fault makes something hang fails at once, saying what it waited for, instead of at the
// suite's time-out with nothing said. The bounds are far beyond any normal run (the waits never
// measure speed); they only turn a hang into a named failure.
#ifndef TESTS_SUPPORT_BOUNDED_WAIT_H
#define TESTS_SUPPORT_BOUNDED_WAIT_H

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace testsupport {

// Below the suites' 120 s time-out, so that the message is seen.
inline constexpr std::chrono::seconds kHangBound{60};

// A thread that others in the test wait for, if at all, cannot be left behind (it holds the
// test's objects): the test's process ends with the message, which names what hung.
[[noreturn]] void EndTheHungTest(const std::string& what);

// A std::thread whose join is bounded: Join waits up to `bound` for the function to return,
// then joins; past it, EndTheHungTest(what).
class BoundedThread {
 public:
  BoundedThread() = default;
  template <typename Function>
  explicit BoundedThread(Function&& function) {
    std::promise<void> done;
    ended_ = done.get_future();
    thread_ = std::thread([function = std::forward<Function>(function), done = std::move(done)]() mutable {
      function();
      done.set_value();
    });
  }
  BoundedThread(BoundedThread&&) = default;
  BoundedThread& operator=(BoundedThread&&) = default;
  // An unjoined thread is joined, under the bound, as "a thread of the test".
  ~BoundedThread();

  bool joinable() const { return thread_.joinable(); }
  void Join(const std::string& what, std::chrono::milliseconds bound = kHangBound);

 private:
  std::thread thread_;
  std::future<void> ended_;
};

// future.get() with a bound; past it, EndTheHungTest(what) (a std::async future's destructor
// would wait without one).
template <typename T>
T GetWithin(std::future<T>& future, const std::string& what,
            std::chrono::milliseconds bound = kHangBound) {
  if (future.wait_for(bound) != std::future_status::ready) EndTheHungTest(what);
  return future.get();
}

// Asks `done` every millisecond until it answers true: false, with a test failure naming
// `what`, when it has not after `bound`.
bool PollWithin(const std::function<bool()>& done, const std::string& what,
                std::chrono::milliseconds bound = kHangBound);

// cv.wait(lock, ready) with a bound: false, with a test failure naming `what`, when `ready` is
// still false after `bound`.
bool WaitWithin(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                const std::function<bool()>& ready, const std::string& what,
                std::chrono::milliseconds bound = kHangBound);

// waitpid(child, &status, 0) with a bound: true with `status` set when the child ended; past the
// bound the child is killed and reaped, and the answer is false with a test failure naming `what`.
bool WaitForChild(pid_t child, int& status, const std::string& what,
                  std::chrono::milliseconds bound = kHangBound);

}  // namespace testsupport

#endif
