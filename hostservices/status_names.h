// Names of the status codes: the host library's (status_codes.h and the families of the HTTP
// session, the certificate helper and the XML parser), the uploader's, and the TL_STATUSCODE
// results of the exported functions. One table, so a code shown in a log or by a tool reads the
// same everywhere.
#ifndef HOSTSERVICES_STATUS_NAMES_H
#define HOSTSERVICES_STATUS_NAMES_H

#include <cstdint>

namespace tl {

// "connect failed" for 0xFE460010, "success" for 0; a TL_STATUSCODE is passed as its 32 bits
// (TL_STATUS_FAILURE is 0xFFFFD8F1). Null for a code none of these families defines.
const char* StatusCodeName(uint32_t code);

}  // namespace tl

#endif
