// startup_yardstick: the least a program that uses libcurl and OpenSSL does before its first
// timer: the loader maps both libraries, both are initialised, a handle is made, and the program
// arms one timer and ends. tlhost's start-up is measured against it as a whole process.
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdio>

int main() {
  if (OPENSSL_init_ssl(0, nullptr) != 1 || curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::fputs("startup_yardstick: libcurl or OpenSSL did not initialise\n", stderr);
    return 1;
  }
  CURL* handle = curl_easy_init();
  const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  itimerspec in5min{};
  in5min.it_value.tv_sec = 300;
  const bool armed = handle != nullptr && timer >= 0 && timerfd_settime(timer, 0, &in5min, nullptr) == 0;
  if (timer >= 0) close(timer);
  curl_easy_cleanup(handle);
  curl_global_cleanup();
  return armed ? 0 : 1;
}
