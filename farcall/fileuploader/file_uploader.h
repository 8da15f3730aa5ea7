// CFileUploader: one HTTPS post through one HTTP session, with the server certificate decided by
// the certificate helper during the handshake. A post succeeds only when the server's status line
// says 2xx.
//
// Thread rule: every operation runs on the posting thread, except AbortRequest, which another
// thread may call while the uploader exists (the owner keeps destruction apart from it); the
// certificate callback runs on the session's handshake and uses no uploader state.
#ifndef FARCALL_FILEUPLOADER_FILE_UPLOADER_H
#define FARCALL_FILEUPLOADER_FILE_UPLOADER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "hostservices/http_session.h"
#include "hostservices/status_names.h"

// The uploader's own codes, X(constant, value, name); every other nonzero code comes from the
// session or the helper.
#define FARCALL_UPLOADER_STATUS_CODES(X)                                                           \
  X(kUploaderErrNoSession, 0xFE9D0001, "uploader has no session")                                  \
  X(kUploaderErrCertificateArguments, 0xFE9D0002, "certificate callback without arguments")        \
  X(kUploaderErrNoContentLength, 0xFE9D000A, "answer without content length")                      \
  X(kUploaderErrCancelled, 0xFE9D000C, "post cancelled") /* the session's send was cancelled */    \
  X(kUploaderErrServerBusy, 0xFE9D0010, "server busy, try again") /* any other non-2xx status */   \
  /* 400, 413, 415, 422: never taken */                                                            \
  X(kUploaderErrServerRefused, 0xFE9D0011, "server refused the report")                            \
  /* A 2xx that came while the body was still on its way and ended the transfer: not a */          \
  /* delivery. */                                                                                  \
  X(kUploaderErrAnsweredEarly, 0xFE9D0012, "server answered before it had the whole body")
FARCALL_UPLOADER_STATUS_CODES(TL_STATUS_CONSTANT)
inline constexpr tl::StatusName kUploaderStatusNames[] = {
    FARCALL_UPLOADER_STATUS_CODES(TL_STATUS_NAME)};
// Registered by every file that includes this header, so wherever the uploader is built in.
inline const tl::StatusNameFamily kUploaderStatusFamily(kUploaderStatusNames);

// True for the statuses that say this body itself is unacceptable (400, 413, 415, 422).
bool IsPermanentRefusal(uint32_t httpStatus);

class CFileUploader {
 public:
  // Creates a CHttpSessionCurl for `url`; `status` receives the session constructor's code.
  // `settings` (the agent's snapshot) gives the session its timeouts; null reads them now.
  CFileUploader(uint32_t& status, const std::wstring& productName, const std::wstring& url,
                const std::wstring& listEntry, const std::wstring& a, const std::wstring& b,
                const std::wstring& c, const std::wstring& trustedThumbprint, uint16_t port,
                const tl::HostSettings* settings = nullptr);
  // Over a session the caller made (tests use a scripted one). Null gives kUploaderErrNoSession.
  explicit CFileUploader(std::unique_ptr<tl::IHttpSession> session);
  ~CFileUploader();
  CFileUploader(const CFileUploader&) = delete;
  CFileUploader& operator=(const CFileUploader&) = delete;

  // Closes the session's current request; a request opened later is closed as soon as it opens.
  void AbortRequest();

  // Posts `body` to `url` and reads the response. 0 on a 2xx status line that came once the
  // server had acknowledged the whole body, even when the rest of the answer is lost (a warning
  // says so); kUploaderErrAnsweredEarly for a 2xx that came before, whatever followed; kUploaderErrServerRefused for a refusal of
  // the body (a 400 or 422 only when the server had the whole body before it answered),
  // kUploaderErrServerBusy for another status (LastHttpStatus tells which); otherwise the
  // session's or the helper's code. Logs each failure once, with the server's origin and the transport's reason.
  uint32_t PostDataGetResponse(const std::wstring& url, const uint8_t* body, uint32_t length,
                               std::wstring& response, bool compressed);
  // Sends through the session; a failed send logs the session's detail value ('W').
  uint32_t SendHttpRequest(const uint8_t* body, uint32_t length);
  // Appends the response text to `response`, never beyond a declared content length.
  uint32_t ReadFileFromNetwork(std::wstring& response);

  // The HTTP status of the last post that got an answer; 0 before.
  uint32_t LastHttpStatus() const { return lastHttpStatus_; }
  // Whether the last post handed its whole body to the connection: without an answer, the server
  // may have it all the same.
  bool ServerMayHaveBody() const;

  static uint32_t ServerCertVerifyCB(void* context, x509_store_ctx_st* store,
                                     tl::eCertContextID contextId, const std::wstring& serverName,
                                     tl::HTTP_CERT_TRUST_MODE trustMode,
                                     const std::wstring& trustedThumbprint, uint32_t& value);
  static uint32_t ServerCertVerify(x509_store_ctx_st* store, const std::wstring& serverName,
                                   uint32_t& value);

 private:
  std::unique_ptr<tl::IHttpSession> session_;
  std::atomic<bool> aborted_{false};
  uint32_t lastHttpStatus_ = 0;
  uint32_t sendDetail_ = 0;  // the session's detail value of the last SendRequest
};

#endif
