#include "hostservices/http_session.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <mutex>
#include <optional>

#include "hostservices/acknowledgement_probe.h"
#include "hostservices/curl_url.h"
#include "hostservices/kept_connection.h"
#include "hostservices/proxy_description.h"
#include "hostservices/resend_gate.h"
#include "hostservices/settings.h"
#include "platform/text_conversion.h"

namespace tl {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Upper bound of one wait for network activity; CloseRequest wakes the wait at once, so this only
// sets how often the stall check looks at the clock.
constexpr long kPollSliceMs = 100;

bool GlobalInit() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    // The certificate callback works on OpenSSL's store context, so only that backend will do.
    ok = ok && info != nullptr && info->ssl_version != nullptr &&
         std::strncmp(info->ssl_version, "OpenSSL", 7) == 0;
  });
  return ok;
}

uint32_t MapCurlResult(CURLcode result, bool connected) {
  switch (result) {
    case CURLE_OK:
      return 0;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return kHttpErrConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return connected ? kHttpErrStalled : kHttpErrConnectTimeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return kHttpErrTls;
    case CURLE_SEND_ERROR:
    case CURLE_WRITE_ERROR:
      return kHttpErrSend;
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return kHttpErrReceive;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return kHttpErrProtocol;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return kHttpErrBadUrl;
    case CURLE_ABORTED_BY_CALLBACK:
      return kHttpErrCancelled;
    default:
      return kHttpErrSend;
  }
}

}  // namespace

struct CHttpSessionCurl::Transfer {
  explicit Transfer(CHttpSessionCurl& s) : session(s) {}
  ~Transfer() {
    ResetRequest();
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  void ResetRequest() {
    // Null first: the socket callbacks this may call look at no request any more.
    CURL* old = easy;
    easy = nullptr;
    if (old != nullptr) curl_easy_cleanup(old);
    if (headers != nullptr) curl_slist_free_all(headers);
    headers = nullptr;
    sent = false;
    contentTypeSet = false;
    bodySize = 0;
    connections.ForgetTriedPort();
    gate.Reset(0);
    firstTryFd = -1;
    secondTryRefused = false;
    bodyLeft = false;
    refusedResult = CURLE_OK;
    refusedReason.clear();
    ResetAttempt();
    failureReason.clear();
    errorBuffer[0] = '\0';
  }

  // What one try of the request has seen; a second try starts afresh.
  void ResetAttempt() {
    response.clear();
    responseHeaders.clear();
    readOffset = 0;
    verifyCode = 0;
    verifyReason = 0;
    storeError.clear();
    responseCut = false;
    bytesReceived = 0;
    bytesAcked = 0;
    connectionFd = -1;  // a kept connection is found again by its port
    bodyAcknowledged = false;
    answered = false;
    bodyAcknowledgedAtAnswer = false;
    lastProgress = SteadyClock::now();
  }

  // Whether the request, sent once, may go again on a new connection: the server cannot have
  // acted on it. Asked of the first try's socket at this moment (or as it was when it closed);
  // never a third time.
  bool SecondTryAllowed() const {
    const bool answerSeen = answered || !responseHeaders.empty() || !response.empty();
    return gate.AllowsSecondTry(answerSeen, ProbeAcknowledgement(firstTryFd));
  }

  // A send that broke on a kept connection the server had closed (libcurl tries such a request
  // again only when the close shows while it waits for the answer) goes once more on a new
  // connection, with a full handshake, when the server cannot have the body. True when it is on
  // its way.
  bool GoAgainOnAFreshConnection(CURLcode result) {
    if (result != CURLE_SEND_ERROR || !SecondTryAllowed()) return false;
    long newConnections = 0;
    const bool onAKeptConnection =
        curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &newConnections) == CURLE_OK &&
        newConnections == 0;
    return onAKeptConnection && curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK &&
           curl_multi_add_handle(multi, easy) == CURLM_OK;
  }

  // libcurl tries a request once more by itself when a kept connection ends with nothing
  // received, even after the whole body went out: that second try is refused when the server
  // may have the body. The post then fails as the first try did.
  void RefuseSecondTry() {
    secondTryRefused = true;
    if (refusedResult != CURLE_OK) return;
    refusedResult = errorBuffer[0] != '\0' ? CURLE_RECV_ERROR : CURLE_GOT_NOTHING;
    refusedReason = DescribeCurlFailure(refusedResult);
  }

