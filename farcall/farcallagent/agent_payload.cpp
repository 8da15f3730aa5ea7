// The report payload: level 1 [7, machine id, 3, level 2], level 2 [period start, period end,
// level 3], level 3 the identity and quality-data dictionary. Every report file is this tree.
#include "farcall/farcallagent/farcall_agent.h"
#include "farcall/version.h"
#include "hostservices/applog.h"
#include "hostservices/clock.h"

namespace {

constexpr int64_t kMessageTypesId = 7;
constexpr int64_t kProtocolVersionNumber = 3;
const char kFarcallFormatVersion[] = "1.0";

// Times are unsigned 32-bit seconds, stored zero-extended so a report never holds a negative one.
int64_t TimeValue(uint32_t seconds) { return static_cast<int64_t>(seconds); }

}  // namespace

bool CFarcallAgent::InitFarcallPayload() {
  static const char kFn[] = "CFarcallAgent::InitFarcallPayload";
  const bool rebuild = payload_.Count() != 0;
  if (rebuild && payloadWhole_) {
    // Level 3 is tried on its own first: a report without its identity must never leave, so when
    // it cannot be had the previous payload stays, whole, and goes on serving the reports.
    CBencodeDictionary trial(true);
    if (!BuildLevel3Payload(trial)) {
      TL_LOG(kFn, 'E', "The payload cannot be rebuilt; the reports keep the previous one");
      return false;
    }
  }
  const uint32_t periodStart = collectionPeriodStart_;
  // The old tree goes, and with it the quality data it held: nothing may point into it, and the
  // module files behind that data stay for a later cycle to read again.
  payloadWhole_ = false;
  payload_.Clear();
  qualityData_ = nullptr;
  store_.Pending().ForgetAll();
  if (!BuildLevel1Payload(payload_)) {
    TL_LOG(kFn, 'E', "Failed to create level 1 payload");
    return false;
  }
  CBencodeList* level2 = nullptr;
  if (!payload_.Append(level2)) {
    TL_LOG(kFn, 'E', "Failed to create level 2 payload");
    return false;
  }
  if (!BuildLevel2Payload(*level2)) {
    TL_LOG(kFn, 'E', "Failed to create level 2 payload");
    return false;
  }
  // A rebuild starts no new period: the next report covers the time since the last one, as it
  // does on a machine whose payload is never rebuilt.
  if (rebuild) collectionPeriodStart_ = periodStart;
  CBencodeDictionary* level3 = nullptr;
  if (!level2->Append(level3)) {
    TL_LOG(kFn, 'E', "Failed to create level 3 payload");
    return false;
  }
  if (!level3->Get("QualityImprovementData", qualityData_, true)) {
    qualityData_ = nullptr;
    TL_LOG(kFn, 'E', "Failed to create QualityImprovementData dictionary");
    return false;
  }
  payloadWhole_ = BuildLevel3Payload(*level3);
  return payloadWhole_;
}

bool CFarcallAgent::BuildLevel1Payload(CBencodeList& list) {
  static const char kFn[] = "CFarcallAgent::BuildLevel1Payload";
  if (!list.Append(kMessageTypesId)) {
    TL_LOG(kFn, 'E', "Failed to append message_types_id to list");
    return false;
  }
  if (!list.Append(machineId_)) {
    TL_LOG(kFn, 'E', "Failed to append authentication_string to list");
    return false;
  }
  if (!list.Append(kProtocolVersionNumber)) {
    TL_LOG(kFn, 'E', "Failed to append protocol_version_number to list");
    return false;
  }
  return true;
}

bool CFarcallAgent::BuildLevel2Payload(CBencodeList& list) {
  static const char kFn[] = "CFarcallAgent::BuildLevel2Payload";
  const uint32_t now = tl::GetCurrentTimeSeconds();
  if (collectionPeriodStart_ == 0) collectionPeriodStart_ = now;
  if (!list.Append(TimeValue(collectionPeriodStart_))) {
    TL_LOG(kFn, 'E', "Failed to append unix_timestamp_of_collection_period_start to list");
    return false;
  }
  collectionPeriodStart_ = now;
  if (!list.Append(TimeValue(collectionPeriodStart_))) {
    TL_LOG(kFn, 'E', "Failed to append unix_timestamp_of_collection_period_end to list");
    return false;
  }
  return true;
}

bool CFarcallAgent::UpdateLevel2Payload(CBencodeList& list) {
  static const char kFn[] = "CFarcallAgent::UpdateLevel2Payload";
  if (!payloadWhole_) {
    // Its identity is missing: no report is written from it until a build succeeds.
    TL_LOG(kFn, 'E', "The payload is incomplete: no report is written until it is built again");
    return false;
  }
  CBencode* start = list[0];
  if (start == nullptr || !start->Set(TimeValue(collectionPeriodStart_))) {
    TL_LOG(kFn, 'E', "Failed to update timestamp of the last report sent");
    return false;
  }
  collectionPeriodStart_ = tl::GetCurrentTimeSeconds();
  CBencode* end = list[1];
  if (end == nullptr || !end->Set(TimeValue(collectionPeriodStart_))) {
    TL_LOG(kFn, 'E', "Failed to update timestamp of the current report sent");
    return false;
  }
  return true;
}

bool CFarcallAgent::BuildLevel3Payload(CBencodeDictionary& dictionary) {
  static const char kFn[] = "CFarcallAgent::BuildLevel3Payload";
  if (!InsertOSDetails(dictionary)) {
    TL_LOG(kFn, 'E', "Failed to insert OS details to level 3 dictionary");
    return false;
  }
  if (!dictionary.Set("FarcallFormatVersion", std::string(kFarcallFormatVersion))) {
    TL_LOG(kFn, 'E', "Failed to insert \"FarcallFormatVersion\" to level 3 dictionary");
    return false;
  }
  if (!dictionary.Set("TLVersion", std::string(FARCALL_BUILD_VERSION))) {
    TL_LOG(kFn, 'E', "Failed to insert \"TLVersion\" to level 3 dictionary");
    return false;
  }
  if (!dictionary.Set("MachineId", machineId_)) {
    TL_LOG(kFn, 'E', "Failed to insert \"MachineId\" to level 3 dictionary");
    return false;
  }
  if (!udid_.empty() && !dictionary.Set("UDID", udid_)) {
    TL_LOG(kFn, 'E', "Failed to insert \"UDID\" to level 3 dictionary");
    return false;
  }
  if (!customerId_.empty() && !dictionary.Set("CustomerId", customerId_)) {
    TL_LOG(kFn, 'E', "Failed to insert \"CustomerId\" to level 3 dictionary");
    return false;
  }
  if (!dnsHash_.empty() && !dictionary.Set("DNSHash", dnsHash_)) {
    TL_LOG(kFn, 'E', "Failed to insert \"DNSHASH\" to level 3 dictionary");
    return false;
  }
  return true;
}
