// cefdump: prints report files, post bodies or any bencode file as JSON (pretty, or one JSON Lines
// record per file), and tells why a malformed one is malformed. Never creates or changes a file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "farcall/version.h"
#include "tools/cefdump/cef_json.h"
#include "tools/cefdump/jsonl_record.h"
#include "tools/cefdump/module_check.h"
#include "tools/cefdump/quiet_reader_log.h"
#include "tools/cefdump/report_input.h"
#include "tools/cefrecord/record_line.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitOutput = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInvalid = 3;
constexpr int kExitUnopenable = 4;
// Dump hands on ReadInput's code as the exit status without translating it, so the build stops if
// the two sets of numbers drift apart.
static_assert(cefdump::kInputOk == kExitOk && cefdump::kInputTooLarge == kExitInvalid &&
              cefdump::kInputUnopenable == kExitUnopenable && cefjson::kFormatInvalid == kExitInvalid,
              "an input's code is its exit status");

const char kUsage[] =
    "usage: cefdump [--jsonl | --records] [--max-string N] [--] FILE|DIR|-...\n"
    "       cefdump --check-module [--] FILE...\n"
    "       cefdump --help | --version\n"
    "Prints each bencode FILE as JSON: a file that begins with \"l\" as a list, any other as a\n"
    "dictionary, read with the feedback module's reader (16777216 bytes a report, strings of any\n"
    "length). A file that begins with \"data=\" (a post body, as cefcollect stores it) is read as\n"
    "the report after it. - reads standard input; pipes and devices are read to their end; a DIR\n"
    "stands for its files in name order (no subdirectories, no names beginning with \".\", no\n"
    "receiver's reports.sqlite).\n"
    "  --jsonl         one compact JSON object a line per FILE, in order:\n"
    "                  {\"file\", \"size\", \"sha256\", \"data_prefix\", \"report\"}, or for a\n"
    "                  FILE that cannot be read {\"file\", \"error\"} (with the size and digest when\n"
    "                  its bytes were read); size and sha256 are the report's, after any \"data=\"\n"
    "  --records       one named record a line per FILE, in order: kind, machine_id, udid,\n"
    "                  customer_id, client_version, the period (RFC 3339 and Unix seconds), os,\n"
    "                  dns_hash, modules (each with has_data and its data), crash_module,\n"
    "                  crash_size, crash_sha256, size, sha256 (doc/report-record.schema.json);\n"
    "                  strings whole, a JSON string whenever valid UTF-8, {\"base64\"} otherwise;\n"
    "                  a FILE without a report gives {\"file\", \"error\"}\n"
    "  --max-string N  show at most N bytes of each string and note its full length\n"
    "  --check-module  tell whether the feedback agent would take each FILE as a module's data\n"
    "                  file, by its own rules (opened without following a link, a regular file\n"
    "                  of at most 10485760 bytes, a dictionary at the top, strings of at most\n"
    "                  524288 bytes, nesting within what its place in a report leaves), and why\n"
    "                  not; one line a FILE on standard output, checked with this user's rights\n"
    "  --              what follows is a FILE, even when it begins with -\n"
    "Without --jsonl a FILE that cannot be read is reported on standard error.\n"
    "Exit status: 0 success, 1 writing the output failed, 2 usage error, 3 a file too large or\n"
    "not valid bencode (with --check-module: one the agent would refuse for its size or text), 4\n"
    "a file or directory that cannot be opened (the first failing file decides; the others are\n"
    "still printed).\n";

// Every flag the parser takes (--max-string also as --max-string=N): it refuses any other, and
// the hidden --list-options prints them (the help check holds --help to naming each).
const char* const kFlags[] = {"--jsonl", "--records", "--check-module", "--max-string", "--",
                              "--help", "--version"};

// Compares only what stands before the first '=', so "--max-string=5" is found as "--max-string".
// "--jsonl=x" passes here too and is refused by the last option branch in main.
bool IsFlag(const std::string& arg) {
  const std::string name = arg.substr(0, arg.find('='));
  for (const char* flag : kFlags) {
    if (name == flag) return true;
  }
  return false;
}

int Usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "cefdump: %s\n", problem);
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

// Takes plain decimal digits only. The first character is tested because strtoull by itself skips
// blanks and accepts a sign, which would turn "-1" into a huge count. A null text stands for a
// missing argument. On failure value keeps what it had.
bool ParseCount(const char* text, size_t& value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text, &end, 10);
  // errno tells of a number too large for the type, and *end of a tail such as the k in "10k".
  if (errno != 0 || *end != '\0') return false;
  value = static_cast<size_t>(n);
  return true;
}