  // Called as the request is about to go, on a new or a kept connection.
  static int OnBeforeRequest(void* user, char* /*primaryIp*/, char* /*localIp*/, int /*primaryPort*/,
                             int localPort) {
    auto* t = static_cast<Transfer*>(user);
    if (t->gate.Tries() == 0) {
      // What the connection carried before this request is not the request's.
      t->firstTryFd = t->connections.FindByLocalPort(localPort);
      t->gate.FirstTryGoes(ProbeAcknowledgement(t->firstTryFd));
      return CURL_PREREQFUNC_OK;
    }
    if (!t->SecondTryAllowed()) {
      t->RefuseSecondTry();
      return CURL_PREREQFUNC_ABORT;
    }
    t->gate.SecondTryGoes();
    t->ResetAttempt();
    return CURL_PREREQFUNC_OK;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    const size_t room = kHttpMaxBufferedResponse - std::min(kHttpMaxBufferedResponse, t->response.size());
    if (bytes > room) {
      // Nothing past the kept size is read: the short count ends the transfer.
      t->response.append(data, room);
      t->responseCut = true;
      return 0;
    }
    t->response.append(data, bytes);
    return bytes;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // A status line (a proxy's, an interim one, then the server's final one): what the peer had
    // taken of the body when it began to answer decides whether the answer can be about the body.
    if (t->IsServersFinalStatusLine(data, bytes)) {
      t->WatchSocket(SteadyClock::now());
      t->answered = true;
      t->bodyAcknowledgedAtAnswer = t->bodyAcknowledged;
    }
    if (t->responseHeaders.size() + bytes <= kHttpMaxBufferedResponse) t->responseHeaders.append(data, bytes);
    return bytes;
  }

