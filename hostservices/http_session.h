// The host library's HTTP client session: one request at a time, over HTTPS only, with the server
// certificate decided by a callback on the real X509 store context during the handshake (on top of
// the transport's own chain and host-name checks; nothing turns either off).
//
// A request goes: OpenRequest -> SetRequestHeader* -> SetDownloadToBuffer -> SendRequest (the
// whole transfer: body out, response into the session's buffer) -> GetStatusCode /
// GetContentLength / ReadFile -> CloseRequest.
//
// Thread rule: every operation runs on one thread, except CloseRequest, which another thread may
// call at any time while the session exists: a SendRequest blocked on the network then answers
// kHttpErrCancelled promptly, and a later SendRequest or ReadFile of that request answers an
// error. The session must outlive that call.
#ifndef HOSTSERVICES_HTTP_SESSION_H
#define HOSTSERVICES_HTTP_SESSION_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostservices/cert_helper.h"
#include "hostservices/settings.h"

namespace tl {

// Request flags of OpenRequest; the session always behaves as with all of them set.
enum HTTP_SESSION_REQUEST_FLAGS : uint32_t {
  kRequestSecure = 0x1,        // HTTPS (the only transport offered)
  kRequestNoCache = 0x2,
  kRequestNoCookies = 0x4,
  kRequestNoRedirect = 0x8,    // a redirect is answered to the caller, never followed
};

enum HTTP_SESSION_VERB : uint32_t {
  kVerbGet = 0,
  kVerbPost = 1,
};

enum HTTP_CERT_TRUST_MODE : uint32_t {
  kTrustModeStore = 0,  // the callback decides against the trust store; the only mode offered
};

// Decides the server certificate during the handshake: 0 accepts it as far as the callback is
// concerned (the transport's own chain and name checks still apply), any other code refuses (and is
// left in SendRequest's detail value).
using ServerCertVerifyCallback = uint32_t (*)(void* context, x509_store_ctx_st* store,
                                              eCertContextID contextId,
                                              const std::wstring& serverName,
                                              HTTP_CERT_TRUST_MODE trustMode,
                                              const std::wstring& trustedThumbprint,
                                              uint32_t& value);
// Bytes sent and received so far, with their totals when known (0 otherwise).
using HttpProgressCallback = void (*)(void* context, uint64_t sent, uint64_t sendTotal,
                                      uint64_t received, uint64_t receiveTotal);

// The session's codes: X(constant, value, name).
#define TL_HTTP_STATUS_CODES(X)                                                                    \
  /* GetContentLength: none declared */                                                            \
  X(kHttpErrNoContentLength, 0xFE000002, "no content length")                                      \
  X(kHttpErrInvalidArgument, 0xFE460001, "HTTP invalid argument")                                  \
  X(kHttpErrNotSupported, 0xFE460002, "HTTP option not supported")                                 \
  X(kHttpErrNoRequest, 0xFE460003, "no open HTTP request")                                         \
  X(kHttpErrInit, 0xFE460004, "HTTP transport cannot be set up")                                   \
  X(kHttpErrBadUrl, 0xFE460005, "not an https URL with a host")                                    \
  X(kHttpErrConnect, 0xFE460010, "connect failed") /* name lookup or TCP connect failed */         \
  /* no TLS connection in the connect time */                                                      \
  X(kHttpErrConnectTimeout, 0xFE460011, "connect timed out")                                       \
  X(kHttpErrTls, 0xFE460012, "TLS handshake failed") /* or certificate refused */                  \
  X(kHttpErrStalled, 0xFE460013, "transfer stalled") /* no byte moved within the stall time */     \
  X(kHttpErrSend, 0xFE460014, "connection broke while sending")                                    \
  X(kHttpErrReceive, 0xFE460015, "connection broke while receiving")                               \
  X(kHttpErrProtocol, 0xFE460016, "answer is not valid HTTP")                                      \
  X(kHttpErrCancelled, 0xFE460017, "transfer cancelled") /* CloseRequest ended the transfer */     \
  /* reading stopped at the kept size */                                                           \
  X(kHttpErrResponseTooLarge, 0xFE460018, "response too large")                                    \
  X(kHttpErrDeadline, 0xFE460019, "transfer outlasted its deadline")
TL_HTTP_STATUS_CODES(TL_STATUS_CONSTANT)
inline constexpr StatusName kHttpStatusNames[] = {TL_HTTP_STATUS_CODES(TL_STATUS_NAME)};

// Responses are kept up to this size; a longer body ends the transfer there, unread
// (kHttpErrResponseTooLarge, with the status and the kept part still readable).
constexpr size_t kHttpMaxBufferedResponse = 1024 * 1024;

class IHttpSession {
 public:
  virtual ~IHttpSession() = default;
  // Opens a request to `url` (an https URL; a port in it wins over the session's port).
  virtual uint32_t OpenRequest(const std::wstring& url, uint32_t flags, void* context,
                               HTTP_SESSION_VERB verb) = 0;
  // Ends the open request; safe when none is open and from another thread (see the thread rule).
  virtual uint32_t CloseRequest() = 0;
  virtual uint32_t SetRequestHeader(const std::wstring& name, const std::wstring& value) = 0;
  virtual uint32_t SetDownloadToBuffer(bool toBuffer) = 0;
  // Sends `body` (not copied: it must stay valid during the call) followed by `extra`, and
  // receives the whole response. `detail` receives the transport's reason for a failure (the
  // certificate callback's code for a refused certificate), 0 on success.
  virtual uint32_t SendRequest(uint32_t& detail, bool wait, const void* body, uint32_t bodyLength,
                               const void* extra, uint32_t extraLength) = 0;
  virtual uint32_t QueryOption(uint32_t option, void* buffer, uint32_t& length) = 0;
  virtual uint32_t SetOption(uint32_t option, const void* buffer, uint32_t length) = 0;
  virtual uint32_t HttpQueryHeaders(uint32_t info, std::wstring& value) = 0;
  virtual uint32_t GetServerCert(void** certificate) = 0;
  virtual uint32_t GetServerCertThumbprint(std::wstring& thumbprint) = 0;
  virtual uint32_t GetProxyServer(std::wstring& server) = 0;
  virtual uint32_t GetProxyUser(std::wstring& user) = 0;
  virtual uint32_t GetProxyPassword(std::wstring& password) = 0;
  virtual uint32_t GetProxyAuthority(std::wstring& authority) = 0;
  // The response's HTTP status: after a SendRequest, successful or not, once its status line
  // arrived (kHttpErrProtocol before).
  virtual uint32_t GetStatusCode(uint32_t& status) = 0;
  // The declared length of the response body; kHttpErrNoContentLength when none was declared.
  virtual uint32_t GetContentLength(uint32_t& flags, uint64_t& length) = 0;
  virtual uint32_t GetResponseHeaders(std::wstring& headers) = 0;
  virtual uint32_t HandleError(uint32_t error) = 0;
  // The transport's words for why the last SendRequest failed ("Connection refused", the TLS
  // library's reason, "no byte moved for 60000 ms"); empty after a success or when it gave none.
  virtual std::string LastFailureReason() const { return std::string(); }
  // Whether the peer acknowledged the whole body of the last SendRequest (every byte handed to
  // the connection and none left unacknowledged), and whether it had done so when the server's
  // final status line arrived. An answer that came before is no word about the body: the server
  // never saw all of it. Sessions that cannot tell answer true.
  virtual bool BodyAcknowledged() const { return true; }
  virtual bool BodyAcknowledgedBeforeAnswer() const { return true; }
  // Whether the last SendRequest handed every byte of its body to the connection, so that the
  // server may have all of it even without a word of answer. Sessions that cannot tell answer
  // true.
  virtual bool BodyLeft() const { return true; }
  // Copies up to `size` bytes of the buffered response into `buffer`; 0 bytes at its end.
  virtual uint32_t ReadFile(void* buffer, uint32_t size, uint32_t& bytesRead) = 0;
  virtual uint32_t WriteFile(const void* buffer, uint32_t size, uint32_t& bytesWritten) = 0;
  virtual uint32_t SetDestinationFileHandle(int fd) = 0;
  virtual uint32_t GetDownloadedFile(std::wstring& path) = 0;
};

// IHttpSession over libcurl (OpenSSL backend). Timeouts come from the settings:
// TL_HTTP_CONNECT_TIMEOUT_MS bounds the TCP connect and TLS handshake, TL_HTTP_STALL_TIMEOUT_MS
// fails a transfer that moves no byte for that long (a byte sent moves when the peer acknowledges
// it, a byte received when it arrives, headers included), and TL_HTTP_DEADLINE_MS bounds the
// answer: from the moment the peer has the whole body or the server begins to answer, whichever
// comes first. A body that keeps moving is never cut off, however slow its link.
class CHttpSessionCurl : public IHttpSession {
 public:
  // `status` receives 0 when the session is usable. `proxy` empty means the system's proxy
  // configuration (https_proxy / HTTPS_PROXY, bypassed for the hosts of no_proxy); otherwise it
  // names the proxy. The server's certificate is checked through a proxy's tunnel as without
  // one. `proxyBypass`, the user/password strings `a`,
  // `b`, `c` are accepted for the host's signature. `userAgent` names the product. `port` serves
  // URLs without one. `httpsOnly` must be true (plain HTTP is not offered); `tcpKeepAlive` turns
  // on keep-alive probes. `trustMode` must be kTrustModeStore. `verifyCallback` may be null (the
  // transport's own checks still apply). `receiveBufferSize` sizes the transport's buffer.
  // `snapshot` gives the timeouts (its owner's settings); null reads the environment now. The CA
  // file is read now either way.
  CHttpSessionCurl(uint32_t& status, const std::wstring& url, const std::wstring& proxy,
                   const std::vector<std::wstring>& proxyBypass, const std::wstring& a,
                   const std::wstring& b, const std::wstring& c, const std::wstring& userAgent,
                   uint16_t port, bool httpsOnly, bool tcpKeepAlive, HTTP_CERT_TRUST_MODE trustMode,
                   const std::wstring& trustedThumbprint, void* verifyContext,
                   ServerCertVerifyCallback verifyCallback, uint32_t receiveBufferSize,
                   HttpProgressCallback progress, void* progressContext,
                   const HostSettings* snapshot = nullptr);
  ~CHttpSessionCurl() override;
  CHttpSessionCurl(const CHttpSessionCurl&) = delete;
  CHttpSessionCurl& operator=(const CHttpSessionCurl&) = delete;

