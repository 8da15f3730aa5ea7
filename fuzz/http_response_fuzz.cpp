// Server answers through the uploader's response handling: whatever status, declared length and
// body a session hands back, a post succeeds exactly on 2xx, a refusal is a permanent 4xx, the
// response text never holds more than the body (nor more than a declared length) and the request
// is closed.
//
// Input: status (2 bytes, little-endian), length mode byte (none, declared, a failing query),
// declared length (2 bytes), the size of each read (1 byte), then the body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "farcall/fileuploader/file_uploader.h"
#include "fuzz_support.h"
#include "hostservices/http_session.h"

namespace {

// Plays one scripted server answer to the uploader and checks how the post comes out. The entry
// point decodes the input bytes into an Answer and posts once through a ScriptedSession that
// refers to it. The session takes status, length and body from that Answer and records in it the
// bytes served and the closes. The checks afterwards read the same Answer, which is declared
// before the uploader so that it outlives the session.
struct Answer {
  uint32_t status = 200;
  int lengthMode = 0;
  uint64_t declared = 0;
  size_t chunk = 1;
  std::string body;
  size_t served = 0;
  int closes = 0;
};

class ScriptedSession : public tl::IHttpSession {
 public:
  explicit ScriptedSession(Answer& a) : a_(a) {}
  uint32_t OpenRequest(const std::wstring&, uint32_t, void*, tl::HTTP_SESSION_VERB) override { return 0; }
  // The comma counts the close and still returns 0; the count is what shows at the end that the
  // request was closed at least once.
  uint32_t CloseRequest() override { return ++a_.closes, 0; }
  uint32_t SetRequestHeader(const std::wstring&, const std::wstring&) override { return 0; }
  uint32_t SetDownloadToBuffer(bool) override { return 0; }
  uint32_t SendRequest(uint32_t& detail, bool, const void*, uint32_t, const void*, uint32_t) override {
    return detail = 0, 0;
  }
  uint32_t QueryOption(uint32_t, void*, uint32_t&) override { return tl::kHttpErrNotSupported; }
  uint32_t SetOption(uint32_t, const void*, uint32_t) override { return tl::kHttpErrNotSupported; }
  uint32_t HttpQueryHeaders(uint32_t, std::wstring&) override { return tl::kHttpErrNotSupported; }
  uint32_t GetServerCert(void**) override { return tl::kHttpErrNotSupported; }
  uint32_t GetServerCertThumbprint(std::wstring&) override { return tl::kHttpErrNotSupported; }
  uint32_t GetProxyServer(std::wstring&) override { return 0; }
  uint32_t GetProxyUser(std::wstring&) override { return 0; }
  uint32_t GetProxyPassword(std::wstring&) override { return 0; }
  uint32_t GetProxyAuthority(std::wstring&) override { return 0; }
  uint32_t GetStatusCode(uint32_t& status) override { return status = a_.status, 0; }
  // Mode 0 reports that there is no length and mode 2 a failed query; otherwise the declared
  // length is given, which may be shorter or longer than the body.
  uint32_t GetContentLength(uint32_t& flags, uint64_t& length) override {
    flags = 0;
    if (a_.lengthMode == 0) return tl::kHttpErrNoContentLength;
    if (a_.lengthMode == 2) return tl::kHttpErrProtocol;
    length = a_.declared;
    return 0;
  }
  uint32_t GetResponseHeaders(std::wstring& headers) override { return headers.clear(), 0; }
  uint32_t HandleError(uint32_t error) override { return error; }
  // Serves the smallest of the chunk, the caller's buffer and what is left, so `served` never
  // passes the body's size and the subtraction cannot wrap. A body of 10 with chunk 4 and a large
  // buffer comes as 4, 4, 2, then 0 bytes with success, which marks the end.
  uint32_t ReadFile(void* buffer, uint32_t size, uint32_t& bytesRead) override {
    const size_t n = std::min({a_.chunk, static_cast<size_t>(size), a_.body.size() - a_.served});
    std::memcpy(buffer, a_.body.data() + a_.served, n);
    a_.served += n;
    bytesRead = static_cast<uint32_t>(n);
    return 0;
  }
  uint32_t WriteFile(const void*, uint32_t, uint32_t& written) override { return written = 0, 0; }
  uint32_t SetDestinationFileHandle(int) override { return 0; }
  uint32_t GetDownloadedFile(std::wstring&) override { return tl::kHttpErrNotSupported; }

 private:
  Answer& a_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::DropLog();
  if (size < 6) return 0;
  Answer a;
  a.status = static_cast<uint32_t>(data[0] | (data[1] << 8));
  a.lengthMode = data[2] % 3;
  a.declared = static_cast<uint64_t>(data[3] | (data[4] << 8));
  // A chunk of 0 would make the first read look like the end of the body, so that byte value
  // selects large reads instead.
  a.chunk = data[5] == 0 ? 16384 : data[5];
  a.body.assign(reinterpret_cast<const char*>(data) + 6, size - 6);

  CFileUploader uploader(std::make_unique<ScriptedSession>(a));
  const uint8_t body[] = "data=";
  std::wstring response;
  const uint32_t rc = uploader.PostDataGetResponse(L"https://127.0.0.1/", body, 5, response, false);
  const bool success = a.status >= 200 && a.status <= 299;
  if (uploader.LastHttpStatus() != a.status) std::abort();
  // On 2xx a failing length query is the one thing that may fail the post; a missing or wrong
  // length may not.
  if (success && (rc == 0) != (a.lengthMode != 2)) std::abort();
  if (!success && rc != (IsPermanentRefusal(a.status) ? kUploaderErrServerRefused : kUploaderErrServerBusy)) {
    std::abort();
  }
  if (response.size() > a.body.size()) std::abort();
  // A declared length of 0 is not held as a bound here.
  if (a.lengthMode == 1 && a.declared != 0 && response.size() > a.declared) std::abort();
  if (a.closes == 0) std::abort();
  return 0;
}
