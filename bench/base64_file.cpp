// A whole-process yardstick beside coreutils' base64: reads a file, then writes its base64 in
// lines of 64 (TLRuntime::Utils::Base64Encode) or, with -d, the bytes of its base64 text
// (Base64Decode) to standard output.
//
//   base64_file [-d] FILE      compare with: base64 -w 64 FILE, base64 -d FILE
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "farcall/tl_utils.h"

namespace {

bool ReadFile(const char* path, std::string& bytes) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = read(fd, &bytes[got], bytes.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  return got == bytes.size();
}

bool WriteAll(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool decode = argc == 3 && std::strcmp(argv[1], "-d") == 0;
  if (argc != (decode ? 3 : 2)) {
    std::fprintf(stderr, "usage: base64_file [-d] FILE\n");
    return 2;
  }
  std::string in;
  if (!ReadFile(argv[argc - 1], in)) {
    std::perror(argv[argc - 1]);
    return 1;
  }
  std::string out;
  int length = 0;
  const TL_STATUSCODE status =
      decode ? TLRuntime::Utils::Base64Decode(in, static_cast<int>(in.size()), out, length)
             : TLRuntime::Utils::Base64Encode(in, static_cast<int>(in.size()), out);
  if (status != TL_STATUS_SUCCESS) {
    std::fprintf(stderr, "base64_file: %s failed (%d)\n", decode ? "decode" : "encode", status);
    return 1;
  }
  return WriteAll(out) ? 0 : 1;
}
