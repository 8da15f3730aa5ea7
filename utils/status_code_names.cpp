// The exported results' names, registered for StatusCodeName wherever the utilities are built in
// (the library and the agent link the utilities whole, so this file comes with them).
#include "farcall/tl_statuscode.h"
#include "hostservices/status_names.h"

namespace {

// A TL_STATUSCODE is named by its 32 bits: the conversion keeps every bit of the signed value.
#define TL_EXPORTED_STATUS_NAME(constant, value, name) {static_cast<uint32_t>(constant), name},
constexpr tl::StatusName kExportedStatusNames[] = {TL_STATUSCODE_LIST(TL_EXPORTED_STATUS_NAME)};
#undef TL_EXPORTED_STATUS_NAME

const tl::StatusNameFamily kExportedFamily(kExportedStatusNames);

}  // namespace