  static int OnProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                        curl_off_t ulNow) {
    auto* t = static_cast<Transfer*>(user);
    // Bytes received count as they come; bytes sent only once the peer acknowledged them
    // (WatchSocket): handing them to the kernel says nothing of a slow link that holds them.
    const uint64_t received = static_cast<uint64_t>(dlNow);
    if (received != t->bytesReceived) {
      t->bytesReceived = received;
      t->lastProgress = SteadyClock::now();
    }
    if (t->progress != nullptr) {
      t->progress(t->progressContext, static_cast<uint64_t>(ulNow), static_cast<uint64_t>(ulTotal),
                  static_cast<uint64_t>(dlNow), static_cast<uint64_t>(dlTotal));
    }
    return t->session.cancelled_.load() ? 1 : 0;
  }

  static CURLcode OnSslContext(CURL* /*easy*/, void* sslContext, void* user) {
    SSL_CTX* ctx = static_cast<SSL_CTX*>(sslContext);
    // The handshake's own chain check uses the kept store as well: a CA file read for every new
    // connection costs milliseconds (tens for the system's bundle).
    std::string triedFile;
    if (!UseTrustStore(ctx, triedFile)) {
      auto* t = static_cast<Transfer*>(user);
      t->storeError = "error setting certificate file: " + triedFile;
      return CURLE_SSL_CACERT_BADFILE;
    }
    SSL_CTX_set_cert_verify_callback(ctx, &Transfer::OnVerify, user);
    SSL_CTX_set_msg_callback(ctx, &Transfer::OnTlsRecord);
    SSL_CTX_set_msg_callback_arg(ctx, user);
    return CURLE_OK;
  }

  // Every TLS record that arrives is progress for the stall check, even one that completes no
  // header line yet (a status line trickled a byte at a time).
  static void OnTlsRecord(int writing, int /*version*/, int /*contentType*/, const void* /*data*/,
                          size_t /*length*/, SSL* /*ssl*/, void* user) {
    if (writing == 0) static_cast<Transfer*>(user)->lastProgress = SteadyClock::now();
  }

  // Opens each socket libcurl asks for and remembers it: the connected one is found among them
  // by its local port (libcurl names its socket only once the transfer is over), and the port of
  // the last one tried tells whether a failed connection was one to the proxy.
  static curl_socket_t OnOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(user);
    // A connection opened after the request went out is for a second try: none is made that
    // would be refused.
    if (purpose == CURLSOCKTYPE_IPCXN && t->gate.Tries() != 0 && !t->SecondTryAllowed()) {
      t->RefuseSecondTry();
      return CURL_SOCKET_BAD;
    }
    const int fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    if (purpose == CURLSOCKTYPE_IPCXN) {
      const sockaddr* target = &address->addr;
      t->connections.Opened(
          fd, target->sa_family == AF_INET6
                  ? ntohs(reinterpret_cast<const sockaddr_in6*>(target)->sin6_port)
                  : target->sa_family == AF_INET
                        ? ntohs(reinterpret_cast<const sockaddr_in*>(target)->sin_port)
                        : 0);
    }
    return fd;
  }

  static int OnCloseSocket(void* user, curl_socket_t fd) {
    auto* t = static_cast<Transfer*>(user);
    // The request's connection: what the peer acknowledged last, before it is gone.
    if (t->easy != nullptr && t->sent && fd == t->ConnectionSocket()) t->WatchSocket(SteadyClock::now());
    // The first try's socket as it ends: what a second try is decided on once it is gone.
    if (fd == t->firstTryFd) {
      t->gate.SocketClosed(ProbeAcknowledgement(fd));
      t->firstTryFd = -1;
    }
    t->connections.Closed(fd);
    if (t->connectionFd == fd) t->connectionFd = -1;
    return close(fd);
  }

  int ConnectionSocket() {
    if (connectionFd >= 0 || easy == nullptr) return connectionFd;
    long localPort = 0;
    if (curl_easy_getinfo(easy, CURLINFO_LOCAL_PORT, &localPort) != CURLE_OK) return -1;
    return connectionFd = connections.FindByLocalPort(localPort);
  }

  // A status line of the server's (a proxy's answer to CONNECT comes before the request is ready
  // to go) that is not an interim 1xx one.
  bool IsServersFinalStatusLine(const char* data, size_t bytes) const {
    if (bytes < 5 || std::memcmp(data, "HTTP/", 5) != 0) return false;
    curl_off_t readyToSend = 0;
    if (curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &readyToSend) != CURLE_OK ||
        readyToSend <= 0) {
      return false;
    }
    const char* space = static_cast<const char*>(std::memchr(data, ' ', bytes));
    return space == nullptr || space + 1 >= data + bytes || space[1] != '1';
  }

  // What the peer has acknowledged of the bytes sent on the connection: every new byte it took
  // is progress, and the body counts as uploaded once all of it was handed over and nothing
  // waits unacknowledged in the socket any more.
  void WatchSocket(SteadyClock::time_point now) {
    const SocketAcknowledgement state = ProbeAcknowledgement(ConnectionSocket());
    if (!state.read) return;
    if (state.acknowledged != bytesAcked) {
      bytesAcked = state.acknowledged;
      lastProgress = now;
    }
    curl_off_t uploaded = 0;
    if (!bodyAcknowledged &&
        curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK &&
        static_cast<uint64_t>(uploaded) >= bodySize && state.unacknowledged == 0) {
      bodyAcknowledged = true;
    }
  }

  // The library's words for a failed transfer, with its code and the system's reason.
  std::string DescribeCurlFailure(CURLcode result) const {
    if (verifyCode != 0) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08X", verifyCode);
      // OpenSSL's reason when the check gave one ("certificate has expired"), so that the failed
      // post's own line says why.
      const std::string reason =
          verifyReason != 0 ? std::string(DescribeX509VerifyError(verifyReason)) + " " : std::string();
      return "the certificate check refused the server's certificate: " + reason + "(" + code + ")";
    }
    std::string text = !storeError.empty()        ? storeError
                       : errorBuffer[0] != '\0' ? std::string(errorBuffer)
                                                : std::string(curl_easy_strerror(result));
    long osError = 0;
    if (easy != nullptr && curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError) == CURLE_OK &&
        osError != 0) {
      const std::string system = std::strerror(static_cast<int>(osError));
      if (text.find(system) == std::string::npos) text += ": " + system;
    }
    long tunnelStatus = 0;
    if (easy == nullptr || curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &tunnelStatus) != CURLE_OK) {
      tunnelStatus = 0;
    }
    const std::string proxyPart =
        DescribeProxyFailure(easy != nullptr ? ConfiguredProxy(proxy) : std::string(), result,
                             tunnelStatus, connections.LastTriedPort(), requestPort);
    return (proxyPart.empty() ? "" : proxyPart + ": ") + text + " (libcurl " +
           std::to_string(static_cast<int>(result)) + ")";
  }

  // Runs inside the handshake in place of OpenSSL's own chain check, so that check runs here too:
  // the callback can refuse a chain, never accept one OpenSSL does not trust.
  static int OnVerify(X509_STORE_CTX* store, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->verifyCallback != nullptr) {
      uint32_t value = 0;
      const uint32_t code = t->verifyCallback(t->verifyContext, store, kCertContextServer,
                                              t->serverName, t->trustMode, t->trustedThumbprint,
                                              value);
      if (code != 0) {
        t->verifyCode = code;
        t->verifyReason = value;
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
      }
    }
    // The name check too, so that a name found only in the subject's common name is refused
    // with or without a callback (the transport's own check would take it).
    if (!RequireServerName(store, t->serverName)) {
      X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
      return 0;
    }
    return X509_verify_cert(store);
  }

  CHttpSessionCurl& session;
  CURLM* multi = nullptr;
  std::string userAgent;
  std::string proxy;
  uint16_t port = 443;
  bool tcpKeepAlive = false;
  HTTP_CERT_TRUST_MODE trustMode = kTrustModeStore;
  std::wstring trustedThumbprint;
  void* verifyContext = nullptr;
  ServerCertVerifyCallback verifyCallback = nullptr;
  long receiveBufferSize = 16384;
  HttpProgressCallback progress = nullptr;
  void* progressContext = nullptr;
  uint32_t connectTimeoutMs = kDefaultHttpConnectTimeoutMs;
  uint32_t stallTimeoutMs = kDefaultHttpStallTimeoutMs;
  uint32_t deadlineMs = kDefaultHttpDeadlineMs;

  // The open request.
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string url;
  long requestPort = 0;  // the server's port in the request's URL
  std::wstring serverName;
  std::string extraBody;  // body plus extra data, only when extra data is given
  std::string response;
  std::string responseHeaders;
  size_t readOffset = 0;
  uint32_t verifyCode = 0;
  std::string storeError;  // the trust store could not be built for the handshake
  uint32_t verifyReason = 0;  // the callback's X509_V_ERR_* value for a refused certificate
  bool sent = false;
  bool contentTypeSet = false;
  bool responseCut = false;  // the answer went past kHttpMaxBufferedResponse
  std::string failureReason;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  uint64_t bodySize = 0;
  uint64_t bytesReceived = 0;
  uint64_t bytesAcked = 0;  // TCP_INFO's count of bytes the peer acknowledged
  int connectionFd = -1;    // the connection's socket while the transfer runs
  KeptConnections connections;
  bool bodyAcknowledged = false;
  bool answered = false;  // a status line arrived
  bool bodyAcknowledgedAtAnswer = false;
  SteadyClock::time_point lastProgress;
  ResendGate gate;      // counts the tries: 1, or 2 on a new connection
  int firstTryFd = -1;  // the first try's socket while it is open
  bool secondTryRefused = false;
  bool bodyLeft = false;  // the last try handed every byte of the body to its connection
  CURLcode refusedResult = CURLE_OK;  // the first try's failure, when a second was refused
  std::string refusedReason;
};

