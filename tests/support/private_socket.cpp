/*
 * Captures what code sends to a fixed system socket path. DatagramsSentTo forks; the child mounts
 * its private directory, binds the socket, runs send and only then drains the queue into a pipe as
 * length-prefixed records. The parent reads to end of file, reaps the child and splits the
 * records. Setup trouble travels in the exit status: kNoNamespace becomes nullopt, another nonzero
 * status an extra last entry.
 */
#include "tests/support/private_socket.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace testsupport {
namespace {

constexpr int kNoNamespace = 77;

bool WriteText(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// A mount namespace: directly with the privilege for it, else inside a user namespace of our own
// in which this user is root.
bool EnterMountNamespace() {
  if (unshare(CLONE_NEWNS) == 0) return true;
  // Read before the second unshare: in a new user namespace without a map both calls answer the
  // overflow id.
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  // Without privilege the kernel takes a gid_map only after setgroups is denied.
  WriteText("/proc/self/setgroups", "deny");
  return WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

[[noreturn]] void RunChild(int out, const std::string& directory, const std::string& socketPath,
                           const std::function<void()>& send) {
  // Private propagation comes before the tmpfs, or that mount could spread to the machine's own
  // namespace.
  if (!EnterMountNamespace() || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", directory.c_str(), "tmpfs", 0, "mode=0755") != 0) {
    _exit(kNoNamespace);
  }
  // Descriptors keep their names (tlhost's relay is /dev/fd/N) when /dev is the one replaced.
  if (directory == "/dev" && symlink("/proc/self/fd", "/dev/fd") != 0) _exit(2);
  // Makes each directory between the mount and the socket: /run with /run/systemd/journal/socket
  // gives /run/systemd, then /run/systemd/journal, while /dev/log needs none.
  for (size_t slash = directory.size() + 1;
       (slash = socketPath.find('/', slash)) != std::string::npos; ++slash) {
    mkdir(socketPath.substr(0, slash).c_str(), 0755);
  }
  const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  if (s < 0 || bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) _exit(2);
  send();
  static char buffer[1 << 20];
  for (;;) {
    // What send sent is already queued, so an empty queue ends the loop; an empty datagram gives 0
    // and is still recorded.
    const ssize_t n = recv(s, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) break;
    const uint32_t length = static_cast<uint32_t>(n);
    if (write(out, &length, sizeof length) != sizeof length || write(out, buffer, length) != n) {
      _exit(3);
    }
  }
  _exit(0);
}

}  // namespace

std::optional<std::vector<std::string>> DatagramsSentTo(const std::string& directory,
                                                        const std::string& socketPath,
                                                        const std::function<void()>& send) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    RunChild(fds[1], directory, socketPath, send);
  }
  // Otherwise the parent's own write end would keep the read below from ever reaching end of file.
  close(fds[1]);
  std::string bytes;
  char chunk[65536];
  // Drained before waitpid: a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) == kNoNamespace) return std::nullopt;
  std::vector<std::string> datagrams;
  for (size_t at = 0; at + sizeof(uint32_t) <= bytes.size();) {
    uint32_t length = 0;
    std::memcpy(&length, bytes.data() + at, sizeof length);
    at += sizeof length;
    datagrams.push_back(bytes.substr(at, length));
    at += length;
  }
  if (WEXITSTATUS(status) != 0) datagrams.push_back("child exit " + std::to_string(WEXITSTATUS(status)));
  return datagrams;
}

// A repeated name keeps its last value, and a last line without a line feed is dropped.
std::map<std::string, std::string> JournalDatagramFields(const std::string& datagram) {
  std::map<std::string, std::string> fields;
  for (size_t at = 0; at < datagram.size();) {
    const size_t lf = datagram.find('\n', at);
    if (lf == std::string::npos) break;
    const std::string line = datagram.substr(at, lf - at);
    const size_t equals = line.find('=');
    if (equals != std::string::npos) {
      fields[line.substr(0, equals)] = line.substr(equals + 1);
      at = lf + 1;
      continue;
    }
    uint64_t length = 0;
    if (lf + 1 + sizeof length > datagram.size()) break;
    for (size_t i = 0; i < sizeof length; ++i) {
      length |= static_cast<uint64_t>(static_cast<unsigned char>(datagram[lf + 1 + i])) << (8 * i);
    }
    fields[line] = datagram.substr(lf + 1 + sizeof length, length);
    // The final 1 skips the line feed after the value: for the name MESSAGE and a 3-byte value, lf
    // is 7, the value starts at 16 and the next field at 20.
    at = lf + 1 + sizeof length + length + 1;
  }
  return fields;
}

}  // namespace testsupport
