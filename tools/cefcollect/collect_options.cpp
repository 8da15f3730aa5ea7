/*
 * Turns cefcollect's command-line words into a CollectOptions and supplies the texts that go with
 * it: the usage, the mode names, the flag list and the address form for URLs. ParseCollectArgs
 * looks each word up in two flag tables, handles it by name, and leaves the checks that span
 * several flags until every word has been read. CollectFlags is built from the same tables, so a
 * new flag needs a table entry to be accepted and listed, and a branch in the parser to take
 * effect. Files and directories named on the command line are stored as given; nothing is opened
 * here.
 */
#include "tools/cefcollect/collect_options.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>

namespace cefcollect {
namespace {

// ParseMode finds only the modes listed here, so an enumerator left out still compiles but is
// refused on the command line.
constexpr Mode kModes[] = {Mode::kOk,          Mode::kStatus,         Mode::kReset,
                           Mode::kEmpty,       Mode::kShort,          Mode::kStall,
                           Mode::kStallHandshake, Mode::kSlow,        Mode::kCloseAfterStatus,
                           Mode::kResetSecond, Mode::kCloseSecond,    Mode::kEarly,
                           Mode::kEarlyDrop};

// Accepts a decimal number only if it fills the whole text and lies within low and high, both
// included: "80x" stops at the x and fails. The empty text is refused first, because strtol would
// turn it into 0 with nothing left over. A refused number may still have been written to value, so
// callers read it only after true.
bool ParseInt(const char* text, long low, long high, long& value) {
  if (text == nullptr || *text == '\0') return false;
  // strtol sets errno on overflow but does not clear it on success; a leftover error would make a
  // good number fail.
  errno = 0;
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return errno == 0 && *end == '\0' && value >= low && value <= high;
}

// The match is exact, case included, and mode keeps its earlier value when no name fits.
bool ParseMode(const std::string& name, Mode& mode) {
  for (Mode m : kModes) {
    if (name == ModeName(m)) {
      mode = m;
      return true;
    }
  }
  return false;
}

// inet_pton does no name lookup, so "localhost" is refused. The 16 bytes hold the larger, IPv6
// form; only the return value matters.
bool IsAddress(const std::string& text) {
  unsigned char address[16];
  return inet_pton(AF_INET, text.c_str(), address) == 1 || inet_pton(AF_INET6, text.c_str(), address) == 1;
}

}  // namespace

std::string HostPort(const std::string& address, int port) {
  const bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// ParseMode compares against these spellings, and Usage and the --mode error repeat them by hand,
// so a renamed mode changes in all three.
const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::kOk: return "ok";
    case Mode::kStatus: return "status";
    case Mode::kReset: return "reset";
    case Mode::kEmpty: return "empty";
    case Mode::kShort: return "short";
    case Mode::kStall: return "stall";
    case Mode::kStallHandshake: return "stall-handshake";
    case Mode::kSlow: return "slow";
    case Mode::kCloseAfterStatus: return "close-after-status";
    case Mode::kResetSecond: return "reset-second";
    case Mode::kCloseSecond: return "close-second";
    case Mode::kEarly: return "early";
    case Mode::kEarlyDrop: return "early-drop";
  }
  // Reached only by a value that is no enumerator, such as a cast integer.
  return "?";
}

// The defaults quoted here (port 8443, status 200, 100 ms) are typed out, not read from
// CollectOptions, so the two must change together.
std::string Usage() {
  return "usage: cefcollect --cert FILE --key FILE [--bind ADDRESS] [--port N] [--path PATH]\n"
         "                  [--store DIR] [--no-database] [--status CODE] [--fail-first N] [--decode]\n"
         "                  [--mode MODE] [--trickle-ms N]\n"
         "       cefcollect --help | --version\n"
         "Receives feedback posts over HTTPS and prints one line per post: the time (UTC), the\n"
         "sender's address, the path, the post's number, its size and the answer.\n"
         "  --cert FILE       the server's certificate (PEM, with its chain)\n"
         "  --key FILE        its private key\n"
         "  --bind ADDRESS    the IPv4 or IPv6 address to listen on, 127.0.0.1 by default;\n"
         "                    listening beyond loopback is for a pilot, behind the team's own\n"
         "                    TLS certificate\n"
         "  --port N          the port, 8443 by default; 0 takes any free one\n"
         "  --path PATH       the path that takes posts, / by default; a post to any other path\n"
         "                    is answered 404 and not stored. GET /health answers 200.\n"
         "  --store DIR       keep each accepted body as DIR/post-NNNNNN.body, byte for byte, and\n"
         "                    index every post in DIR/.index.jsonl (one JSON object a line: time,\n"
         "                    peer, path, size, sha256 of the body, answer, stored file name),\n"
         "                    appended and synced before the answer; cefdump --jsonl DIR reads it.\n"
         "                    DIR/reports.sqlite holds every distinct report (its named record)\n"
         "                    and every post; a report already stored (the same SHA-256 after\n"
         "                    \"data=\") is answered 2xx, not stored again, and indexed as a repeat\n"
         "  --no-database     keep no DIR/reports.sqlite: the bodies and the index alone\n"
         "  --status CODE     the answer to each post, 200 by default (only 2xx stores the body;\n"
         "                    a body that cannot be stored is answered 503)\n"
         "  --fail-first N    answer the first N posts with 503\n"
         "  --decode          print each report as JSON (strings cut at 256 bytes)\n"
         "  --mode MODE       how each post is answered, to rehearse an unkind server:\n"
         "      ok                  answer --status (200 by default); the default\n"
         "      status              the same, with --status required\n"
         "      reset               reset the connection in the middle of the request body\n"
         "      empty               read the request, close without an answer\n"
         "      short               answer --status with headers promising more body than sent,\n"
         "                          then close\n"
         "      stall               read the request, never answer\n"
         "      stall-handshake     accept TCP, never start TLS\n"
         "      slow                trickle the whole answer (--status) a byte at a time\n"
         "      close-after-status  send the status line of --status only, then close\n"
         "      reset-second        keep connections: answer the first request of each, read\n"
         "                          the second whole, then reset without an answer\n"
         "      close-second        the same, closing cleanly instead\n"
         "      early               answer --status after the request's head, then read the\n"
         "                          whole body\n"
         "      early-drop          answer --status after the head, read the body, drop it and\n"
         "                          reset before the answer ends\n"
         "    short, slow, close-after-status, early and the first request of a connection in\n"
         "    reset-second and close-second store the body when their status is 2xx: the\n"
         "    sender has been told it arrived.\n"
         "  --trickle-ms N    slow: milliseconds between two bytes, 100 by default\n"
         "A body that stops arriving for 5 seconds is answered 408 and not stored.\n"
         "SIGINT or SIGTERM stops it.\n"
         "Exit status: 0 stopped by a signal, 1 the server cannot start (a port in use, an\n"
         "unusable certificate or store), 2 usage error.\n";
}