CHttpSessionCurl::CHttpSessionCurl(uint32_t& status, const std::wstring& /*url*/,
                                   const std::wstring& proxy,
                                   const std::vector<std::wstring>& /*proxyBypass*/,
                                   const std::wstring& /*a*/, const std::wstring& /*b*/,
                                   const std::wstring& /*c*/, const std::wstring& userAgent,
                                   uint16_t port, bool httpsOnly, bool tcpKeepAlive,
                                   HTTP_CERT_TRUST_MODE trustMode,
                                   const std::wstring& trustedThumbprint, void* verifyContext,
                                   ServerCertVerifyCallback verifyCallback,
                                   uint32_t receiveBufferSize, HttpProgressCallback progress,
                                   void* progressContext, const HostSettings* snapshot)
    : transfer_(new Transfer(*this)) {
  if (!httpsOnly || trustMode != kTrustModeStore) {
    status = kHttpErrNotSupported;
    return;
  }
  if (!GlobalInit() || (transfer_->multi = curl_multi_init()) == nullptr) {
    status = kHttpErrInit;
    return;
  }
  Transfer& t = *transfer_;
  const HostSettings settings = snapshot != nullptr ? *snapshot : LoadHostSettings();
  t.userAgent = platform::WideToUtf8(userAgent);
  t.proxy = platform::WideToUtf8(proxy);
  t.port = port;
  t.tcpKeepAlive = tcpKeepAlive;
  t.trustMode = trustMode;
  t.trustedThumbprint = trustedThumbprint;
  t.verifyContext = verifyContext;
  t.verifyCallback = verifyCallback;
  t.receiveBufferSize = std::clamp<long>(static_cast<long>(receiveBufferSize), 1024, CURL_MAX_READ_SIZE);
  t.progress = progress;
  t.progressContext = progressContext;
  t.connectTimeoutMs = settings.httpConnectTimeoutMs;
  t.stallTimeoutMs = settings.httpStallTimeoutMs;
  t.deadlineMs = settings.httpDeadlineMs;
  status = 0;
}

