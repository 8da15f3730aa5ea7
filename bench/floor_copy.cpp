// The floor of the whole-process benchmarks (bench/whole_process.py): a plain program that does
// only what any durable copy of the same bytes must do.
//
//   floor_copy OUT FILE...         reads each FILE whole, writes their bytes to the new file OUT
//                                  and fsyncs it (the collection cycle's floor)
//   floor_copy --base64 OUT FILE   reads FILE whole, OpenSSL's base64 of it into a buffer sized in
//                                  advance, writes it to the new file OUT and fsyncs it (the crash
//                                  report's floor)
//   floor_copy                     nothing: the program's own start and exit, to be taken off
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Bytes {
  std::unique_ptr<unsigned char[]> data;
  size_t size = 0;
};

bool ReadWhole(const char* path, Bytes& out) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  out.size = static_cast<size_t>(st.st_size);
  out.data.reset(new unsigned char[out.size == 0 ? 1 : out.size]);
  size_t got = 0;
  while (got < out.size) {
    const ssize_t n = read(fd, out.data.get() + got, out.size - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  return got == out.size;
}

bool WriteAll(int fd, const unsigned char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int Fail(const char* what) {
  std::perror(what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 0;
  const bool base64 = std::strcmp(argv[1], "--base64") == 0;
  const int first = base64 ? 2 : 1;
  if (argc < first + 2) {
    std::fprintf(stderr, "usage: floor_copy [--base64] OUT FILE...\n");
    return 2;
  }
  std::vector<Bytes> inputs(static_cast<size_t>(argc - first - 1));
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (!ReadWhole(argv[first + 1 + static_cast<int>(i)], inputs[i])) return Fail("floor_copy: read");
  }
  if (base64) {
    Bytes& dump = inputs.front();
    Bytes text;
    text.size = 4 * ((dump.size + 2) / 3);
    text.data.reset(new unsigned char[text.size + 1]);
    EVP_EncodeBlock(text.data.get(), dump.data.get(), static_cast<int>(dump.size));
    inputs.front() = std::move(text);
  }
  const int out = open(argv[first], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return Fail("floor_copy: open");
  for (const Bytes& b : inputs) {
    if (!WriteAll(out, b.data.get(), b.size)) return Fail("floor_copy: write");
  }
  if (fsync(out) != 0) return Fail("floor_copy: fsync");
  close(out);
  return 0;
}
