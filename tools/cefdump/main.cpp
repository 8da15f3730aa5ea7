// cefdump: prints report files, or any bencode file, as JSON, and tells why a malformed one is
// malformed. Never creates or changes a file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "farcall/bencode/bencode_limits.h"
#include "farcall/version.h"
#include "platform/exclusive_file.h"
#include "tools/cefdump/cef_json.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitOutput = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInvalid = 3;
constexpr int kExitUnopenable = 4;

const char kUsage[] =
    "usage: cefdump [--max-string N] [--] FILE...\n"
    "       cefdump --help | --version\n"
    "Prints each bencode FILE as JSON: a file that begins with \"l\" as a list, any other as a\n"
    "dictionary, read with the feedback module's reader and limits (10485760 bytes a file).\n"
    "  --max-string N  show at most N bytes of each string and note its full length\n"
    "  --              what follows is a FILE, even when it begins with -\n"
    "Exit status: 0 success, 1 writing the output failed, 2 usage error, 3 a file too large or\n"
    "not valid bencode, 4 a file that cannot be opened (the first failing file decides).\n";

int Usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "cefdump: %s\n", problem);
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

bool ParseCount(const char* text, size_t& value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = static_cast<size_t>(n);
  return true;
}

// Reads a file under the module's rules: opened exclusively (a file its writer holds locked is
// not read half-written), never created.
int ReadInput(const std::string& path, std::string& bytes, std::string& problem) {
  platform::ExclusiveFile file;
  const int rc = file.Open(path, platform::FileAccess::Read, platform::FileDisposition::OpenExisting);
  if (rc != 0) {
    problem = rc == platform::kSharingViolation ? "in use by another process (locked)"
                                                : std::strerror(rc);
    return kExitUnopenable;
  }
  uint64_t size = 0;
  if (const int err = file.Size(size); err != 0) {
    problem = std::strerror(err);
    return kExitUnopenable;
  }
  if (size > bencode::kMaxFileSize) {
    problem = "File size exceeds maximum limit (" + std::to_string(size) + " bytes, at most " +
              std::to_string(bencode::kMaxFileSize) + ")";
    return kExitInvalid;
  }
  bytes.assign(static_cast<size_t>(size), '\0');
  size_t got = 0;
  if (const int err = file.Read(&bytes[0], bytes.size(), got); err != 0) {
    problem = std::string("read failed: ") + std::strerror(err);
    return kExitUnopenable;
  }
  bytes.resize(got);
  return kExitOk;
}

void PrintProblem(const std::string& path, const std::string& problem) {
  size_t start = 0;
  while (start <= problem.size()) {
    const size_t end = problem.find('\n', start);
    const std::string line = problem.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::fprintf(stderr, "cefdump: %s: %s\n", path.c_str(), line.c_str());
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  size_t maxString = cefjson::kNoCut;
  std::vector<std::string> files;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "-h" || arg == "--help")) {
      std::fputs(kUsage, stdout);
      return kExitOk;
    } else if (options && arg == "--version") {
      std::printf("cefdump %s\n%s", FARCALL_BUILD_VERSION, FARCALL_VERSION_NOTES);
      return kExitOk;
    } else if (options && arg == "--max-string") {
      if (!ParseCount(i + 1 < argc ? argv[++i] : nullptr, maxString)) {
        return Usage("--max-string needs a number of bytes");
      }
    } else if (options && arg.rfind("--max-string=", 0) == 0) {
      if (!ParseCount(arg.c_str() + std::strlen("--max-string="), maxString)) {
        return Usage("--max-string needs a number of bytes");
      }
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      return Usage(("unknown option " + arg).c_str());
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) return Usage("no FILE given");

  int status = kExitOk;
  for (const std::string& path : files) {
    std::string bytes, problem, json;
    int rc = ReadInput(path, bytes, problem);
    if (rc == kExitOk && cefjson::FormatBencodeAsJson(bytes, maxString, json, problem) != 0) {
      rc = kExitInvalid;
    }
    if (rc != kExitOk) {
      PrintProblem(path, problem);
      if (status == kExitOk) status = rc;
      continue;
    }
    std::fwrite(json.data(), 1, json.size(), stdout);
    std::fputc('\n', stdout);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "cefdump: writing the output failed: %s\n", std::strerror(errno));
    return kExitOutput;
  }
  return status;
}
