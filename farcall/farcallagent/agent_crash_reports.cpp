// Crash reports: the dumps that the modules' patterns match and that were created since the last
// check that wrote a report, each in base64 in a report of its own.
#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "farcall/bencode/bencode_length.h"
#include "farcall/bencode/bencode_produced_string.h"
#include "farcall/moduledata/collected_keys.h"
#include "farcall/farcallagent/farcall_agent.h"
#include "farcall/store/leading_number.h"
#include "farcall/tl_utils.h"
#include "hostservices/applog.h"
#include "hostservices/base64_stream.h"
#include "hostservices/clock.h"
#include "platform/dir_reader.h"
#include "platform/exclusive_file.h"
#include "platform/file_identity.h"
#include "platform/file_times.h"
#include "platform/text_conversion.h"

namespace {

const char kCheckFn[] = "CFarcallAgent::CheckCrashDumps";
const char kSaveFn[] = "CFarcallAgent::SaveCrashReportToDataFile";
using farcall::kPostRetriesAfterReport;
using farcall::kPostRetryIntervalSeconds;

// The files of `directory` (in listing order) whose names match `namePattern`, directories left
// out: the platform's stand-in for a wildcard file search.
std::vector<std::string> FindMatchingFiles(const std::string& directory,
                                           const std::string& namePattern) {
  std::vector<std::string> names;
  platform::DirReader reader;
  if (reader.Open(directory.empty() ? "/" : directory) != 0) return names;
  const std::wstring pattern = platform::NameToWide(namePattern);
  for (std::string name; reader.Next(name);) {
    if (name == "." || name == "..") continue;
    if (!TLRuntime::Utils::MatchPattern(platform::NameToWide(name), pattern)) continue;
    if (platform::IsDirectory(directory + "/" + name)) continue;
    names.push_back(name);
  }
  return names;
}

// The stored "last_crash_report" time as a number. Only a check without a record of the dumps it
// found (the first one) goes by it; a time later than now (the clock ran ahead, then was set
// right) is taken as now then, once: it is stored so.
uint32_t LastCrashReportTime(std::string& stored) {
  const uint32_t last = LeadingUint32(stored);
  const uint32_t now = tl::GetCurrentTimeSeconds();
  if (last <= now) return last;
  TL_LOG(kCheckFn, 'W', "The last crash report time (%u) lies in the future; taken as now (%u)",
         last, now);
  stored = std::to_string(now);
  return now;
}

// The bencode text of a string of `length` bytes: its decimal length, a colon, the bytes.
size_t StringTextSize(size_t length) { return std::to_string(length).size() + 1 + length; }

}  // namespace

bool CFarcallAgent::CheckCrashDumps() {
  bool found = false;
  fullQueuePostFailed_ = false;
  checkSeen_.clear();
  // Read once, at the check's start: a dump is new by the time in force then.
  checkSince_ =
      store_.DumpsEstablished() ? 0 : LastCrashReportTime(store_.History()["last_crash_report"]);
  inCheck_ = true;
  for (const char* module : farcall::kCrashDumpModules) {
    BencodeType type;
    if (!settingsDictionary_.GetType(module, type)) continue;
    if (type == BencodeType::String) {
      std::string pattern;
      settingsDictionary_.Get(module, pattern);
      found = CheckCrashDumps(pattern, module) || found;
    } else if (type == BencodeType::List) {
      CBencodeList* patterns = nullptr;
      settingsDictionary_.Get(module, patterns, false);
      for (size_t i = 0; patterns != nullptr && i < patterns->Count(); ++i) {
        CBencode* item = (*patterns)[i];
        std::string pattern;
        if (item == nullptr || !item->Get(pattern)) {
          TL_LOG(kCheckFn, 'E', "Invalid bencode list content");
          continue;
        }
        found = CheckCrashDumps(pattern, module) || found;
      }
    } else {
      TL_LOG(kCheckFn, 'E', "Unexpected content type (%d) in settings dictionary",
             static_cast<int>(type));
    }
  }
  // The record keeps the dumps present now that were reported; one skipped stays out of it, so
  // that every later check (after a restart as well) tries it again.
  inCheck_ = false;
  store_.EndDumpCheck(checkSeen_, kCheckFn);
  if (!found) return true;
  UpdateHistoryTime("last_crash_report");
  if (!SaveHistoryFile()) TL_LOG(kCheckFn, 'E', "SaveHistoryFile Failed");
  postRetries_ = kPostRetriesAfterReport;
  if (!ScanAndPostFile(kPostRetryIntervalSeconds)) {
    TL_LOG(kCheckFn, 'E', "ScanAndPostFile failed");
    return false;
  }
  return true;
}