CHttpSessionCurl::~CHttpSessionCurl() = default;

uint32_t CHttpSessionCurl::OpenRequest(const std::wstring& url, uint32_t /*flags*/, void* /*context*/,
                                       HTTP_SESSION_VERB verb) {
  Transfer& t = *transfer_;
  if (t.multi == nullptr) return kHttpErrInit;
  if (verb != kVerbPost && verb != kVerbGet) return kHttpErrNotSupported;
  t.ResetRequest();
  open_ = false;

  std::unique_ptr<CURLU, CurlUrlFree> parsed(curl_url());
  if (!parsed) return kHttpErrInit;
  if (curl_url_set(parsed.get(), CURLUPART_URL, platform::WideToUtf8(url).c_str(), 0) != CURLUE_OK ||
      UrlPart(parsed.get(), CURLUPART_SCHEME) != "https") {
    return kHttpErrBadUrl;
  }
  std::string host = UrlPart(parsed.get(), CURLUPART_HOST);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return kHttpErrBadUrl;
  char* portText = nullptr;
  const CURLUcode hasPort = curl_url_get(parsed.get(), CURLUPART_PORT, &portText, 0);
  curl_free(portText);
  if (hasPort == CURLUE_NO_PORT &&
      curl_url_set(parsed.get(), CURLUPART_PORT, std::to_string(t.port).c_str(), 0) != CURLUE_OK) {
    return kHttpErrBadUrl;
  }
  t.url = UrlPart(parsed.get(), CURLUPART_URL);
  t.requestPort = std::atol(UrlPart(parsed.get(), CURLUPART_PORT).c_str());
  t.serverName = platform::Utf8ToWide(host);

  t.easy = curl_easy_init();
  if (t.easy == nullptr) return kHttpErrInit;
  CURL* e = t.easy;
  // The first option libcurl refuses is named in the failure's reason.
  const char* refusedOption = nullptr;
  CURLcode refusal = CURLE_OK;
  const auto set = [&](const char* option, CURLcode c) {
    if (c != CURLE_OK && refusedOption == nullptr) refusedOption = option, refusal = c;
  };
#define FARCALL_SET_OPTION(option, value) set(#option, curl_easy_setopt(e, option, value))
  FARCALL_SET_OPTION(CURLOPT_URL, t.url.c_str());
  FARCALL_SET_OPTION(CURLOPT_PROTOCOLS_STR, "https");
  FARCALL_SET_OPTION(CURLOPT_NOSIGNAL, 1L);
  FARCALL_SET_OPTION(CURLOPT_FOLLOWLOCATION, 0L);
  // Without a proxy of the caller's, libcurl takes the system's: https_proxy / HTTPS_PROXY and
  // no_proxy. Setting "" here would switch those off, and behind a proxy nothing would leave.
  if (!t.proxy.empty()) FARCALL_SET_OPTION(CURLOPT_PROXY, t.proxy.c_str());
  // The session's requests share its connections (the server's certificate was checked when
  // each was made), but every new connection has a full handshake: a resumed TLS session would
  // skip the certificate callback.
  FARCALL_SET_OPTION(CURLOPT_SSL_SESSIONID_CACHE, 0L);
  FARCALL_SET_OPTION(CURLOPT_SSL_VERIFYPEER, 1L);
  FARCALL_SET_OPTION(CURLOPT_SSL_VERIFYHOST, 2L);
  // No CA file or directory of libcurl's: OnSslContext gives the handshake the kept store.
  FARCALL_SET_OPTION(CURLOPT_CAINFO, nullptr);
  FARCALL_SET_OPTION(CURLOPT_CAPATH, nullptr);
  FARCALL_SET_OPTION(CURLOPT_SSL_CTX_FUNCTION, &Transfer::OnSslContext);
  FARCALL_SET_OPTION(CURLOPT_SSL_CTX_DATA, &t);
  FARCALL_SET_OPTION(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.connectTimeoutMs));
  FARCALL_SET_OPTION(CURLOPT_TCP_KEEPALIVE, t.tcpKeepAlive ? 1L : 0L);
  FARCALL_SET_OPTION(CURLOPT_BUFFERSIZE, t.receiveBufferSize);
  if (!t.userAgent.empty()) FARCALL_SET_OPTION(CURLOPT_USERAGENT, t.userAgent.c_str());
  FARCALL_SET_OPTION(CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  FARCALL_SET_OPTION(CURLOPT_WRITEDATA, &t);
  FARCALL_SET_OPTION(CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  FARCALL_SET_OPTION(CURLOPT_HEADERDATA, &t);
  FARCALL_SET_OPTION(CURLOPT_ERRORBUFFER, t.errorBuffer);
  FARCALL_SET_OPTION(CURLOPT_NOPROGRESS, 0L);
  FARCALL_SET_OPTION(CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
  FARCALL_SET_OPTION(CURLOPT_XFERINFODATA, &t);
  FARCALL_SET_OPTION(CURLOPT_OPENSOCKETFUNCTION, &Transfer::OnOpenSocket);
  FARCALL_SET_OPTION(CURLOPT_OPENSOCKETDATA, &t);
  FARCALL_SET_OPTION(CURLOPT_CLOSESOCKETFUNCTION, &Transfer::OnCloseSocket);
  FARCALL_SET_OPTION(CURLOPT_CLOSESOCKETDATA, &t);
  FARCALL_SET_OPTION(CURLOPT_PREREQFUNCTION, &Transfer::OnBeforeRequest);
  FARCALL_SET_OPTION(CURLOPT_PREREQDATA, &t);
  if (verb == kVerbPost) FARCALL_SET_OPTION(CURLOPT_POST, 1L);
  // The body goes at once: waiting for "100 Continue" only adds a round trip.
  t.headers = curl_slist_append(t.headers, "Expect:");
#undef FARCALL_SET_OPTION
  if (refusedOption != nullptr || t.headers == nullptr) {
    t.ResetRequest();
    t.failureReason = refusedOption != nullptr
                          ? std::string("libcurl refused ") + refusedOption + ": " +
                                curl_easy_strerror(refusal)
                          : "no memory for the request's headers";
    return kHttpErrInit;
  }
  cancelled_ = false;
  open_ = true;
  return 0;
}

uint32_t CHttpSessionCurl::CloseRequest() {
  // Only flags and the wake-up: the request's state belongs to the thread that runs it and is
  // released by the next OpenRequest or the destructor.
  open_ = false;
  cancelled_ = true;
  if (transfer_->multi != nullptr) curl_multi_wakeup(transfer_->multi);
  return 0;
}

uint32_t CHttpSessionCurl::SetRequestHeader(const std::wstring& name, const std::wstring& value) {
  Transfer& t = *transfer_;
  if (!open_ || t.sent) return kHttpErrNoRequest;
  const std::string line = platform::WideToUtf8(name) + ": " + platform::WideToUtf8(value);
  if (line.find_first_of("\r\n") != std::string::npos) return kHttpErrInvalidArgument;
  if (strncasecmp(line.c_str(), "Content-Type:", 13) == 0) t.contentTypeSet = true;
  curl_slist* grown = curl_slist_append(t.headers, line.c_str());
  if (grown == nullptr) return kHttpErrInit;
  t.headers = grown;
  return 0;
}

uint32_t CHttpSessionCurl::SetDownloadToBuffer(bool toBuffer) {
  if (!open_) return kHttpErrNoRequest;
  return toBuffer ? 0 : kHttpErrNotSupported;
}

uint32_t CHttpSessionCurl::SendRequest(uint32_t& detail, bool /*wait*/, const void* body,
                                       uint32_t bodyLength, const void* extra,
                                       uint32_t extraLength) {
  Transfer& t = *transfer_;
  detail = 0;
  if (cancelled_.load()) return kHttpErrCancelled;
  if (!open_ || t.sent || t.easy == nullptr) return kHttpErrNoRequest;
  if ((body == nullptr && bodyLength != 0) || (extra == nullptr && extraLength != 0)) {
    return kHttpErrInvalidArgument;
  }
  t.sent = true;
  const char* data = static_cast<const char*>(body);
  curl_off_t size = bodyLength;
  if (extraLength != 0) {
    t.extraBody.assign(data, bodyLength);
    t.extraBody.append(static_cast<const char*>(extra), extraLength);
    data = t.extraBody.data();
    size = static_cast<curl_off_t>(t.extraBody.size());
  }
  // The body is sent as it is; without a type of the caller's, none is claimed for it.
  if (!t.contentTypeSet) {
    curl_slist* grown = curl_slist_append(t.headers, "Content-Type:");
    if (grown == nullptr) return kHttpErrInit;
    t.headers = grown;
  }
  CURL* e = t.easy;
  // Without a copy: the caller's buffer stays valid for the call.
  if (curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, size) != CURLE_OK ||
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, size == 0 ? "" : data) != CURLE_OK ||
      curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers) != CURLE_OK ||
      curl_multi_add_handle(t.multi, e) != CURLM_OK) {
    return kHttpErrInit;
  }
  t.bodySize = static_cast<uint64_t>(size);
  t.gate.Reset(t.bodySize);
  t.bytesReceived = 0;
  uint32_t code = 0;
  CURLcode result = CURLE_OK;
  bool finished = false;
  bool connected = false;
  const auto stall = std::chrono::milliseconds(t.stallTimeoutMs);
  const int pollMs = static_cast<int>(std::min<long>(kPollSliceMs, std::max<long>(1, t.stallTimeoutMs / 4)));
  for (;;) {
    t.lastProgress = SteadyClock::now();
    // A body that keeps moving gets all the time it needs (the stall time bounds one that does
    // not); once the server has the whole body or has begun to answer, the answer must be
    // complete within the deadline, however the server paces its bytes.
    std::optional<SteadyClock::time_point> deadline;
    connected = false;
    while (!finished) {
      if (cancelled_.load()) {
        code = kHttpErrCancelled;
        break;
      }
      int running = 0;
      if (curl_multi_perform(t.multi, &running) != CURLM_OK) {
        code = kHttpErrInit;
        break;
      }
      if (running == 0) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(t.multi, &left)) {
          if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) result = msg->data.result;
        }
        finished = true;
        break;
      }
      const auto now = SteadyClock::now();
      if (connected) t.WatchSocket(now);
      if (!deadline && (t.bodyAcknowledged || t.answered)) {
        deadline = now + std::chrono::milliseconds(t.deadlineMs);
      }
      if (deadline && now > *deadline) {
        code = kHttpErrDeadline;
        t.failureReason = "the answer took longer than " + std::to_string(t.deadlineMs) + " ms";
        break;
      }
      if (!connected) {
        curl_off_t readyToSend = 0;
        if (curl_easy_getinfo(e, CURLINFO_PRETRANSFER_TIME_T, &readyToSend) == CURLE_OK &&
            readyToSend > 0) {
          connected = true;
          // The stall time counts from the end of the handshake (at once on a kept connection).
          t.lastProgress = now;
          t.WatchSocket(now);
        }
      } else if (now - t.lastProgress > stall) {
        code = kHttpErrStalled;
        t.failureReason = "no byte moved for " + std::to_string(t.stallTimeoutMs) + " ms";
        break;
      }
      curl_multi_poll(t.multi, nullptr, 0, pollMs, nullptr);
    }
    curl_multi_remove_handle(t.multi, e);
    if (!finished || cancelled_.load() || !t.GoAgainOnAFreshConnection(result)) break;
    t.errorBuffer[0] = '\0';
    finished = false;
    result = CURLE_OK;
  }
  // A refused second try was refused because the body may have gone out whole.
  curl_off_t uploaded = 0;
  t.bodyLeft = t.secondTryRefused ||
               (curl_easy_getinfo(e, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK &&
                static_cast<uint64_t>(uploaded) >= t.bodySize);
  if (finished) {
    if (!connected) {
      curl_off_t readyToSend = 0;
      connected = curl_easy_getinfo(e, CURLINFO_PRETRANSFER_TIME_T, &readyToSend) == CURLE_OK &&
                  readyToSend > 0;
    }
    // A second try that was refused: the post failed as its first try did.
    if (t.refusedResult != CURLE_OK && result != CURLE_OK) result = t.refusedResult;
    code = MapCurlResult(result, connected);
    if (code == kHttpErrCancelled && !cancelled_.load()) code = kHttpErrSend;
    if (t.responseCut) {
      code = kHttpErrResponseTooLarge;
      t.failureReason = "the answer went past " + std::to_string(kHttpMaxBufferedResponse) +
                        " bytes; reading stopped there";
    } else if (code == kHttpErrCancelled) {
      t.failureReason = "cancelled";
    } else if (code != 0) {
      t.failureReason = t.refusedReason.empty() ? t.DescribeCurlFailure(result) : t.refusedReason;
    }
    if (code != 0) detail = t.verifyCode != 0 ? t.verifyCode : static_cast<uint32_t>(result);
  } else if (code == kHttpErrCancelled) {
    t.failureReason = "cancelled";
  }
  if (code != 0 && detail == 0) detail = code;
  return code;
}