  uint32_t OpenRequest(const std::wstring& url, uint32_t flags, void* context,
                       HTTP_SESSION_VERB verb) override;
  uint32_t CloseRequest() override;
  uint32_t SetRequestHeader(const std::wstring& name, const std::wstring& value) override;
  uint32_t SetDownloadToBuffer(bool toBuffer) override;
  uint32_t SendRequest(uint32_t& detail, bool wait, const void* body, uint32_t bodyLength,
                       const void* extra, uint32_t extraLength) override;
  uint32_t QueryOption(uint32_t option, void* buffer, uint32_t& length) override;
  uint32_t SetOption(uint32_t option, const void* buffer, uint32_t length) override;
  uint32_t HttpQueryHeaders(uint32_t info, std::wstring& value) override;
  uint32_t GetServerCert(void** certificate) override;
  uint32_t GetServerCertThumbprint(std::wstring& thumbprint) override;
  uint32_t GetProxyServer(std::wstring& server) override;
  uint32_t GetProxyUser(std::wstring& user) override;
  uint32_t GetProxyPassword(std::wstring& password) override;
  uint32_t GetProxyAuthority(std::wstring& authority) override;
  uint32_t GetStatusCode(uint32_t& status) override;
  uint32_t GetContentLength(uint32_t& flags, uint64_t& length) override;
  uint32_t GetResponseHeaders(std::wstring& headers) override;
  uint32_t HandleError(uint32_t error) override;
  std::string LastFailureReason() const override;
  bool BodyAcknowledged() const override;
  bool BodyAcknowledgedBeforeAnswer() const override;
  bool BodyLeft() const override;
  uint32_t ReadFile(void* buffer, uint32_t size, uint32_t& bytesRead) override;
  uint32_t WriteFile(const void* buffer, uint32_t size, uint32_t& bytesWritten) override;
  uint32_t SetDestinationFileHandle(int fd) override;
  uint32_t GetDownloadedFile(std::wstring& path) override;

  struct Transfer;  // the libcurl state, in http_session.cpp

 private:
  std::unique_ptr<Transfer> transfer_;
  std::atomic<bool> open_{false};
  std::atomic<bool> cancelled_{false};
};

}  // namespace tl

#endif
