// How a failed post names the proxy it went through: by its origin (never a user or password),
// and only when the proxy is what failed, so that an administrator looks at the proxy and not at
// the server.
#ifndef HOSTSERVICES_PROXY_DESCRIPTION_H
#define HOSTSERVICES_PROXY_DESCRIPTION_H

#include <curl/curl.h>

#include <string>

namespace tl {

// The proxy a request to an https URL goes through, as libcurl chooses it: `sessionProxy` when
// set, else the environment's. Empty without one.
std::string ConfiguredProxy(const std::string& sessionProxy);

// A proxy setting's printable origin (scheme, host and port) and the port libcurl takes for it.
void ProxyOriginAndPort(const std::string& setting, std::string& origin, long& port);

// What a failed transfer says of its proxy: "the proxy http://host:port could not be reached"
// (or refused the tunnel, could not be found, failed); empty when there is no proxy or it is not
// what failed. `tunnelStatus` is the proxy's answer to CONNECT (0 without one), `triedPort` the
// port of the last connection tried, `requestPort` the server's.
std::string DescribeProxyFailure(const std::string& proxy, CURLcode result, long tunnelStatus,
                                 long triedPort, long requestPort);

}  // namespace tl

#endif
