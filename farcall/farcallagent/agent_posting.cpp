// Posting stored reports, the outbound scan, and the current uploader that Stop may abort from
// another thread.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "farcall/store/data_directory.h"
#include "farcall/farcallagent/delivery_bookkeeping.h"
#include "farcall/farcallagent/farcall_agent.h"
#include "farcall/farcallagent/report_post.h"
#include "farcall/store/report_body.h"
#include "farcall/store/sent_ledger.h"
#include "farcall/store/rejected_bound.h"
#include "farcall/fileuploader/file_uploader.h"
#include "hostservices/applog.h"
#include "hostservices/clock.h"
#include "hostservices/folders.h"
#include "hostservices/settings.h"
#include "hostservices/sha256.h"
#include "hostservices/status_codes.h"
#include "hostservices/url_origin.h"
#include "platform/append_file.h"
#include "platform/exclusive_file.h"
#include "platform/publish_file.h"
#include "platform/text_conversion.h"

namespace {

const wchar_t kProductName[] = L"Tessalink";

// A name in `directory` not taken yet: `name`, else `name.1`, `name.2`, ...
std::string FreeName(const std::string& directory, const std::string& name) {
  std::error_code ec;
  std::string candidate = directory + name;
  for (unsigned n = 1; std::filesystem::exists(candidate, ec); ++n) {
    candidate = directory + name + "." + std::to_string(n);
  }
  return candidate;
}

// Failures of this machine that pass: another process holds the report locked, or descriptors
// or memory are short. Like a server failure, they end the walk and leave it to the retry.
bool IsTransient(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN ||
         error == platform::kSharingViolation;
}

// Regular files waiting in the outbound directory `outbound` (staging files are no reports yet).
size_t CountWaitingReports(tl::Directory& directory, const std::string& outbound) {
  size_t count = 0;
  for (std::wstring name; directory.ReadDir(name) == 0;) {
    const std::string entry = platform::WideToName(name);
    uint64_t size = 0;
    if (entry != "." && entry != ".." && !platform::IsStagingName(entry) &&
        platform::RegularFileSize(outbound + entry, size) == 0) {
      ++count;
    }
  }
  return count;
}

// The uploader is current exactly while its post runs, whichever way the post ends.
class CurrentUploaderScope {
 public:
  CurrentUploaderScope(CFarcallAgent& agent, CFileUploader* uploader) : agent_(agent) {
    agent_.SetCurrentUploader(uploader);
  }
  ~CurrentUploaderScope() { agent_.ClearCurrentUploader(); }
  CurrentUploaderScope(const CurrentUploaderScope&) = delete;
  CurrentUploaderScope& operator=(const CurrentUploaderScope&) = delete;

 private:
  CFarcallAgent& agent_;
};

// The report's SHA-256 for the ledger. A large report is hashed on a thread of its own while it is
// posted: the post mostly waits for the server, the hash takes some milliseconds a MiB. The
// thread only reads the body, which nothing changes until the digest is taken, and makes no
// file-system call (the fault sweeps count those in order).
class ReportDigest {
 public:
  static constexpr size_t kHashedApartFrom = 1024 * 1024;

  ReportDigest(const uint8_t* data, size_t size, bool wanted) : data_(data), size_(size) {
    if (!wanted || size < kHashedApartFrom) return;
    try {
      hashing_ = std::thread([this] { digest_ = tl::Sha256Hex(data_, size_); });
    } catch (const std::system_error&) {
      // No thread to be had: Take hashes on the caller's.
    }
  }
  ~ReportDigest() {
    if (hashing_.joinable()) hashing_.join();
  }
  ReportDigest(const ReportDigest&) = delete;
  ReportDigest& operator=(const ReportDigest&) = delete;

  // True while the digest is taken on a thread of its own.
  bool Apart() const { return hashing_.joinable(); }

