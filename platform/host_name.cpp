/*
 * Turns a host name into the resolver's canonical one, keeping the given name when the lookup
 * fails.
 */
#include "platform/host_name.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace platform {

std::string CanonicalHostName(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* result = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return host;
  // Copied into a string first, because freeaddrinfo releases the memory that ai_canonname points
  // to.
  std::string canonical =
      (result->ai_canonname != nullptr && *result->ai_canonname != '\0') ? result->ai_canonname : host;
  ::freeaddrinfo(result);
  return canonical;
}

int GetFullyQualifiedHostName(std::string& name) {
  char buffer[HOST_NAME_MAX + 1] = {};
  // The last byte is held back and stays zero, so the name is terminated in any case.
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return errno;
  name = CanonicalHostName(buffer);
  return 0;
}

}  // namespace platform
