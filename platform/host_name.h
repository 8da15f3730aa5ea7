// The host's name as the resolver knows it.
#ifndef PLATFORM_HOST_NAME_H
#define PLATFORM_HOST_NAME_H

#include <string>

namespace platform {

// The fully qualified name of this host: gethostname, then the canonical name that getaddrinfo
// gives for it; the plain host name when the resolver knows no canonical one. Answers 0, or the
// errno of gethostname.
int GetFullyQualifiedHostName(std::string& name);
// The canonical name of `host` through getaddrinfo, or `host` itself when it has none.
std::string CanonicalHostName(const std::string& host);

}  // namespace platform

#endif
