#include "farcall/fileuploader/file_uploader.h"

#include <cstring>
#include <new>
#include <vector>

#include "hostservices/applog.h"
#include "hostservices/cert_helper.h"
#include "hostservices/url_origin.h"
#include "platform/text_conversion.h"

namespace {

constexpr uint32_t kReadChunk = 16384;
constexpr uint32_t kCertHelperFlags = 0x2882;
constexpr uint32_t kRequestFlags = 0xF;

// What a log line names of a URL: its origin, without credentials.
std::string OriginOf(const std::wstring& url) {
  return tl::PrintableOrigin(platform::WideToUtf8(url));
}

// True for the refusals that only a server that read the whole body can give (400, 422); 413 and
// 415 follow from the request's head.
bool IsJudgementOfTheBody(uint32_t httpStatus) { return httpStatus == 400 || httpStatus == 422; }

}  // namespace

bool IsPermanentRefusal(uint32_t httpStatus) {
  // Only answers about the body itself. A wrong path (404), a changed login (401, 403) or a
  // misdirected request (421) is the server's or the set-up's state, which a later try may find
  // mended; moving the report aside for it would empty the queue for good.
  switch (httpStatus) {
    case 400:  // Bad Request
    case 413:  // Content Too Large
    case 415:  // Unsupported Media Type
    case 422:  // Unprocessable Content
      return true;
    default:
      return false;
  }
}

CFileUploader::CFileUploader(uint32_t& status, const std::wstring& productName,
                             const std::wstring& url, const std::wstring& listEntry,
                             const std::wstring& a, const std::wstring& b, const std::wstring& c,
                             const std::wstring& trustedThumbprint, uint16_t port,
                             const tl::HostSettings* settings) {
  std::vector<std::wstring> list;
  if (!listEntry.empty()) list.push_back(listEntry);
  status = 0;
  session_.reset(new (std::nothrow) tl::CHttpSessionCurl(
      status, url, std::wstring(), list, a, b, c, productName, port, true, true,
      tl::kTrustModeStore, trustedThumbprint, this, &CFileUploader::ServerCertVerifyCB, kReadChunk,
      nullptr, this, settings));
  if (!session_) status = kUploaderErrNoSession;
}

CFileUploader::CFileUploader(std::unique_ptr<tl::IHttpSession> session)
    : session_(std::move(session)) {}

CFileUploader::~CFileUploader() = default;

void CFileUploader::AbortRequest() {
  aborted_ = true;
  if (session_) session_->CloseRequest();
}