uint32_t CHttpSessionCurl::QueryOption(uint32_t, void*, uint32_t&) { return kHttpErrNotSupported; }
uint32_t CHttpSessionCurl::SetOption(uint32_t, const void*, uint32_t) { return kHttpErrNotSupported; }
uint32_t CHttpSessionCurl::HttpQueryHeaders(uint32_t, std::wstring&) { return kHttpErrNotSupported; }
uint32_t CHttpSessionCurl::GetServerCert(void**) { return kHttpErrNotSupported; }
uint32_t CHttpSessionCurl::GetServerCertThumbprint(std::wstring&) { return kHttpErrNotSupported; }

uint32_t CHttpSessionCurl::GetProxyServer(std::wstring& server) {
  server = platform::Utf8ToWide(transfer_->proxy);
  return 0;
}

uint32_t CHttpSessionCurl::GetProxyUser(std::wstring&) { return kHttpErrNotSupported; }
uint32_t CHttpSessionCurl::GetProxyPassword(std::wstring&) { return kHttpErrNotSupported; }
uint32_t CHttpSessionCurl::GetProxyAuthority(std::wstring&) { return kHttpErrNotSupported; }

uint32_t CHttpSessionCurl::GetStatusCode(uint32_t& status) {
  Transfer& t = *transfer_;
  status = 0;
  // Also after a failed or cancelled send: a status line that arrived is the server's answer.
  if (!t.sent || t.easy == nullptr) return kHttpErrNoRequest;
  long code = 0;
  if (curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code <= 0) {
    return kHttpErrProtocol;
  }
  status = static_cast<uint32_t>(code);
  return 0;
}

