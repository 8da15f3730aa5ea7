#include "hostservices/proxy_description.h"

#include <cstdlib>

#include "hostservices/curl_url.h"

namespace tl {

std::string ConfiguredProxy(const std::string& sessionProxy) {
  if (!sessionProxy.empty()) return sessionProxy;
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return std::string();
}

void ProxyOriginAndPort(const std::string& setting, std::string& origin, long& port) {
  CurlUrl parsed(curl_url());
  origin = "(unreadable setting)";
  port = 0;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, setting.c_str(),
                              CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return;
  }
  std::string scheme = UrlPart(parsed.get(), CURLUPART_SCHEME);
  // Without a scheme of its own a proxy is an HTTP one, whatever libcurl's guess from its name.
  if (setting.find("://") == std::string::npos) scheme = "http";
  const std::string host = UrlPart(parsed.get(), CURLUPART_HOST);
  const std::string portText = UrlPart(parsed.get(), CURLUPART_PORT);
  port = !portText.empty() ? std::atol(portText.c_str()) : scheme == "https" ? 443 : 1080;
  origin = scheme + "://" + host + ":" + std::to_string(port);
}

std::string DescribeProxyFailure(const std::string& proxy, CURLcode result, long tunnelStatus,
                                 long triedPort, long requestPort) {
  if (proxy.empty()) return std::string();
  std::string shown;
  long proxyPort = 0;
  ProxyOriginAndPort(proxy, shown, proxyPort);
  if (tunnelStatus >= 300) {
    return "the proxy " + shown + " refused the tunnel with HTTP status " +
           std::to_string(tunnelStatus);
  }
  if (result == CURLE_COULDNT_RESOLVE_PROXY) return "the proxy " + shown + " could not be found";
  if (result == CURLE_PROXY) return "the proxy " + shown + " failed";
  // A connection that failed to the proxy's port was one to the proxy (a server bypassed by
  // no_proxy is reached at its own).
  if ((result == CURLE_COULDNT_CONNECT || result == CURLE_OPERATION_TIMEDOUT) &&
      triedPort == proxyPort && triedPort != requestPort) {
    return "the proxy " + shown + " could not be reached";
  }
  return std::string();
}

}  // namespace tl