bool CFarcallAgent::CheckCrashDumps(const std::string& pattern, const std::string& moduleName) {
  // Within a check, the time as the check began; a pattern checked alone, the time as it stands.
  uint32_t since = checkSince_;
  if (!inCheck_ && !store_.DumpsEstablished()) {
    since = LastCrashReportTime(store_.History()["last_crash_report"]);
  }
  const size_t separator = pattern.find_last_of("/\\");
  if (separator == std::string::npos) return false;
  std::string directory = pattern.substr(0, separator);
  // A pattern written with "\\" uses it as its separator throughout.
  if (pattern[separator] == '\\') std::replace(directory.begin(), directory.end(), '\\', '/');
  bool written = false;
  for (const std::string& name : FindMatchingFiles(directory, pattern.substr(separator + 1))) {
    const std::wstring path = platform::NameToWide(directory + "/" + name);
    const std::string file = platform::WideToName(path);
    farcall::TakenEntry dump{farcall::TakenKind::kDump, file, {}, {}};
    if (platform::GetFileIdentity(file, dump.identity) != 0) continue;  // gone meanwhile
    const auto digest = [&dump] {
      if (dump.sha256.empty()) dump.sha256 = farcall::ContentSha256(dump.path, kMaxDumpSize);
      return dump.sha256;
    };
    // Reported already, by this agent or one before it: never again while it holds that content.
    farcall::TakenEntry recorded;
    if (store_.DumpTaken(file, dump.identity, digest, recorded)) {
      checkSeen_.push_back(recorded);
      continue;
    }
    uint32_t created = 0;
    if (!GetFileCreationTime(path, created)) {
      TL_LOG(kCheckFn, 'W', "Failed to get creation time of %s", file.c_str());
      continue;  // not recorded: tried again by the next check
    }
    // Without a record of an earlier check, a dump is new by its time; with one, a dump the record
    // does not hold is new whatever its time (the clock may have been stepped either way).
    if (!store_.DumpsEstablished() && created <= since) {
      digest();
      checkSeen_.push_back(dump);
      continue;
    }
    // Only posting frees a number of a full queue: post once, then dumps that still find no
    // number wait for a later check.
    if (!TakeFreeSequenceNumber() && !fullQueuePostFailed_) {
      postRetries_ = kPostRetriesAfterReport;
      ScanAndPostFile(kPostRetryIntervalSeconds);
      fullQueuePostFailed_ = !TakeFreeSequenceNumber();
      if (fullQueuePostFailed_) LogQueueFull(kCheckFn, farcall::kCrashReportPrefix);
    }
    if (fullQueuePostFailed_) continue;
    digest();
    reportDumps_.assign(1, dump);
    const bool reported = SaveCrashReportToDataFile(path, moduleName);
    reportDumps_.clear();
    if (reported) {
      written = true;
      checkSeen_.push_back(dump);
    }
  }
  return written;
}

bool CFarcallAgent::GetFileCreationTime(const std::wstring& path, uint32_t& creationTime) {
  static const char kFn[] = "CFarcallAgent::GetFileCreationTime";
  creationTime = 0;
  const std::string name = platform::WideToName(path);
  // Opened first, as the module's platform does, so a dump its module still holds is left alone.
  // Dump folders are open to others: a link planted there is not followed.
  platform::ExclusiveFile file;
  int rc = file.Open(name, platform::FileAccess::Read, platform::FileDisposition::OpenExisting,
                     nullptr, platform::Links::Refuse);
  if (rc != 0) {
    // Exact operation names and texts of these two lines, inherited: log readers match them.
    TL_LOG_ERRNO(kFn, 'E', "CreateFile", rc, nullptr, "Error open file: %s",
                 name.c_str());
    return false;
  }
  int64_t seconds = 0;
  rc = platform::GetFileCreationTime(name, seconds);
  if (rc != 0) {
    TL_LOG_ERRNO(kFn, 'E', "GetFileTime", rc, nullptr,
                 "Error GetFileTime: %s", name.c_str());
    return false;
  }
  creationTime = static_cast<uint32_t>(seconds);
  return true;
}