uint32_t CHttpSessionCurl::GetContentLength(uint32_t& flags, uint64_t& length) {
  Transfer& t = *transfer_;
  flags = 0;
  length = 0;
  if (!open_ || !t.sent) return kHttpErrNoRequest;
  curl_off_t declared = -1;
  if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) != CURLE_OK ||
      declared < 0) {
    return kHttpErrNoContentLength;
  }
  length = static_cast<uint64_t>(declared);
  return 0;
}

uint32_t CHttpSessionCurl::GetResponseHeaders(std::wstring& headers) {
  if (!open_ || !transfer_->sent) return kHttpErrNoRequest;
  headers = platform::Utf8ToWide(transfer_->responseHeaders);
  return 0;
}

uint32_t CHttpSessionCurl::HandleError(uint32_t error) { return error; }

std::string CHttpSessionCurl::LastFailureReason() const { return transfer_->failureReason; }

bool CHttpSessionCurl::BodyAcknowledged() const { return transfer_->bodyAcknowledged; }

bool CHttpSessionCurl::BodyLeft() const { return transfer_->bodyLeft; }

bool CHttpSessionCurl::BodyAcknowledgedBeforeAnswer() const {
  return transfer_->bodyAcknowledgedAtAnswer;
}

uint32_t CHttpSessionCurl::ReadFile(void* buffer, uint32_t size, uint32_t& bytesRead) {
  Transfer& t = *transfer_;
  bytesRead = 0;
  if (!open_ || !t.sent) return kHttpErrNoRequest;
  if (buffer == nullptr && size != 0) return kHttpErrInvalidArgument;
  const size_t count = std::min<size_t>(size, t.response.size() - t.readOffset);
  if (count != 0) std::memcpy(buffer, t.response.data() + t.readOffset, count);
  t.readOffset += count;
  bytesRead = static_cast<uint32_t>(count);
  return 0;
}

uint32_t CHttpSessionCurl::WriteFile(const void*, uint32_t, uint32_t& bytesWritten) {
  bytesWritten = 0;
  return kHttpErrNotSupported;
}
uint32_t CHttpSessionCurl::SetDestinationFileHandle(int) { return kHttpErrNotSupported; }
uint32_t CHttpSessionCurl::GetDownloadedFile(std::wstring&) { return kHttpErrNotSupported; }

}  // namespace tl
