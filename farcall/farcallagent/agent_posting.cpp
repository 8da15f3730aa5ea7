// Posting stored reports, the outbound scan, and the current uploader that Stop may abort from
// another thread.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

#include "farcall/farcallagent/farcall_agent.h"
#include "farcall/fileuploader/file_uploader.h"
#include "hostservices/applog.h"
#include "hostservices/folders.h"
#include "hostservices/settings.h"
#include "hostservices/status_codes.h"
#include "platform/dir_reader.h"
#include "platform/text_conversion.h"

namespace {

const char kPrefix[] = "data=";
constexpr size_t kPrefixLength = sizeof(kPrefix) - 1;
const wchar_t kProductName[] = L"Tessalink";

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// A name in `directory` not taken yet: `name`, else `name.1`, `name.2`, ...
std::string FreeName(const std::string& directory, const std::string& name) {
  std::error_code ec;
  std::string candidate = directory + name;
  for (unsigned n = 1; std::filesystem::exists(candidate, ec); ++n) {
    candidate = directory + name + "." + std::to_string(n);
  }
  return candidate;
}

}  // namespace

void CFarcallAgent::SetCurrentUploader(CFileUploader* uploader) {
  std::lock_guard<std::mutex> g(uploaderMutex_);
  currentUploader_ = uploader;
  // Stop came between two posts: this one must not start a transfer Stop would wait for.
  if (uploadsAborted_ && uploader != nullptr) uploader->AbortRequest();
}

void CFarcallAgent::ClearCurrentUploader() {
  std::lock_guard<std::mutex> g(uploaderMutex_);
  currentUploader_ = nullptr;
}

void CFarcallAgent::AbortCurrentUpload() {
  std::lock_guard<std::mutex> g(uploaderMutex_);
  uploadsAborted_ = true;
  if (currentUploader_ != nullptr) currentUploader_->AbortRequest();
}

bool CFarcallAgent::PostDataFile(const std::wstring& path) {
  uint32_t status = 0;
  return PostReport(path, status) == PostOutcome::kPosted;
}

CFarcallAgent::PostOutcome CFarcallAgent::PostReport(const std::wstring& path,
                                                     uint32_t& httpStatus) {
  static const char kFn[] = "CFarcallAgent::PostDataFile";
  httpStatus = 0;
  const std::string file = platform::WideToUtf8(path);
  // A directory opens like a file here but can never be read as one.
  std::unique_ptr<std::FILE, FileCloser> in(
      platform::IsDirectory(file) ? nullptr : std::fopen(file.c_str(), "rb"));
  if (!in) {
    TL_LOG(kFn, 'E', "Unable to open file (%s)", file.c_str());
    return PostOutcome::kUnpostable;
  }
  long size = -1;
  if (std::fseek(in.get(), 0, SEEK_END) != 0 || (size = std::ftell(in.get())) < 0 ||
      std::fseek(in.get(), 0, SEEK_SET) != 0) {
    TL_LOG(kFn, 'E', "Failed to seek in file (%s)", file.c_str());
    return PostOutcome::kUnpostable;
  }
  if (static_cast<unsigned long>(size) > kMaxReportSize) {
    TL_LOG(kFn, 'E', "File size exceeds maximum size limit (%d)", static_cast<int>(kMaxReportSize));
    return PostOutcome::kUnpostable;
  }
  const size_t contentLength = static_cast<size_t>(size);
  // One buffer for both posts: the prefix, the content, and a terminating zero.
  std::unique_ptr<uint8_t[]> body(new (std::nothrow) uint8_t[kPrefixLength + contentLength + 1]);
  if (!body) {
    TL_LOG(kFn, 'E', "Failed to read file (%s) content", file.c_str());
    return PostOutcome::kServerFailure;  // memory may be there next time
  }
  std::memcpy(body.get(), kPrefix, kPrefixLength);
  const size_t got = std::fread(body.get() + kPrefixLength, 1, contentLength, in.get());
  in.reset();
  body[kPrefixLength + got] = 0;
  if (got != contentLength) {
    TL_LOG(kFn, 'E', "Failed to read file (%s) content", file.c_str());
    return PostOutcome::kUnpostable;
  }
  const uint32_t length = static_cast<uint32_t>(kPrefixLength + contentLength);
  const uint16_t port = static_cast<uint16_t>(serverPort_);

  // One post through a fresh uploader; the uploader stops being current before it is destroyed.
  bool refused = false;
  const auto postTo = [&](const std::wstring& url, uint32_t& result) -> bool {
    result = 0;
    std::unique_ptr<CFileUploader> uploader(new (std::nothrow) CFileUploader(
        result, kProductName, url, L"", L"", L"", L"", trustedServerThumbprint_, port));
    if (!uploader) result = tl::kErrOutOfMemory;
    if (result != 0) {
      TL_LOG_CODE(kFn, 'E', "CFileUploader::CFileUploader", result, nullptr, nullptr);
      return false;
    }
    SetCurrentUploader(uploader.get());
    std::wstring response;
    result = uploader->PostDataGetResponse(url, body.get(), length, response, false);
    ClearCurrentUploader();
    httpStatus = uploader->LastHttpStatus();
    refused = result == kUploaderErrServerRefused;
    return true;
  };

  uint32_t result = 0;
  if (!postTo(feedbackServerUrl_, result)) return PostOutcome::kServerFailure;
  if (result == 0) return PostOutcome::kPosted;
  const bool firstRefused = refused;
  // After Stop, the fallback post would only be aborted.
  if (stop_.load()) return PostOutcome::kServerFailure;

  const std::wstring fallback = platform::Utf8ToWide(tl::LoadHostSettings().fallbackUrl);
  if (!postTo(fallback, result)) return PostOutcome::kServerFailure;
  if (result == 0) return PostOutcome::kPosted;
  TL_LOG_CODE(kFn, 'E', "CFileUploader::PostDataGetResponse", result, nullptr,
              "Failed to post customer experence feedback data (%s) to %s", file.c_str(),
              platform::WideToUtf8(fallback).c_str());
  return firstRefused && refused ? PostOutcome::kRefused : PostOutcome::kServerFailure;
}

