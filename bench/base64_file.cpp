// A whole-process counterpart of coreutils' base64: writes a file's base64 in lines of 64
// (TLRuntime::Utils::Base64Encode) or, with -d, the bytes of its base64 text (Base64Decode) to
// standard output. Encoding reads the file in pieces of 3 MiB, a whole number of lines each (as
// coreutils reads in pieces), so the pieces' texts joined are the file's text; decoding reads the
// whole file and decodes it in one call.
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

// Pieces of 65536 lines of 48 bytes: the texts of whole lines join into the text of the whole.
constexpr size_t kEncodePiece = 48 * 65536;

int EncodeInPieces(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(path);
    return 1;
  }
  std::string piece(kEncodePiece, '\0');
  std::string text;
  int rc = 0;
  for (;;) {
    size_t got = 0;
    while (got < piece.size()) {
      const ssize_t n = read(fd, &piece[got], piece.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == 0) break;
    if (TLRuntime::Utils::Base64Encode(piece, static_cast<int>(got), text) != TL_STATUS_SUCCESS ||
        !WriteAll(text)) {
      std::fprintf(stderr, "base64_file: encode failed\n");
      rc = 1;
      break;
    }
    if (got < piece.size()) break;
  }
  close(fd);
  return rc;
}

int main(int argc, char** argv) {
  const bool decode = argc == 3 && std::strcmp(argv[1], "-d") == 0;
  if (argc != (decode ? 3 : 2)) {
    std::fprintf(stderr, "usage: base64_file [-d] FILE\n");
    return 2;
  }
  if (!decode) return EncodeInPieces(argv[1]);
  std::string in;
  if (!ReadFile(argv[argc - 1], in)) {
    std::perror(argv[argc - 1]);
    return 1;
  }
  std::string out;
  int length = 0;
  const TL_STATUSCODE status = TLRuntime::Utils::Base64Decode(in, static_cast<int>(in.size()), out, length);
  if (status != TL_STATUS_SUCCESS) {
    std::fprintf(stderr, "base64_file: decode failed (%d)\n", status);
    return 1;
  }
  return WriteAll(out) ? 0 : 1;
}