bool CFarcallAgent::SaveCrashReportToDataFile(const std::wstring& path,
                                              const std::string& moduleName) {
  const std::string name = platform::WideToName(path);
  platform::ExclusiveFile dump;
  // Only the regular file under the name itself: this service may read what the folder's other
  // writers may not, and a link would send that to the server.
  if (dump.Open(name, platform::FileAccess::Read, platform::FileDisposition::OpenExisting, nullptr,
                platform::Links::Refuse) != 0) {
    // Exact form, inherited: log readers match it (code 0, the function as the operation).
    TL_LOG_CODE(kSaveFn, 'W', kSaveFn, 0, nullptr, "Can't open crash file %s", name.c_str());
    return false;
  }
  // Nor a second name for another user's file, which a planter could make without reading it.
  uint32_t owner = 0;
  uint64_t links = 0;
  if (dump.IsForeignHardLink(name, owner, links)) {
    TL_LOG(kSaveFn, 'W',
           "Crash dump %s is refused: it is one of %llu hard links to a file of user %u, who is "
           "neither this service's user nor its folder's owner",
           name.c_str(), static_cast<unsigned long long>(links), owner);
    return false;
  }
  uint64_t size = 0;
  if (dump.Size(size) != 0) {
    // Exact text, inherited: log readers match it ("threat report" for a crash dump).
    TL_LOG(kSaveFn, 'E', "Failed to get file size of threat report file %s", name.c_str());
    return false;
  }
  if (size > kMaxDumpSize) {
    // Exact text, inherited: log readers match it (the trailing space and line feed included).
    TL_LOG(kSaveFn, 'E', "Crash dump file size (%u) exceeds maximum limit (%u) \n",
           static_cast<uint32_t>(size), kMaxDumpSize);
    return false;
  }
  // The report's exact size is known before the text is made: the payload as it stands plus the
  // one entry the dump adds. A report that posting would refuse is never written.
  if (qualityData_ == nullptr) {
    TL_LOG(kSaveFn, 'E', "Unable to get crash report dictionary");
    return false;
  }
  const size_t reportSize =
      EncodedLength(payload_) + StringTextSize(12) + 2 + StringTextSize(moduleName.size()) + 2 +
      StringTextSize(9) + StringTextSize(tl::lBase64::EncodedLength(static_cast<size_t>(size)));
  if (reportSize > kMaxReportSize) {
    TL_LOG(kSaveFn, 'W',
           "Crash dump %s (%u bytes) is left out: its report would be %zu bytes, above the %u "
           "that can be posted",
           name.c_str(), static_cast<uint32_t>(size), reportSize, kMaxReportSize);
    return false;
  }

  CBencodeDictionary* crashReports = nullptr;
  const bool hadCrashReports = qualityData_->Get("CrashReports", crashReports, false);
  if (!qualityData_->Get("CrashReports", crashReports, true)) {
    TL_LOG(kSaveFn, 'E', "Unable to get crash report dictionary");
    return false;
  }
  CBencodeDictionary* module = nullptr;
  const bool hadModule = crashReports->Get(moduleName, module, false);
  if (!crashReports->Get(moduleName, module, true)) {
    TL_LOG(kSaveFn, 'E', "Unable to get %s dictionary", moduleName.c_str());
    return false;
  }
  // The dump is read while the report is written, its base64 made straight into the report's
  // buffer: the text is in memory once, as part of the report. (One reference captured: the
  // producer is stored without an allocation of its own.)
  struct Reading {
    platform::ExclusiveFile& dump;
    const std::string& name;
    uint64_t size;
    size_t read;
  } reading{dump, name, size, 0};
  const auto encode = [&r = reading](char* out, size_t) {
    const uint32_t rc = tl::lBase64::EncodeInto(
        [&r](char* buffer, size_t room, size_t& got) { return r.dump.Read(buffer, room, got) == 0; },
        static_cast<size_t>(r.size), out, r.read);
    r.dump.Close();
    if (rc == 0) return true;
    // A dump still being written (or cut) would go out half: it waits for a later check.
    TL_LOG(kSaveFn, 'W',
           "Crash dump %s changed while it was read (%llu bytes, then %llu); left for a later check",
           r.name.c_str(), static_cast<unsigned long long>(r.size),
           static_cast<unsigned long long>(r.read));
    return false;
  };
  CBencode* crashData = new (std::nothrow)
      CBencodeProducedString(tl::lBase64::EncodedLength(static_cast<size_t>(size)), encode);
  if (crashData == nullptr || !module->Set("CrashData", crashData)) {
    TL_LOG(kSaveFn, 'E', "Failed to insert crash data into dictionary");
    return false;
  }
  // The check saves the history once its reports are written, "last_crash_report" with it.
  if (CreateBencodeFile(store_.Outbound() + farcall::kCrashReportPrefix, false)) return true;
  // A report not written leaves the payload as it found it (its data stays for the next report),
  // and the entry, which reads this call's dump, never outlives the call.
  if (qualityData_->Get("CrashReports", crashReports, false) &&
      crashReports->Get(moduleName, module, false)) {
    module->Remove("CrashData");
    if (!hadModule && module->Count() == 0) crashReports->Remove(moduleName);
    if (!hadCrashReports && crashReports->Count() == 0) qualityData_->Remove("CrashReports");
  }
  return false;
}
