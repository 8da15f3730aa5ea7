/*
 * Turns a name from the command line into bytes in two steps. ExpandInput replaces a directory by
 * its sorted entries; ReadInput then chooses a reader by the kind of file: regular files are read
 * by their size, standard input and other non-directories as a stream. Both readers hold to
 * MaxInputSize and answer a code with a message.
 */
#include "tools/cefdump/report_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "farcall/bencode/bencode_limits.h"
#include "farcall/store/report_body.h"
#include "platform/dir_reader.h"
#include "platform/exclusive_file.h"

namespace cefdump {
namespace {

// Above the bound the message names the bound with "more than", because a stream is given up there
// and its full length is unknown.
std::string TooLarge(uint64_t size) {
  return "File size exceeds maximum limit (" + (size > MaxInputSize() ? "more than " : std::string()) +
         std::to_string(std::min<uint64_t>(size, MaxInputSize())) + " bytes, at most " +
         std::to_string(MaxInputSize()) + ")";
}

// A descriptor without a size of its own (a pipe, a terminal, a device): read to its end, one
// byte past the bound at most.
int ReadStream(int fd, std::string& bytes, std::string& problem) {
  bytes.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return kInputOk;
    if (n < 0) {
      // A signal interrupted the call before any byte arrived; nothing is lost by asking again.
      if (errno == EINTR) continue;
      problem = std::string("read failed: ") + std::strerror(errno);
      return kInputUnopenable;
    }
    // Tested before the append, so bytes never grows past the bound. An input of exactly
    // MaxInputSize bytes passes.
    if (bytes.size() + static_cast<size_t>(n) > MaxInputSize()) {
      problem = TooLarge(bytes.size() + static_cast<size_t>(n));
      return kInputTooLarge;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

int ReadRegular(const std::string& path, std::string& bytes, std::string& problem) {
  platform::ExclusiveFile file;
  const int rc = file.Open(path, platform::FileAccess::Read, platform::FileDisposition::OpenExisting);
  if (rc != 0) {
    problem = rc == platform::kSharingViolation ? "in use by another process (locked)"
                                                : std::strerror(rc);
    return kInputUnopenable;
  }
  uint64_t size = 0;
  if (const int err = file.Size(size); err != 0) {
    problem = std::strerror(err);
    return kInputUnopenable;
  }
  if (size > MaxInputSize()) {
    problem = TooLarge(size);
    return kInputTooLarge;
  }
  bytes.assign(static_cast<size_t>(size), '\0');
  size_t got = 0;
  if (const int err = file.Read(&bytes[0], bytes.size(), got); err != 0) {
    problem = std::string("read failed: ") + std::strerror(err);
    return kInputUnopenable;
  }
  // Fewer bytes may arrive than the size promised; without the cut the rest would stay as zero
  // bytes.
  bytes.resize(got);
  return kInputOk;
}

// A receiver's database and SQLite's files beside it, which share its store with the bodies.
bool IsReceiverDatabase(const std::string& name) {
  static const std::string kDatabase = "reports.sqlite";
  // The hyphen is part of the match: "reports.sqlite-wal" is left out, while "reports.sqlite.bak"
  // is read like any other file.
  return name == kDatabase || name.rfind(kDatabase + "-", 0) == 0;
}

}  // namespace

size_t MaxInputSize() { return bencode::kMaxReportFileSize + farcall::kReportBodyPrefixLength; }

int ReadInput(const std::string& name, std::string& bytes, std::string& problem) {
  if (name == "-") return ReadStream(STDIN_FILENO, bytes, problem);
  struct stat st {};
  // stat follows a symbolic link, so the kind tested below is that of its target.
  if (stat(name.c_str(), &st) != 0) {
    problem = std::strerror(errno);
    return kInputUnopenable;
  }
  if (S_ISREG(st.st_mode)) return ReadRegular(name, bytes, problem);
  if (S_ISDIR(st.st_mode)) {
    problem = std::strerror(EISDIR);
    return kInputUnopenable;
  }
  // O_NOCTTY keeps a terminal named here from becoming this process's controlling terminal.
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    problem = std::strerror(errno);
    return kInputUnopenable;
  }
  const int rc = ReadStream(fd, bytes, problem);
  close(fd);
  return rc;
}

bool ExpandInput(const std::string& name, std::vector<std::string>& inputs, std::string& problem) {
  if (name == "-" || !platform::IsDirectory(name)) {
    inputs.push_back(name);
    return true;
  }
  platform::DirReader dir;
  if (const int rc = dir.Open(name); rc != 0) {
    problem = std::strerror(rc);
    return false;
  }
  // "in" and "in/" thus give the same entry names.
  const std::string prefix = name.back() == '/' ? name : name + "/";
  std::vector<std::string> entries;
  for (std::string entry; dir.Next(entry);) {
    if (entry.empty() || entry[0] == '.' || IsReceiverDatabase(entry)) continue;
    if (!platform::IsDirectory(prefix + entry)) entries.push_back(prefix + entry);
  }
  // Directory order is up to the file system. The sort makes output repeatable; it compares bytes,
  // so "B" comes before "a".
  std::sort(entries.begin(), entries.end());
  inputs.insert(inputs.end(), entries.begin(), entries.end());
  return true;
}

}  // namespace cefdump
