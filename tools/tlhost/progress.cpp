#include "progress.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "farcall/store/store_layout.h"
#include "hostservices/clock.h"
#include "hostservices/journal_sink.h"
#include "hostservices/log_record_codec.h"
#include "platform/text_conversion.h"

namespace tlhost {
namespace {

// The module's time as "2026-01-01 00:10:00".
std::string ShownTime(uint32_t time) {
  std::string shown = tl::FormatUtcSeconds(time);
  // Twenty characters is the length of "2026-01-01T00:10:00Z": the separator at index 10 becomes a
  // space and the last character goes. Text of another length is shown unchanged.
  if (shown.size() == 20) {
    shown[10] = ' ';
    shown.pop_back();
  }
  return shown;
}

std::string FileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The module's sentence as the tail of a progress line: "Holding 2 reports" as "holding 2 reports".
std::string Lowered(const std::string& message) {
  std::string text = message;
  // A second capital marks an abbreviation, so "HTTP error" stays as it is. The ranges are plain
  // ASCII and do not depend on the locale.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace

void RunProgress::Show(const tl::LogRecord& record, const std::string& what) {
  if (quiet_) return;
  std::fprintf(out_, "%s  %s\n", ShownTime(record.time).c_str(), what.c_str());
  // Flushed line by line, so that progress appears at once even when the stream is a fully
  // buffered file or pipe.
  std::fflush(out_);
}

void RunProgress::OnRecord(const tl::LogRecord& r) {
  if (!anyRecord_) firstTime_ = r.time;
  anyRecord_ = true;
  lastTime_ = r.time;
  const tl::LogEventInfo& event = r.event;
  const std::string size = std::to_string(event.reportSize) + " bytes";
  switch (event.kind) {
    case tl::LogEvent::kReportWritten:
      ++feedbackReports_;
      Show(r, "report written: " + FileName(event.report) + ", " + size);
      return;
    case tl::LogEvent::kCrashReportWritten:
      ++crashReports_;
      Show(r, "crash report written: " + FileName(event.report) + ", " + size);
      return;
    case tl::LogEvent::kDelivered:
      ++delivered_;
      Show(r, "delivered " + FileName(event.report) + ": HTTP status " +
                  std::to_string(event.httpStatus));
      return;
    case tl::LogEvent::kPostFailed:
      ++failedPosts_;
      Show(r, "post failed: " + r.message);
      return;
    case tl::LogEvent::kRefused:
      ++refused_;
      Show(r, "refused for good: " + r.message);
      return;
    case tl::LogEvent::kSettingsRequested:
      Show(r, r.importance == 'E' ? "settings request failed" : Lowered(r.message));
      return;
    case tl::LogEvent::kQueueFull:
    case tl::LogEvent::kHeld:
      Show(r, Lowered(r.message));
      return;
    case tl::LogEvent::kKeyIgnored:
      Show(r, r.message);
      return;
    case tl::LogEvent::kStartRefused:
    case tl::LogEvent::kDisabled: {
      // tlhost says it as it stops.
      std::lock_guard<std::mutex> g(endMutex_);
      end_ = ServiceEnd{event.kind, r.message};
      return;
    }
    case tl::LogEvent::kNone:
      break;
  }
  if (r.function == "CFarcallAgent::LoadSettingsFromXmlFile") {
    // No configuration file is the usual case: the defaults are in force.
    Show(r, "configuration file not read, the defaults are in force: " + r.message);
  } else if (r.importance == 'E' && r.function.rfind("CFarcallAgent::", 0) == 0 &&
             r.function.rfind("CFarcallAgent::PostDataFile", 0) != 0) {
    Show(r, "error in " + r.function + ": " + r.message);
  }
}

ServiceEnd RunProgress::End() const {
  std::lock_guard<std::mutex> g(endMutex_);
  return end_;
}

void RunProgress::PrintSummary(double realSeconds, size_t queued, uint64_t queuedBytes) const {
  std::string span = "none (the module logged nothing)";
  if (anyRecord_) {
    // For example, records 129600 seconds apart give 1.5 days.
    const double days = static_cast<double>(lastTime_ - firstTime_) / 86400.0;
    char text[160];
    std::snprintf(text, sizeof text, "%s to %s (%.1f days)", ShownTime(firstTime_).c_str(),
                  ShownTime(lastTime_).c_str(), days);
    span = text;
  }
  std::fprintf(out_, "tlhost: summary\n");
  std::fprintf(out_, "  simulated span   %s\n", span.c_str());
  std::fprintf(out_, "  reports written  %zu feedback, %zu crash\n", feedbackReports_,
               crashReports_);
  std::fprintf(out_, "  posts            %zu delivered, %zu failed, %zu refused for good\n",
               delivered_, failedPosts_, refused_);
  std::fprintf(out_, "  still queued     %zu reports, %llu bytes\n", queued,
               static_cast<unsigned long long>(queuedBytes));
  std::fprintf(out_, "  real time        %.2f s\n", realSeconds);
  std::fflush(out_);
}

bool LogRelay::Start(const std::string& raw, RunProgress* progress, std::string& error) {
  progress_ = progress;
  if (!raw.empty()) {
    raw_ = tl::MakeLogSink(raw);
    if (!raw_) {
      error = raw + ": " + std::strerror(errno);
      return false;
    }
  } else if (tl::StderrIsJournalStream()) {
    raw_ = tl::MakeJournalSink();
  }
  // The module's side must not be closed on exec, nor blocking tlhost's side.
  int logEnds[2] = {-1, -1};
  int stopEnds[2] = {-1, -1};
  const bool piped = pipe(logEnds) == 0 && pipe2(stopEnds, O_CLOEXEC) == 0;
  logRead_.Reset(logEnds[0]);
  logWrite_.Reset(logEnds[1]);
  stopRead_.Reset(stopEnds[0]);
  stopWrite_.Reset(stopEnds[1]);
  if (!piped) {
    error = std::string("a pipe for the module's log: ") + std::strerror(errno);
    return false;
  }
  fcntl(logRead_.get(), F_SETFD, FD_CLOEXEC);
  fcntl(logRead_.get(), F_SETFL, O_NONBLOCK);
  // The relay takes no signal: tlhost's own thread waits for them. The new thread is born with
  // every signal blocked, so none can reach it before it runs.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  thread_ = std::thread([this] { Relay(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return true;
}

std::string LogRelay::SinkPath() const {
  return "records:/dev/fd/" + std::to_string(logWrite_.get());
}

void LogRelay::Relay() {
  std::string pending;
  char buffer[8192];
  bool stopping = false;
  for (;;) {
    pollfd fds[2] = {{logRead_.get(), POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
    if (!stopping && poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) stopping = true;
    const ssize_t n = read(logRead_.get(), buffer, sizeof buffer);
    if (n > 0) {
      pending.append(buffer, static_cast<size_t>(n));
      for (size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, lf);
        pending.erase(0, lf + 1);
        if (line.empty()) {  // Sync's mark: no record is an empty line
          std::lock_guard<std::mutex> g(syncMutex_);
          ++marksRead_;
          synced_.notify_all();
          continue;
        }
        tl::LogRecord record;
        if (!tl::DecodeLogRecord(line, record)) {
          // Not the module's record form: passed on as it came, as a warning, and no event.
          record = tl::LogRecord();
          record.importance = 'W';
          record.message = line;
          if (raw_) raw_->Write(record);
          continue;
        }
        if (raw_) raw_->Write(record);
        if (progress_ != nullptr) progress_->OnRecord(record);
      }
      continue;
    }
    // Nothing more for now: when asked to stop, what the module wrote has all been read.
    if (stopping || n == 0) break;
  }
  std::lock_guard<std::mutex> g(syncMutex_);
  relayEnded_ = true;
  synced_.notify_all();
}

bool LogRelay::Sync(int timeoutMs) {
  std::unique_lock<std::mutex> lock(syncMutex_);
  if (relayEnded_ || !thread_.joinable()) return false;
  const uint64_t mark = ++marksWritten_;
  lock.unlock();
  // One byte, never split: it follows every record written whole before it.
  const char byte = '\n';
  ssize_t written;
  while ((written = write(logWrite_.get(), &byte, 1)) < 0 && errno == EINTR) {
  }
  if (written != 1) return false;
  lock.lock();
  return synced_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [&] { return marksRead_ >= mark || relayEnded_; }) &&
         marksRead_ >= mark;
}

void LogRelay::Finish() {
  if (thread_.joinable()) {
    const char byte = 1;
    while (write(stopWrite_.get(), &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  for (platform::UniqueFd* fd : {&logRead_, &logWrite_, &stopRead_, &stopWrite_}) fd->Reset();
  raw_.reset();
}

void CountQueuedReports(const std::string& outbound, size_t& count, uint64_t& bytes) {
  count = 0;
  bytes = 0;
  DIR* dir = opendir(outbound.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    const std::string extension = platform::WideToName(farcall::kReportExtension);
    // The length test comes first so that the subtraction below cannot wrap; a name that is
    // nothing but the extension is not counted.
    if (name.size() <= extension.size() || name[0] == '.' ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
      continue;
    }
    struct stat st {};
    // Symbolic links are not followed and so not counted. A file that vanished since readdir is
    // skipped.
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    ++count;
    bytes += static_cast<uint64_t>(st.st_size);
  }
  closedir(dir);
}

}  // namespace tlhost
