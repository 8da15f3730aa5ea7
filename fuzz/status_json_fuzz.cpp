// tlhost status --json over whatever bytes the data directory holds: names of reports, the
// ledger's lines, paths and the configuration's values come from the input (fields cut at zero
// bytes), numbers from its last field. The answer is one strict JSON document in valid UTF-8
// whatever the bytes; a field that was valid UTF-8 reads back as it was; a ledger line is an
// object under the header's names, as many as the line has fields.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "farcall/store/sent_ledger.h"
#include "fuzz_support.h"
#include "json_reader.h"
#include "tools/tlhost/status_report.h"

namespace {

using fuzzjson::Value;

void Require(bool ok) {
  if (!ok) std::abort();
}

// The value at `path` (member names) under `root`; null when one is missing.
const Value* At(const Value& root, std::initializer_list<const char*> path) {
  const Value* v = &root;
  for (const char* name : path) {
    if (v == nullptr) return nullptr;
    v = v->Member(name);
  }
  return v;
}

void CheckText(const Value* v, const std::string& bytes) {
  Require(v != nullptr && v->Is(Value::Kind::kString));
  if (fuzzjson::ValidUtf8(bytes)) Require(v->text == bytes);
}

size_t Fields(const std::string& line) {
  size_t n = 1;
  for (const char c : line) n += c == '\t' ? 1 : 0;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  enum { kComponent, kDataDir, kConfigFile, kOldest, kPassedName, kPassedReason, kLedgerFile,
         kLedgerA, kLedgerB, kServer, kFallback, kServiceConfig, kNumbers, kCount };
  const std::vector<std::string> f = fuzzsupport::SplitFields(data, size, '\0', kCount);
  uint64_t numbers[4] = {};
  std::memcpy(numbers, f[kNumbers].data(), std::min(sizeof numbers, f[kNumbers].size()));

  tlhost::StatusReport r;
  r.dataDirectory = f[kDataDir];
  r.agent = static_cast<tlhost::AgentHolding>(numbers[0] % 3);
  r.agentProcess = static_cast<int>(numbers[1]);
  r.configurationFile = f[kConfigFile];
  r.configuration = static_cast<tlhost::ConfigurationState>(numbers[0] / 3 % 3);
  r.disabledByConfiguration = (numbers[0] & 0x100) != 0;
  r.crashReportsIncluded = (numbers[0] & 0x200) != 0;
  r.feedbackInterval = {static_cast<uint32_t>(numbers[1]), static_cast<uint32_t>(numbers[1] >> 32),
                        static_cast<tlhost::ValueSource>(numbers[0] / 9 % 3)};
  r.waiting = static_cast<size_t>(numbers[2]);
  r.waitingBytes = numbers[3];
  r.oldestWaiting = f[kOldest];
  r.oldestWaitingTime = static_cast<int64_t>(numbers[2]);
  r.passedOver.push_back({f[kPassedName], f[kPassedReason]});
  r.lastPost = static_cast<uint32_t>(numbers[3]);
  r.lastReport = static_cast<uint32_t>(numbers[3] >> 32);
  r.ledgerFile = f[kLedgerFile];
  r.ledgerTail = {f[kLedgerA], f[kLedgerB]};
  tlhost::ServiceSettings settings;
  settings.config.path = f[kServiceConfig];
  settings.server = {f[kServer], "configuration file"};
  settings.fallback = {f[kFallback], "default"};
  settings.hold = {"off", "default"};

  {
    const bool enabled = (numbers[0] & 0x400) != 0;
    const std::string json = tlhost::FormatStatusJson(f[kComponent], enabled, r, settings);
    Value root;
    Require(fuzzjson::Parse(json, root) && root.Is(Value::Kind::kObject));
    CheckText(At(root, {"component"}), f[kComponent]);
    CheckText(At(root, {"dataDirectory"}), f[kDataDir]);
    CheckText(At(root, {"configurationFile", "path"}), f[kConfigFile]);
    CheckText(At(root, {"serviceConfiguration", "path"}), f[kServiceConfig]);
    CheckText(At(root, {"server", "value"}), f[kServer]);
    CheckText(At(root, {"fallback", "value"}), f[kFallback]);
    CheckText(At(root, {"ledger", "path"}), f[kLedgerFile]);
    if (!r.oldestWaiting.empty()) CheckText(At(root, {"queue", "oldest", "name"}), f[kOldest]);
    const Value* passed = At(root, {"queue", "passedOver"});
    Require(passed != nullptr && passed->items.size() == 1);
    CheckText(passed->items[0].Member("name"), f[kPassedName]);
    CheckText(passed->items[0].Member("reason"), f[kPassedReason]);
    const Value* ledger = At(root, {"ledger", "lastLines"});
    Require(ledger != nullptr && ledger->items.size() == 2);
    for (size_t i = 0; i < 2; ++i) {
      const std::string& line = r.ledgerTail[i];
      Require(ledger->items[i].Is(Value::Kind::kObject) &&
              ledger->items[i].members.size() ==
                  std::min(farcall::kSentLedgerFieldCount, Fields(line)));
    }
  }
  return 0;
}