uint32_t CFileUploader::PostDataGetResponse(const std::wstring& url, const uint8_t* body,
                                            uint32_t length, std::wstring& response,
                                            bool compressed) {
  static const char kFn[] = "CFileUploader::PostDataGetResponse";
  if (!session_) return kUploaderErrNoSession;
  lastHttpStatus_ = 0;
  const std::string origin = OriginOf(url);
  uint32_t code = session_->OpenRequest(url, kRequestFlags, nullptr, tl::kVerbPost);
  if (code != 0) {
    // Exact operation name, inherited (the session is curl's here): log readers match it.
    TL_LOG_CODE_EVENT(tl::Event(tl::LogEvent::kPostFailed), kFn, 'E',
                      "CHttpSessionWinHttp::OpenRequest", code, nullptr,
                      "Cannot open a request to %s%s%s", origin.c_str(),
                      session_->LastFailureReason().empty() ? "" : ": ",
                      session_->LastFailureReason().c_str());
    return code;
  }
  // An abort that came before the request existed closes it now.
  if (aborted_.load()) session_->CloseRequest();
  if (compressed) session_->SetRequestHeader(L"Zip", L"True");
  session_->SetDownloadToBuffer(true);

  code = SendHttpRequest(body, length);
  uint32_t status = 0;
  uint32_t statusCode = session_->GetStatusCode(status);
  if (statusCode == 0) lastHttpStatus_ = status;
  // The status line is the server's word: after a 2xx it has the body, whatever becomes of the
  // rest of the answer, and a second post would only be a duplicate. But only when the server
  // had acknowledged the whole body before that line came: one that answers first never saw the
  // report, whatever it does with the body afterwards.
  const bool twoHundred = statusCode == 0 && status >= 200 && status <= 299;
  const bool delivered = twoHundred && session_->BodyAcknowledgedBeforeAnswer();
  if (code != 0) {
    const std::string reason = session_->LastFailureReason();
    session_->CloseRequest();
    if (delivered) {
      TL_LOG_CODE(kFn, 'W', "CFileUploader::SendHttpRequest", code, nullptr,
                  "Server %s answered HTTP status %u; the rest of its answer was lost: %s",
                  origin.c_str(), status, reason.c_str());
      return 0;
    }
    if (twoHundred) {
      TL_LOG_CODE_EVENT(tl::Event(tl::LogEvent::kPostFailed, "", 0, status), kFn, 'E',
                        "CFileUploader::SendHttpRequest", code, nullptr,
                        "Post to %s failed: the server answered HTTP status %u before it had the "
                        "whole body, then %s",
                        origin.c_str(), status, reason.c_str());
      return code;
    }
    if (reason.empty()) {
      TL_LOG_CODE_EVENT(tl::Event(tl::LogEvent::kPostFailed), kFn, 'E',
                        "CFileUploader::SendHttpRequest", code, nullptr,
                        "Post to %s failed (detail 0x%08X)", origin.c_str(), sendDetail_);
    } else {
      TL_LOG_CODE_EVENT(tl::Event(tl::LogEvent::kPostFailed), kFn, 'E',
                        "CFileUploader::SendHttpRequest", code, nullptr,
                        "Post to %s failed: %s", origin.c_str(), reason.c_str());
    }
    return code;
  }
  if (statusCode != 0) {
    TL_LOG_CODE_EVENT(tl::Event(tl::LogEvent::kPostFailed), kFn, 'E',
                      "HttpSession::GetStatusCode", statusCode, nullptr,
                      "No HTTP status from %s", origin.c_str());
  } else if (!delivered) {
    // Only 2xx means the server has the body, and only once it took all of it; anything else must
    // keep the report. A 2xx that ended while the body was still on its way, or a verdict on the
    // body given before the server had all of it (a read that timed out on a slow link), is about
    // the link, not the report.
    const bool early =
        twoHundred || (IsJudgementOfTheBody(status) && !session_->BodyAcknowledgedBeforeAnswer());
    if (twoHundred) {
      statusCode = kUploaderErrAnsweredEarly;
    } else {
      statusCode = IsPermanentRefusal(status) && !early ? kUploaderErrServerRefused
                                                        : kUploaderErrServerBusy;
    }
    TL_LOG_CODE_EVENT(tl::Event(tl::LogEvent::kPostFailed, "", 0, status), kFn, 'E',
                      "HttpSession::GetStatusCode", statusCode, nullptr,
                      early ? "Server %s answered HTTP status %u before it had the whole body; "
                              "the report is kept"
                            : "Server %s answered HTTP status %u",
                      origin.c_str(), status);
  }
  code = ReadFileFromNetwork(response);
  if (code != 0) {
    // After a failed status the post is counted as failed already.
    const auto event = statusCode == 0 ? tl::LogEvent::kPostFailed : tl::LogEvent::kNone;
    TL_LOG_CODE_EVENT(tl::Event(event), kFn, 'E', "CFileUploader::ReadFileFromNetwork", code,
                      nullptr, nullptr);
  }
  session_->CloseRequest();
  return statusCode != 0 ? statusCode : code;
}

uint32_t CFileUploader::SendHttpRequest(const uint8_t* body, uint32_t length) {
  static const char kFn[] = "CFileUploader::SendHttpRequest";
  sendDetail_ = 0;
  const uint32_t code = session_->SendRequest(sendDetail_, true, body, length, nullptr, 0);
  if (code == 0) return 0;
  // Exact form, inherited: log readers match it (the send's detail value, not its result).
  // No event kind: the post's own line counts the failure.
  TL_LOG_CODE(kFn, 'W', "HttpSession::SendRequest", sendDetail_, nullptr, nullptr);
  return code == tl::kHttpErrCancelled ? kUploaderErrCancelled : code;
}