  std::string Take() {
    if (!hashing_.joinable()) return tl::Sha256Hex(data_, size_);
    hashing_.join();
    return digest_;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  std::string digest_;
  std::thread hashing_;
};

}  // namespace

struct CFarcallAgent::PostingPass {
  std::map<std::wstring, std::unique_ptr<CFileUploader>> uploaders;
};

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

std::wstring CFarcallAgent::RejectedDirectory() const {
  return store_.Rejected();
}

bool CFarcallAgent::PostDataFile(const std::wstring& path) {
  uint32_t status = 0;
  return PostReport(path, status) == PostOutcome::kPosted;
}

CFarcallAgent::PostOutcome CFarcallAgent::PostReport(const std::wstring& path,
                                                     uint32_t& httpStatus,
                                                     AnsweredPost* answered, PostingPass* pass) {
  static const char kFn[] = "CFarcallAgent::PostDataFile";
  httpStatus = 0;
  const std::string file = platform::WideToName(path);
  const std::string shown = platform::WideToUtf8(path);
  // Locked like every report (a writer that holds it is not done); a link is never followed, so
  // a link in the outbound directory cannot post the file it points to.
  platform::ExclusiveFile in;
  const int openCode = in.Open(file, platform::FileAccess::Read,
                               platform::FileDisposition::OpenExisting, nullptr,
                               platform::Links::Refuse);
  if (openCode == EISDIR || openCode == EINVAL || openCode == ELOOP) {
    TL_LOG(kFn, 'W', "Passing over %s, which is not a regular file", shown.c_str());
    return PostOutcome::kNotAFile;
  }
  if (IsTransient(openCode)) {
    TL_LOG_CODE(kFn, 'W', "open", static_cast<uint32_t>(openCode), nullptr,
                "File (%s) is in use or cannot be opened now (%s); tried again later", shown.c_str(),
                openCode == platform::kSharingViolation ? "another process holds it locked"
                                                        : std::strerror(openCode));
    return PostOutcome::kServerFailure;
  }
  if (openCode != 0) {
    TL_LOG(kFn, 'E', "Unable to open file (%s)", shown.c_str());
    return PostOutcome::kUnpostable;
  }
  uint64_t size = 0;
  if (in.Size(size) != 0) {
    TL_LOG(kFn, 'E', "Failed to seek in file (%s)", shown.c_str());
    return PostOutcome::kUnpostable;
  }
  if (size > kMaxReportSize) {
    TL_LOG(kFn, 'E', "File size exceeds maximum size limit (%d)", static_cast<int>(kMaxReportSize));
    return PostOutcome::kUnpostable;
  }
  const size_t contentLength = static_cast<size_t>(size);
  const size_t prefixLength = farcall::kReportBodyPrefixLength;
  // One buffer for both posts: the prefix, the content, and a terminating zero.
  std::unique_ptr<uint8_t[]> body(new (std::nothrow) uint8_t[prefixLength + contentLength + 1]);
  if (!body) {
    TL_LOG(kFn, 'E', "Failed to read file (%s) content", shown.c_str());
    return PostOutcome::kServerFailure;  // memory may be there next time
  }
  std::memcpy(body.get(), farcall::kReportBodyPrefix, prefixLength);
  size_t got = 0;
  const int readCode =
      in.Read(reinterpret_cast<char*>(body.get()) + prefixLength, contentLength, got);
  in.Close();
  body[prefixLength + got] = 0;
  if (readCode != 0 || got != contentLength) {
    TL_LOG(kFn, 'E', "Failed to read file (%s) content", shown.c_str());
    return IsTransient(readCode) ? PostOutcome::kServerFailure : PostOutcome::kUnpostable;
  }
  const uint32_t length = static_cast<uint32_t>(prefixLength + contentLength);
  // Only the ledger needs the digest; it is taken once the post is decided.
  ReportDigest digest(body.get() + prefixLength, contentLength, answered != nullptr);

  // Each post goes through the pass's uploader for the server (made at its first post), else a
  // fresh one; the uploader stops being current before it is destroyed.
  class AgentChannel : public farcall::PostChannel {
   public:
    AgentChannel(CFarcallAgent& agent, PostingPass* pass, const uint8_t* body, uint32_t length)
        : agent_(agent), pass_(pass), body_(body), length_(length) {}
    bool PostTo(const std::wstring& url, farcall::PostAttempt& attempt) override {
      uint32_t result = 0;
      std::unique_ptr<CFileUploader> own;
      std::unique_ptr<CFileUploader>& uploader = pass_ != nullptr ? pass_->uploaders[url] : own;
      if (!uploader) {
        uploader.reset(new (std::nothrow) CFileUploader(
            result, kProductName, url, L"", L"", L"", L"", agent_.trustedServerThumbprint_,
            static_cast<uint16_t>(agent_.serverPort_), &agent_.hostSettings_));
        if (!uploader) result = tl::kErrOutOfMemory;
        if (result != 0) {
          uploader.reset();
          TL_LOG_CODE_EVENT(tl::Event(tl::LogEvent::kPostFailed), "CFarcallAgent::PostDataFile",
                            'E', "CFileUploader::CFileUploader", result, nullptr, nullptr);
          return false;
        }
      }
      std::wstring response;
      {
        const CurrentUploaderScope current(agent_, uploader.get());
        result = uploader->PostDataGetResponse(url, body_, length_, response, false);
      }
      attempt = farcall::ReadPostAttempt(result, uploader->LastHttpStatus(),
                                         uploader->ServerMayHaveBody());
      return true;
    }
    bool Stopping() const override { return agent_.stop_.load(); }

   private:
    CFarcallAgent& agent_;
    PostingPass* pass_;
    const uint8_t* body_;
    uint32_t length_;
  };

  std::vector<std::wstring> servers{feedbackServerUrl_};
  const std::string& fallbackSetting = hostSettings_.fallbackUrl;
  // "none": a rehearsal or a pilot that points the server inward reaches nothing else.
  if (strcasecmp(fallbackSetting.c_str(), "none") != 0) {
    servers.push_back(platform::Utf8ToWide(fallbackSetting));
  }
  AgentChannel channel(*this, pass, body.get(), length);
  const farcall::ReportPost post = farcall::PostToServers(channel, servers, shown);
  httpStatus = post.httpStatus;
  // What the ledger keeps of the post whose answer decided.
  const auto decided = [&](PostOutcome outcome) {
    if (answered != nullptr) {
      answered->server = post.server;
      answered->size = contentLength;
      if (digest.Apart()) {
        answered->sha256 = digest.Take();
      } else {
        // Hashed by the bookkeeping, beside the next post.
        answered->unhashed.content = body.get() + prefixLength;
        answered->unhashed.body = std::move(body);
      }
    }
    return outcome;
  };
  switch (post.result) {
    case farcall::PostResult::kDelivered:
      return decided(PostOutcome::kPosted);
    case farcall::PostResult::kRefusedForGood:
      return decided(PostOutcome::kRefused);
    case farcall::PostResult::kAnsweredEarly:
      return PostOutcome::kAnsweredEarly;
    case farcall::PostResult::kFailed:
    case farcall::PostResult::kUnknown:
      break;
  }
  return post.holdsBackTheWalk ? PostOutcome::kServerFailure : PostOutcome::kTimedOut;
}

bool CFarcallAgent::ScanAndPostFile(uint32_t retryIntervalSeconds) {
  static const char kFn[] = "CFarcallAgent::ScanAndPostFile";
  uint32_t code = 0;
  tl::Directory directory(code, store_.Outbound());
  if (code != 0) {
    // Exact form, inherited: log readers match it (code 0 and this operation name, whatever the
    // directory's failure was).
    TL_LOG_CODE(kFn, 'E', "ScanAndPostFile", 0, nullptr,
                "Can't read Customer Experience Feedback outbound directory %s",
                platform::WideToUtf8(store_.Outbound()).c_str());
    return false;
  }
  if (const tl::HoldSetting hold = tl::HoldSettingNow(); hold != tl::HoldSetting::kOff) {
    if (hold == tl::HoldSetting::kUnrecognised) {
      TL_LOG(kFn, 'W', "TL_FEEDBACK_HOLD=%s is neither true nor false: reports are held until it "
             "says true or false", tl::SettingOr("TL_FEEDBACK_HOLD", "").c_str());
    }
    TL_LOG_EVENT(tl::Event(tl::LogEvent::kHeld), kFn, 'I',
                 "Holding %zu reports (TL_FEEDBACK_HOLD): none is posted",
                 CountWaitingReports(directory, platform::WideToName(store_.Outbound())));
    return true;
  }
  bool retryLater = false;  // a report timed out; the walk went on past it
  PostingPass pass;
  // The ledger lines and deletions run beside the next post; the pass ends once they are done.
  farcall::DeliveryBookkeeping bookkeeping(platform::WideToName(store_.Directory()), kFn,
                                           tl::SwitchSettingOn("TL_POST_IN_STEP"));
  while (!stop_.load()) {
    std::wstring name;
    if (directory.ReadDir(name) != 0) break;
    if (name == L"." || name == L"..") continue;
    // A writer's staging file is a report on its way in (or a dead writer's leftover), never one.
    if (platform::IsStagingName(platform::WideToName(name))) continue;
    const std::wstring path = store_.Outbound() + name;
    const std::string file = platform::WideToName(path);
    const std::string shown = platform::WideToUtf8(path);
    if (store_.Acknowledged().PassOver(file, kFn)) continue;  // posted already
    uint32_t httpStatus = 0;
    AnsweredPost answered;
    // The ledger line, then (delivered) the deletion, in the order of the answers.
    const auto record = [&](bool delivered) {
      bookkeeping.Hand({tl::GetCurrentTimeSeconds(), delivered, platform::WideToName(name),
                        answered.size, answered.sha256, platform::WideToName(answered.server),
                        httpStatus},
                       delivered ? file : std::string(), shown, std::move(answered.unhashed));
    };
    switch (PostReport(path, httpStatus, &answered, &pass)) {
      case PostOutcome::kPosted:
        UpdateHistoryTime("last_post");
        record(true);
        continue;
      case PostOutcome::kNotAFile:  // logged once by PostReport
        continue;
      case PostOutcome::kUnpostable:
        // Nothing a later scan could change: the reports behind this one must not wait for it.
        TL_LOG(kFn, 'W', "Passing over %s, which cannot be posted", shown.c_str());
        continue;
      case PostOutcome::kRefused: {
        const std::string rejected = platform::WideToName(RejectedDirectory());
        const std::string target = FreeName(rejected, platform::WideToName(name));
        if (!tl::MakeSurePrivateDirectoryExists(RejectedDirectory()) ||
            std::rename(file.c_str(), target.c_str()) != 0) {
          TL_LOG_EVENT(tl::Event(tl::LogEvent::kRefused, shown, answered.size, httpStatus), kFn,
                       'E', "Server refused %s with HTTP status %u; it could not be moved to %s",
                       shown.c_str(), httpStatus,
                       platform::WideToUtf8(RejectedDirectory()).c_str());
        } else {
          TL_LOG_EVENT(tl::Event(tl::LogEvent::kRefused, shown, answered.size, httpStatus), kFn,
                       'W', "Server refused %s with HTTP status %u; moved to %s", shown.c_str(),
                       httpStatus, platform::WideToUtf8(platform::NameToWide(target)).c_str());
          record(false);
          farcall::BoundRejectedDirectory(rejected, kFn);
        }
        continue;
      }
      case PostOutcome::kTimedOut:
      case PostOutcome::kAnsweredEarly:
        retryLater = true;
        continue;
      case PostOutcome::kServerFailure:
        break;
    }
    retryLater = true;
    break;
  }
  for (const std::string& undeleted : bookkeeping.Finish()) {
    store_.Acknowledged().Remember(undeleted, nullptr);
  }
  if (retryLater) {
    if (retryIntervalSeconds != 0) {
      const uint32_t startCode = postRetryTimer_ ? postRetryTimer_->StartTimer(retryIntervalSeconds * 1000u)
                                                 : tl::kErrInvalidArgument;
      if (startCode != 0) TL_LOG_CODE(kFn, 'E', "CTimer::StartTimer", startCode, nullptr, nullptr);
    } else {
      // Exact text, inherited: log readers match it (lower case and all).
      TL_LOG(kFn, 'W', "post failed, give up this time.");
    }
  }
  return true;
}
