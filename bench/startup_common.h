// The yardstick's own start-up and end, shared by startup_yardstick and startup_steps so that each
// step adds to exactly the yardstick's work. Only C functions: the yardstick maps no C++ runtime.
#ifndef BENCH_STARTUP_COMMON_H
#define BENCH_STARTUP_COMMON_H

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdio>

namespace startup {

// Both libraries initialised and a curl handle made (null if it could not be); false, said on
// standard error, when either library fails to initialise.
inline bool Begin(const char* program, CURL*& handle) {
  if (OPENSSL_init_ssl(0, nullptr) != 1 || curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::fprintf(stderr, "%s: libcurl or OpenSSL did not initialise\n", program);
    return false;
  }
  handle = curl_easy_init();
  return true;
}

// Arms a five-minute timer, cleans both libraries up; the exit status (1 without a handle).
inline int End(CURL* handle) {
  const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  itimerspec in5min{};
  in5min.it_value.tv_sec = 300;
  const bool armed = handle != nullptr && timer >= 0 && timerfd_settime(timer, 0, &in5min, nullptr) == 0;
  if (timer >= 0) close(timer);
  curl_easy_cleanup(handle);
  curl_global_cleanup();
  return armed ? 0 : 1;
}

}  // namespace startup

#endif
