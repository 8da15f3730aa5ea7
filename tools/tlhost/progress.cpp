#include "progress.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace tlhost {
namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// "2026-01-01T00:10:00Z" as "2026-01-01 00:10:00".
std::string ShownTime(const std::string& time) {
  std::string shown = time;
  if (shown.size() == 20) {
    shown[10] = ' ';
    shown.pop_back();
  }
  return shown;
}

bool ParseTime(const std::string& text, time_t& t) {
  struct tm tm {};
  if (strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm) == nullptr) return false;
  t = timegm(&tm);
  return true;
}

// The text of `message` between `before` and `after` (to the end when `after` is null).
std::string Between(const std::string& message, const char* before, const char* after) {
  const size_t from = message.find(before);
  if (from == std::string::npos) return "";
  const size_t start = from + std::strlen(before);
  const size_t end = after != nullptr ? message.find(after, start) : std::string::npos;
  return message.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The message without the failed call's " [operation -> 0xCODE]".
std::string WithoutCode(const std::string& message) {
  const size_t at = message.rfind(" [");
  return at != std::string::npos && message.back() == ']' ? message.substr(0, at) : message;
}

std::string FileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool ParseLogLine(const std::string& text, LogLine& line) {
  // Time, importance, function and position are single words; the message is the rest.
  size_t at = 0;
  std::string words[4];
  for (std::string& word : words) {
    const size_t space = text.find(' ', at);
    if (space == std::string::npos) return false;
    word = text.substr(at, space - at);
    at = space + 1;
  }
  if (words[0].size() != 20 || words[1].size() != 1) return false;
  line.time = words[0];
  line.importance = words[1][0];
  line.function = words[2];
  line.message = text.substr(at);
  return true;
}

void RunProgress::Show(const LogLine& line, const std::string& what) {
  if (quiet_) return;
  std::fprintf(out_, "%s  %s\n", ShownTime(line.time).c_str(), what.c_str());
  std::fflush(out_);
}

void RunProgress::OnLogLine(const std::string& text) {
  LogLine line;
  if (!ParseLogLine(text, line)) return;
  if (firstTime_.empty()) firstTime_ = line.time;
  lastTime_ = line.time;
  const std::string& m = line.message;
  if (StartsWith(m, "Report ") && m.find(" written (") != std::string::npos) {
    const std::string name = FileName(Between(m, "Report ", " written ("));
    const bool crash = StartsWith(name, "crash_report");
    ++(crash ? crashReports_ : feedbackReports_);
    Show(line, std::string(crash ? "crash report" : "report") + " written: " + name + ", " +
                   Between(m, " written (", ")"));
  } else if (StartsWith(m, "Report ") && m.find(" delivered, HTTP status ") != std::string::npos) {
    ++delivered_;
    Show(line, "delivered " + FileName(Between(m, "Report ", " delivered")) + ": HTTP status " +
                   Between(m, "HTTP status ", nullptr));
  } else if (StartsWith(m, "Post to ")) {
    ++failedPosts_;
    Show(line, "post to " + WithoutCode(m).substr(8));
  } else if (StartsWith(m, "Server ") && m.find(" answered HTTP status ") != std::string::npos &&
             line.importance == 'E') {
    ++failedPosts_;
    Show(line, "post failed: " + Between(m, "Server ", " answered") + " answered HTTP status " +
                   WithoutCode(Between(m, " answered HTTP status ", nullptr)));
  } else if (StartsWith(m, "Server refused ")) {
    ++refused_;
    Show(line, "refused for good: " + WithoutCode(m));
  } else if (StartsWith(m, "Settings requested from the modules")) {
    Show(line, "settings requested from the modules: " + Between(m, ": ", nullptr));
  } else if (m == "Failed to retrieve Farcall settings from modules" ||
             StartsWith(m, "Failed to retrieve Farcall settings from modules [")) {
    Show(line, "settings request failed");
  } else if (line.importance == 'W' &&
             m.find(" is not a module data file or crash-dump setting of this agent") !=
                 std::string::npos) {
    Show(line, m);  // a module announcing under a key of its own: its data never comes
  } else if (line.function == "CFarcallAgent::LoadSettingsFromXmlFile") {
    // No configuration file is the usual case: the defaults are in force.
    Show(line, "configuration file not read, the defaults are in force: " + WithoutCode(m));
  } else if (line.importance == 'E' && StartsWith(line.function, "CFarcallAgent::") &&
             !StartsWith(line.function, "CFarcallAgent::PostDataFile")) {
    Show(line, "error in " + line.function + ": " + WithoutCode(m));
  }
}

void RunProgress::PrintSummary(double realSeconds, size_t queued, uint64_t queuedBytes) const {
  time_t first = 0;
  time_t last = 0;
  std::string span = "none (the module logged nothing)";
  if (ParseTime(firstTime_, first) && ParseTime(lastTime_, last)) {
    const double days = static_cast<double>(last - first) / 86400.0;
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
  if (raw == "syslog") {
    rawSyslog_ = true;
  } else if (raw == "stderr") {
    rawFile_ = stderr;
  } else if (!raw.empty()) {
    rawFile_ = std::fopen(raw.c_str(), "ae");
    if (rawFile_ == nullptr) {
      error = raw + ": " + std::strerror(errno);
      return false;
    }
  }
  // The module's side must not be closed on exec, nor blocking tlhost's side.
  if (pipe(pipe_) != 0 || pipe2(stop_, O_CLOEXEC) != 0) {
    error = std::string("a pipe for the module's log: ") + std::strerror(errno);
    return false;
  }
  fcntl(pipe_[0], F_SETFD, FD_CLOEXEC);
  fcntl(pipe_[0], F_SETFL, O_NONBLOCK);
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

std::string LogRelay::SinkPath() const { return "/dev/fd/" + std::to_string(pipe_[1]); }

void LogRelay::Relay() {
  std::string pending;
  char buffer[8192];
  bool stopping = false;
  for (;;) {
    pollfd fds[2] = {{pipe_[0], POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (!stopping && poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) stopping = true;
    const ssize_t n = read(pipe_[0], buffer, sizeof buffer);
    if (n > 0) {
      pending.append(buffer, static_cast<size_t>(n));
      for (size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, lf);
        pending.erase(0, lf + 1);
        if (rawFile_ != nullptr) {
          std::fprintf(rawFile_, "%s\n", line.c_str());
          std::fflush(rawFile_);
        }
        if (rawSyslog_) syslog(LOG_INFO, "%s", line.c_str());
        if (progress_ != nullptr) progress_->OnLogLine(line);
      }
      continue;
    }
    // Nothing more for now: when asked to stop, what the module wrote has all been read.
    if (stopping || n == 0) break;
  }
}

void LogRelay::Finish() {
  if (thread_.joinable()) {
    const char byte = 1;
    while (write(stop_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  for (int* fd : {&pipe_[0], &pipe_[1], &stop_[0], &stop_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (rawFile_ != nullptr && rawFile_ != stderr) std::fclose(rawFile_);
  rawFile_ = nullptr;
}

void CountQueuedReports(const std::string& outbound, size_t& count, uint64_t& bytes) {
  count = 0;
  bytes = 0;
  DIR* dir = opendir(outbound.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".cef") != 0 || name[0] == '.') {
      continue;
    }
    struct stat st {};
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    ++count;
    bytes += static_cast<uint64_t>(st.st_size);
  }
  closedir(dir);
}

}  // namespace tlhost