namespace {

// The parser's flags: those followed by a value, then those that stand alone.
const char* const kValueFlags[] = {"--cert", "--key", "--bind", "--port", "--path", "--store",
                                   "--status", "--fail-first", "--mode", "--trickle-ms"};
// Each flag here needs its own branch in ParseCollectArgs ahead of the check for a value;
// otherwise it would demand one.
const char* const kSwitchFlags[] = {"--decode", "--no-database"};

// Taking the array by reference lets N be deduced, so one function serves both tables whatever
// their lengths.
template <size_t N>
bool Listed(const char* const (&flags)[N], const std::string& arg) {
  return std::any_of(std::begin(flags), std::end(flags),
                     [&arg](const char* flag) { return arg == flag; });
}

}  // namespace

// --help and --version are in neither table: they are listed here, yet ParseCollectArgs reports
// them as unknown, so they have to be handled before it is called.
std::vector<std::string> CollectFlags() {
  std::vector<std::string> flags(std::begin(kValueFlags), std::end(kValueFlags));
  flags.insert(flags.end(), std::begin(kSwitchFlags), std::end(kSwitchFlags));
  flags.emplace_back("--help");
  flags.emplace_back("--version");
  return flags;
}

// Writes into options as it goes: flags not given keep their earlier values, a repeated flag takes
// the last one, and after a failure the words already read remain applied.
bool ParseCollectArgs(int argc, const char* const* argv, CollectOptions& options,
                      std::string& error) {
  bool statusGiven = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    long number = 0;
    // Comes before the check for a value, so an unknown last word is reported as unknown rather
    // than as lacking a value.
    if (!Listed(kValueFlags, arg) && !Listed(kSwitchFlags, arg)) {
      error = "unknown argument: " + arg;
      return false;
    }
    if (arg == "--decode") {
      options.decode = true;
      continue;
    }
    if (arg == "--no-database") {
      options.database = false;
      continue;
    }
    if (value == nullptr) {
      error = arg + " needs a value";
      return false;
    }
    // Steps over the value, which the loop would otherwise read as a flag.
    ++i;
    if (arg == "--cert") {
      options.certFile = value;
    } else if (arg == "--key") {
      options.keyFile = value;
    } else if (arg == "--store") {
      options.storeDir = value;
    } else if (arg == "--bind") {
      if (!IsAddress(value)) {
        error = "--bind wants a numeric IPv4 or IPv6 address, not " + std::string(value);
        return false;
      }
      options.bindAddress = value;
    } else if (arg == "--path") {
      // An empty value fails here too, since its first character is the terminator.
      if (*value != '/') {
        error = "--path wants a path that begins with /, not " + std::string(value);
        return false;
      }
      options.path = value;
    } else if (arg == "--mode") {
      if (!ParseMode(value, options.mode)) {
        error = "--mode wants ok, status, reset, empty, short, stall, stall-handshake, slow, "
                "close-after-status, reset-second, close-second, early or early-drop, not " +
                std::string(value);
        return false;
      }
    } else if (arg == "--port") {
      if (!ParseInt(value, 0, 65535, number)) {
        error = "--port wants 0 to 65535, not " + std::string(value);
        return false;
      }
      options.port = static_cast<int>(number);
    } else if (arg == "--status") {
      if (!ParseInt(value, 100, 599, number)) {
        error = "--status wants an HTTP status from 100 to 599, not " + std::string(value);
        return false;
      }
      options.status = static_cast<int>(number);
      // Needed because an explicit --status 200 leaves the same number as the default.
      statusGiven = true;
    } else if (arg == "--trickle-ms") {
      if (!ParseInt(value, 0, 60000, number)) {
        error = "--trickle-ms wants 0 to 60000, not " + std::string(value);
        return false;
      }
      options.trickleMs = static_cast<uint32_t>(number);
    } else {
      // Only --fail-first gets this far, as the table check has refused everything unlisted; a new
      // value flag needs its branch above. The upper limit fits both a 32-bit long and uint32_t.
      if (!ParseInt(value, 0, 1000000000L, number)) {
        error = "--fail-first wants a count, not " + std::string(value);
        return false;
      }
      options.failFirst = static_cast<uint32_t>(number);
    }
  }
  // An empty value counts as missing.
  if (options.certFile.empty() || options.keyFile.empty()) {
    error = "--cert and --key are required";
    return false;
  }
  // Waits for the end of the loop so that --status may come before or after --mode.
  if (options.mode == Mode::kStatus && !statusGiven) {
    error = "--mode status needs --status CODE";
    return false;
  }
  return true;
}

}  // namespace cefcollect