bool CFileUploader::ServerMayHaveBody() const { return session_ && session_->BodyLeft(); }

uint32_t CFileUploader::ReadFileFromNetwork(std::wstring& response) {
  static const char kFn[] = "CFileUploader::ReadFileFromNetwork";
  char buffer[kReadChunk + 1];
  uint64_t declared = 0;
  uint64_t total = 0;
  uint32_t flags = 0;
  const uint32_t lengthCode = session_->GetContentLength(flags, declared);
  if (lengthCode != 0 && lengthCode != tl::kHttpErrNoContentLength) return kUploaderErrNoContentLength;
  if (lengthCode != 0) declared = 0;
  for (;;) {
    uint32_t count = 0;
    const uint32_t code = session_->ReadFile(buffer, kReadChunk, count);
    if (code != 0) {
      // Exact operation name, inherited: log readers match it.
      TL_LOG_CODE(kFn, 'E', "ReadFile", code, nullptr, nullptr);
      return code;
    }
    if (count > kReadChunk) count = kReadChunk;
    if (declared != 0 && total + count > declared) count = static_cast<uint32_t>(declared - total);
    total += count;
    if (count == 0) return 0;
    buffer[count] = '\0';
    response += platform::Utf8ToWide(std::string(buffer, std::strlen(buffer)));
  }
}

uint32_t CFileUploader::ServerCertVerifyCB(void* context, x509_store_ctx_st* store,
                                           tl::eCertContextID /*contextId*/,
                                           const std::wstring& serverName,
                                           tl::HTTP_CERT_TRUST_MODE /*trustMode*/,
                                           const std::wstring& /*trustedThumbprint*/,
                                           uint32_t& value) {
  static const char kFn[] = "CFileUploader::ServerCertVerifyCB";
  if (context == nullptr || store == nullptr) {
    TL_LOG(kFn, 'W', "Unable to verify server certificate due to invalid NULL parameters.");
    return kUploaderErrCertificateArguments;
  }
  const uint32_t code = ServerCertVerify(store, serverName, value);
  if (code != 0) {
    // The reason OpenSSL gave, and the name that was checked, so the log says why.
    const std::string reason = std::string(value != 0 ? tl::DescribeX509VerifyError(value)
                                                       : "certificate not verified") +
                               " (" + platform::WideToUtf8(serverName) + ")";
    TL_LOG_CODE(kFn, 'W', "CFileUploader::ServerCertVerify", code, reason.c_str(), nullptr);
  }
  return code;
}

uint32_t CFileUploader::ServerCertVerify(x509_store_ctx_st* store, const std::wstring& serverName,
                                         uint32_t& value) {
  static const char kFn[] = "CFileUploader::ServerCertVerify";
  if (store == nullptr || serverName.empty()) {
    TL_LOG(kFn, 'E', "The server certificate for the secondary connection is not trusted.");
    return kUploaderErrCertificateArguments;
  }
  uint32_t status = 0;
  tl::CCertHelper helper(status, kCertHelperFlags, std::wstring());
  if (status != 0) {
    TL_LOG_CODE(kFn, 'E', "CCertHelper::CCertHelper", status, nullptr, nullptr);
    return status;
  }
  std::wstring thumbprint;
  const uint32_t code = helper.VerifyServerCertificate(store, tl::kCertContextServer, serverName,
                                                       thumbprint, value,
                                                       tl::kRevocationCheckNone, false, 0xFFFFFFFFu);
  if (code == 0 || tl::IsCertTrustFailure(code)) return code;
  TL_LOG_CODE(kFn, 'E', "CCertHelper::VerifyServerCertificate", code, nullptr, nullptr);
  return code;
}