// Puts the program and file name before each line of a problem, so "a\nb" gives two full messages.
// An empty problem still gives one line, because the loop body runs once before it can stop.
void PrintProblem(const std::string& path, const std::string& problem) {
  size_t start = 0;
  while (start <= problem.size()) {
    const size_t end = problem.find('\n', start);
    const std::string line = problem.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::fprintf(stderr, "cefdump: %s: %s\n", path.c_str(), line.c_str());
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

// Writes by length, so a zero byte would not cut the text short. Results are not looked at here:
// main asks the stream once, at the end.
void PrintLine(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

// One input, decoded and printed in the layout asked for. Answers its exit status.
int Dump(const std::string& name, bool jsonl, bool records, size_t maxString) {
  std::string bytes, problem, json;
  // From here rc is both the reading result and the exit status. The record functions take it by
  // reference and may turn success into the invalid code, so it is returned only after they have
  // run.
  int rc = cefdump::ReadInput(name, bytes, problem);
  if (records) {
    // maxString is not passed on, since named records carry their strings whole.
    PrintLine(cefrecord::RecordLine(name, rc, std::move(bytes), problem));
    return rc;
  }
  if (jsonl) {
    PrintLine(cefdump::InputRecord(name, rc, std::move(bytes), std::move(problem), maxString));
    return rc;
  }
  if (rc == kExitOk) {
    // The answer is dropped because the plain layout has no place to say that the file was a post
    // body.
    cefdump::TakeReportBodyPrefix(bytes);
    if (cefjson::FormatBencodeAsJson(bytes, maxString, json, problem) != 0) rc = kExitInvalid;
  }
  // A failure in this layout leaves standard output without a line for the input; the two record
  // layouts print one either way.
  if (rc != kExitOk) {
    PrintProblem(name, problem);
    return rc;
  }
  PrintLine(json);
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  size_t maxString = cefjson::kNoCut;
  bool jsonl = false;
  bool checkModule = false;
  bool records = false;
  std::vector<std::string> files;
  // Cleared by "--". Each option test below asks for it first, so later arguments fall through to
  // the FILE branch whatever they begin with.
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Like --help and --version, this acts as soon as it is met: arguments after it are not looked
    // at, while a bad option before it has already ended the run.
    if (options && arg == "--list-options") {
      for (const char* flag : kFlags) std::puts(flag);
      return kExitOk;
    }
    // Checking against kFlags ahead of the branches ties the parser to that table: an option given
    // a branch but no entry is refused here. A lone "-" has size 1 and passes as a FILE.
    if (options && arg.size() > 1 && arg[0] == '-' && arg != "-h" && !IsFlag(arg)) {
      return Usage(("unknown option " + arg).c_str());
    }
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "-h" || arg == "--help")) {
      std::fputs(kUsage, stdout);
      return kExitOk;
    } else if (options && arg == "--version") {
      std::printf("cefdump %s\n%s", FARCALL_BUILD_VERSION, FARCALL_VERSION_NOTES);
      return kExitOk;
    } else if (options && arg == "--jsonl") {
      jsonl = true;
    } else if (options && arg == "--check-module") {
      checkModule = true;
    } else if (options && arg == "--records") {
      records = true;
    } else if (options && arg == "--max-string") {
      // The ++i uses up the value, so it is not taken for a FILE on the next round. When nothing
      // follows, the null pointer makes ParseCount fail.
      if (!ParseCount(i + 1 < argc ? argv[++i] : nullptr, maxString)) {
        return Usage("--max-string needs a number of bytes");
      }
    } else if (options && arg.rfind("--max-string=", 0) == 0) {
      // The joined spelling. A bare "--max-string=" leaves an empty text, which ParseCount refuses
      // because it does not start with a digit.
      if (!ParseCount(arg.c_str() + std::strlen("--max-string="), maxString)) {
        return Usage("--max-string needs a number of bytes");
      }
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      // Reached by a listed flag that carries a value it does not take, such as "--jsonl=1".
      return Usage(("unknown option " + arg).c_str());
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) return Usage("no FILE given");
  // Combinations are judged after the whole command line is parsed, so the order of the flags
  // makes no difference.
  if (jsonl && records) return Usage("--jsonl and --records exclude each other");
  if (checkModule && (jsonl || records)) {
    return Usage("--check-module prints its own lines, not --jsonl or --records");
  }
  // Must come before the first input is decoded. The sink belongs to the whole process, so one
  // call covers the run.
  cefjson::QuietReaderLog();

  int status = kExitOk;
  // Keeps the first failure: inputs that end with 0, 4 and 3 give exit status 4.
  const auto note = [&status](int rc) {
    if (status == kExitOk) status = rc;
  };
  for (const std::string& arg : files) {
    if (checkModule) {
      std::string verdict;
      // The verdict is printed for a refused file as well. Names are passed on as given in this
      // mode, with no expansion of directories.
      if (const int rc = cefdump::CheckModuleFile(arg, verdict); rc != kExitOk) note(rc);
      PrintLine(verdict);
      continue;
    }
    // A directory is listed when its turn comes, so that thousands of files stream through.
    std::vector<std::string> inputs;
    std::string problem;
    if (!cefdump::ExpandInput(arg, inputs, problem)) {
      if (jsonl || records) {
        PrintLine(cefdump::FailureRecord(arg, nullptr, false, problem));
      } else {
        PrintProblem(arg, problem);
      }
      // A directory that cannot be listed counts as one failed input, and the loop goes on with
      // the next argument.
      note(kExitUnopenable);
      continue;
    }
    for (const std::string& name : inputs) {
      // A directory with nothing to read gives an empty list, so it prints nothing and leaves the
      // status alone.
      if (const int rc = Dump(name, jsonl, records, maxString); rc != kExitOk) note(rc);
    }
  }
  // Output is buffered, so a full disk may show only at this flush, while ferror remembers a write
  // that failed earlier. Lost output outranks the status gathered from the inputs.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "cefdump: writing the output failed: %s\n", std::strerror(errno));
    return kExitOutput;
  }
  return status;
}