bool CFarcallAgent::ScanAndPostFile(uint32_t retryIntervalSeconds) {
  static const char kFn[] = "CFarcallAgent::ScanAndPostFile";
  uint32_t code = 0;
  tl::Directory directory(code, outboundDirectory_);
  if (code != 0) {
    TL_LOG_CODE(kFn, 'E', "ScanAndPostFile", 0, nullptr,
                "Can't read Customer Experience Feedback outbound directory %s",
                platform::WideToUtf8(outboundDirectory_).c_str());
    return false;
  }
  while (!stop_.load()) {
    std::wstring name;
    if (directory.ReadDir(name) != 0) return true;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = outboundDirectory_ + name;
    const std::string file = platform::WideToUtf8(path);
    uint32_t httpStatus = 0;
    switch (PostReport(path, httpStatus)) {
      case PostOutcome::kPosted:
        UpdateHistoryTime("last_post");
        if (std::remove(file.c_str()) != 0) TL_LOG(kFn, 'W', "Can't remove %s", file.c_str());
        TL_LOG(kFn, 'I', " File posted to Farcall server");
        continue;
      case PostOutcome::kUnpostable:
        // Nothing a later scan could change: the reports behind this one must not wait for it.
        TL_LOG(kFn, 'W', "Passing over %s, which cannot be posted", file.c_str());
        continue;
      case PostOutcome::kRefused: {
        const std::string rejected = platform::WideToUtf8(RejectedDirectory());
        const std::string target = FreeName(rejected, platform::WideToUtf8(name));
        if (!tl::MakeSureDirectoryPathExists(RejectedDirectory()) ||
            std::rename(file.c_str(), target.c_str()) != 0) {
          TL_LOG(kFn, 'E', "Server refused %s with HTTP status %u; it could not be moved to %s",
                 file.c_str(), httpStatus, rejected.c_str());
        } else {
          TL_LOG(kFn, 'W', "Server refused %s with HTTP status %u; moved to %s", file.c_str(),
                 httpStatus, target.c_str());
        }
        continue;
      }
      case PostOutcome::kServerFailure:
        break;
    }
    if (retryIntervalSeconds != 0) {
      const uint32_t startCode = postRetryTimer_ ? postRetryTimer_->StartTimer(retryIntervalSeconds * 1000u)
                                                 : tl::kErrInvalidArgument;
      if (startCode != 0) TL_LOG_CODE(kFn, 'E', "CTimer::StartTimer", startCode, nullptr, nullptr);
    } else {
      TL_LOG(kFn, 'W', "post failed, give up this time.");
    }
    return true;
  }
  return true;
}
