// cefcollect's command line: where it listens, what it keeps, and how it answers (kindly, or in
// one of the fault modes that let a sender rehearse an unkind server).
#ifndef TOOLS_CEFCOLLECT_COLLECT_OPTIONS_H
#define TOOLS_CEFCOLLECT_COLLECT_OPTIONS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cefcollect {

enum class Mode {
  kOk,                // a real HTTPS server: answers --status, 200 by default
  kStatus,            // the same, with --status required
  kReset,             // resets the connection in the middle of the request body
  kEmpty,             // reads the request and closes without an answer
  kShort,             // a status line and headers promising more body than is sent, then a close
  kStall,             // reads the request and never answers
  kStallHandshake,    // accepts TCP and never starts TLS
  kSlow,              // trickles a whole answer, a byte at a time
  kCloseAfterStatus,  // a status line only, then a close
  kResetSecond,       // keeps connections: answers the first request, reads the second whole
                      // and resets unanswered
  kCloseSecond,       // the same, closing cleanly instead of the reset
  kEarly,             // answers after the request's head, then reads the whole body and keeps it
  kEarlyDrop,         // answers after the head, then reads the body, drops it and resets
};

// The mode's name on the command line.
const char* ModeName(Mode mode);
// Modes the real server (cpp-httplib) serves; the others have a raw TLS loop of their own.
inline bool IsKindMode(Mode mode) { return mode == Mode::kOk || mode == Mode::kStatus; }

struct CollectOptions {
  std::string certFile;
  std::string keyFile;
  std::string bindAddress = "127.0.0.1";  // an IPv4 or IPv6 address
  int port = 8443;           // 0: any free port
  std::string path = "/";    // the one path that takes posts
  std::string storeDir;      // empty: bodies are not kept
  bool database = true;      // keep STORE/reports.sqlite beside the bodies and the index
  int status = 200;          // the answer after the failing ones
  uint32_t failFirst = 0;    // this many posts are answered 503 first
  bool decode = false;       // print each report as JSON
  size_t maxBody = 64 * 1024 * 1024;  // larger bodies are answered 413; well above 16 MiB reports
  Mode mode = Mode::kOk;
  uint32_t trickleMs = 100;  // slow: the pause between two bytes of the answer
  uint32_t readTimeoutMs = 5000;  // a body that stops coming for this long is answered 408
};

// "ADDRESS:PORT", with an IPv6 address in brackets: what a URL names the listener by.
std::string HostPort(const std::string& address, int port);

// The usage text, for --help and errors.
std::string Usage();
// Every flag cefcollect takes, --help and --version (which main answers) included: the parser
// refuses any other, and the hidden --list-options prints them for the help check.
std::vector<std::string> CollectFlags();

// Parses the arguments after the program name. False with `error` set on anything unknown,
// missing or out of range (a --bind that is not a numeric IPv4 or IPv6 address, a --path that
// does not begin with "/").
bool ParseCollectArgs(int argc, const char* const* argv, CollectOptions& options,
                      std::string& error);

}  // namespace cefcollect

#endif
