// The environment settings through LoadHostSettings, the clock made from them and the session's
// URL check: numbers are taken only as whole decimal numbers in range, timeouts never come out 0,
// every clock reads a time without undefined arithmetic, and a server URL either opens a request
// or is refused as a bad URL.
//
// Input: the values of the variables below, one a line (a missing line leaves it unset).
#include <stdlib.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "hostservices/clock.h"
#include "hostservices/http_session.h"
#include "hostservices/settings.h"
#include "platform/text_conversion.h"

namespace {

const char* const kNames[] = {"TL_FEEDBACK_URL",   "TL_CLOCK",         "TL_CLOCK_START",
                              "TL_CLOCK_HORIZON",  "TL_HTTP_CONNECT_TIMEOUT_MS",
                              "TL_HTTP_STALL_TIMEOUT_MS"};
constexpr size_t kCount = sizeof(kNames) / sizeof(kNames[0]);

// A whole decimal number that fits 64 bits, as the settings promise to read it.
bool WholeNumber(const std::string& text, uint64_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::DropLog();
  std::vector<std::string> lines = fuzzsupport::SplitFields(data, size, '\n', kCount);
  for (size_t i = 0; i < kCount; ++i) {
    if (lines[i].find('\0') != std::string::npos) lines[i].resize(lines[i].find('\0'));
    if (lines[i].empty()) {
      unsetenv(kNames[i]);
    } else {
      setenv(kNames[i], lines[i].c_str(), 1);
    }
  }
  const tl::HostSettings s = tl::LoadHostSettings();
  uint64_t n = 0;
  if (s.clockStartSeconds != (WholeNumber(lines[2], n) ? n : 0)) std::abort();
  if (s.clockHorizonSeconds != (WholeNumber(lines[3], n) ? n : 0)) std::abort();
  if (s.httpConnectTimeoutMs == 0 || s.httpStallTimeoutMs == 0) std::abort();
  if (WholeNumber(lines[4], n) && n != 0 && n <= UINT32_MAX && s.httpConnectTimeoutMs != n) std::abort();

  // The module's clock as a host would get it; a virtual clock is never waited on here (a horizon
  // would block).
  tl::ReplaceClock(nullptr);
  tl::IClock& clock = tl::CurrentClock();
  const uint64_t first = clock.NowMs();
  if (clock.NowMs() < first && s.clock.compare(0, 7, "scaled:") != 0) std::abort();
  tl::ReplaceClock(nullptr);

  static uint32_t status = 0;
  static tl::CHttpSessionCurl session(status, L"", L"", {}, L"", L"", L"", L"fuzz", 443, true, false,
                                      tl::kTrustModeStore, L"", nullptr, nullptr, 16384, nullptr,
                                      nullptr);
  if (status != 0) std::abort();
  const uint32_t opened = session.OpenRequest(platform::Utf8ToWide(s.feedbackUrl), 0xF, nullptr,
                                              tl::kVerbPost);
  if (opened != 0 && opened != tl::kHttpErrBadUrl) std::abort();
  session.CloseRequest();
  return 0;
}
