// startup_steps: the yardstick's start-up (startup_yardstick.cpp) plus, step by step, what tlhost
// adds before its first timer that none of its own code decides: the C++ runtime that every C++
// program maps (libstdc++, libm, libgcc_s: this program is C++ that uses it), the plug-in loaded
// as tlhost loads it (--load), and OpenSSL's first algorithm fetch, made by the one HMAC-SHA256
// of the machine identifier (--hmac). Timed beside the yardstick, they give the floor of a C++
// host of the plug-in.
//   startup_steps [--load LIBRARY] [--hmac]
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <string>
#include <vector>

#include "startup_common.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  CURL* handle = nullptr;
  if (!startup::Begin("startup_steps", handle)) return 1;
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
  return startup::End(handle);
}
