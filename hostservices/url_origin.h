// The one printable form of a server URL: what every log line, message and tool output shows.
#ifndef HOSTSERVICES_URL_ORIGIN_H
#define HOSTSERVICES_URL_ORIGIN_H

#include <string>

namespace tl {

// "scheme://host[:port]" of `url`: no user name or password, no path, query or fragment, so a
// credential in a configured URL never reaches a log or a screen. A text that does not parse as
// a URL gives what precedes its path with everything up to its last '@' dropped.
std::string PrintableOrigin(const std::string& url);

}  // namespace tl

#endif
