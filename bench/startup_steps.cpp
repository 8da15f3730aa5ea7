// startup_steps: the yardstick's start-up (startup_yardstick.cpp) plus, step by step, what tlhost
// adds before its first timer that none of its own code decides: the C++ runtime that every C++
// program maps (libstdc++, libm, libgcc_s: this program is C++ that uses it), the plug-in loaded
// as tlhost loads it (--load), and OpenSSL's first algorithm fetch, made by the one HMAC-SHA256
// of the machine identifier (--hmac). Timed beside the yardstick, they give the floor of a C++
// host of the plug-in.
//   startup_steps [--load LIBRARY] [--hmac]
#include <curl/curl.h>
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (OPENSSL_init_ssl(0, nullptr) != 1 || curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::fputs("startup_steps: libcurl or OpenSSL did not initialise\n", stderr);
    return 1;
  }
  CURL* handle = curl_easy_init();
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--load" && i + 1 < args.size()) {
      if (dlopen(args[++i].c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
        std::fprintf(stderr, "startup_steps: %s\n", dlerror());
        return 1;
      }
    } else if (args[i] == "--hmac") {
      static const unsigned char kKey[16] = {1};
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int length = 0;
      if (HMAC(EVP_sha256(), kKey, sizeof kKey, kKey, sizeof kKey, digest, &length) == nullptr) {
        std::fputs("startup_steps: HMAC failed\n", stderr);
        return 1;
      }
    } else {
      std::fprintf(stderr, "usage: startup_steps [--load LIBRARY] [--hmac]\n");
      return 2;
    }
  }
  const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  itimerspec in5min{};
  in5min.it_value.tv_sec = 300;
  const bool armed = handle != nullptr && timer >= 0 && timerfd_settime(timer, 0, &in5min, nullptr) == 0;
  if (timer >= 0) close(timer);
  curl_easy_cleanup(handle);
  curl_global_cleanup();
  return armed ? 0 : 1;
}
