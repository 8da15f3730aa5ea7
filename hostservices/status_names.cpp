/*
 * Gives a 32-bit status code its short English name by scanning one constant table from top to
 * bottom. Most rows take their codes from the headers of the families they belong to, and the
 * exported results pass through a cast first so that all are compared as unsigned numbers. The
 * names are string literals, so a returned pointer stays valid and is never freed.
 */
#include "hostservices/status_names.h"

#include "hostservices/cert_helper.h"
#include "hostservices/http_session.h"
#include "hostservices/status_codes.h"
#include "hostservices/xml_parser.h"
#include "include/farcall/tl_statuscode.h"

namespace tl {
namespace {

// Does not own its text; name has to point to storage that lasts as long as the table.
struct NamedCode {
  uint32_t code;
  const char* name;
};

// The conversion keeps the 32 bits of a negative result: -9999 becomes 0xFFFFD8F1. Being
// constexpr, it lets the table be a compile-time constant.
constexpr uint32_t Exported(TL_STATUSCODE code) { return static_cast<uint32_t>(code); }

// A code should stand here once, since the first match wins and a second row would never be
// reached. Names may repeat: "invalid argument" and "not found" each serve both a host library
// code and an exported one, so a name cannot be turned back into its code and a log needs the
// number beside it. The uploader's rows are plain numbers, so the compiler will not notice if that
// family changes; they must be kept in step by hand.
constexpr NamedCode kNames[] = {
    {kOk, "success"},
    {kErrInvalidArgument, "invalid argument"},
    {kErrNoTimerArmed, "no timer armed"},
    {kErrOutOfMemory, "out of memory"},
    {kErrNotFound, "not found"},
    {kErrIo, "input/output error"},
    {kErrWaitTimeout, "wait timed out"},
    {kErrInstanceMissing, "no such instance"},

    {kErrXmlOpen, "XML file cannot be opened"},
    {kErrXmlRead, "XML file cannot be read"},
    {kErrXmlMalformed, "XML not well-formed"},
    {kErrXmlEntity, "XML entity refused"},
    {kErrXmlNoMemory, "XML parser out of memory"},
    {kErrXmlValidate, "XML validation not offered"},

    {kHttpErrNoContentLength, "no content length"},
    {kHttpErrInvalidArgument, "HTTP invalid argument"},
    {kHttpErrNotSupported, "HTTP option not supported"},
    {kHttpErrNoRequest, "no open HTTP request"},
    {kHttpErrInit, "HTTP transport cannot be set up"},
    {kHttpErrBadUrl, "not an https URL with a host"},
    {kHttpErrConnect, "connect failed"},
    {kHttpErrConnectTimeout, "connect timed out"},
    {kHttpErrTls, "TLS handshake failed"},
    {kHttpErrStalled, "transfer stalled"},
    {kHttpErrSend, "connection broke while sending"},
    {kHttpErrReceive, "connection broke while receiving"},
    {kHttpErrProtocol, "answer is not valid HTTP"},
    {kHttpErrCancelled, "transfer cancelled"},
    {kHttpErrResponseTooLarge, "response too large"},
    {kHttpErrDeadline, "transfer outlasted its deadline"},

    {kCertErrInvalidArgument, "certificate check: invalid argument"},
    {kCertErrTrustStore, "trust store cannot be loaded"},
    {kCertErrOutOfMemory, "certificate check: out of memory"},
    {kCertErrNotSupported, "certificate check not supported"},
    {kCertErrUntrustedRoot, "certificate: untrusted root"},
    {kCertErrSelfSigned, "certificate: self-signed"},
    {kCertErrExpired, "certificate: expired"},
    {kCertErrNotYetValid, "certificate: not yet valid"},
    {kCertErrBadSignature, "certificate: bad signature"},
    {kCertErrNameMismatch, "certificate: name mismatch"},
    {kCertErrRevoked, "certificate: revoked"},
    {kCertErrInvalidCa, "certificate: issuer may not issue"},
    {kCertErrLeafSignature, "certificate: issuer not in the chain"},
    {kCertErrBadDateField, "certificate: bad date field"},
    {kCertErrChainTooLong, "certificate: chain too long"},
    {kCertErrRevocationUnknown, "certificate: revocation unknown"},
    {kCertErrKeyUsage, "certificate: key usage"},
    {kCertErrNameConstraints, "certificate: name constraints"},
    {kCertErrWeakKey, "certificate: weak key"},
    {kCertErrOtherTrustFailure, "certificate: not trusted"},

    // The uploader's family (farcall/fileuploader), which sits above this library.
    {0xFE9D0001, "uploader has no session"},
    {0xFE9D0002, "certificate callback without arguments"},
    {0xFE9D000A, "answer without content length"},
    {0xFE9D000C, "post cancelled"},
    {0xFE9D0010, "server busy, try again"},
    {0xFE9D0011, "server refused the report"},
    {0xFE9D0012, "server answered before it had the whole body"},

    {Exported(TL_STATUS_FAILURE), "failure"},
    {Exported(TL_STATUS_FILE_ERROR), "file error"},
    {Exported(TL_STATUS_INVALID_ARGUMENT), "invalid argument"},
    {Exported(TL_STATUS_BUFFER_TOO_SMALL), "buffer too small"},
    {Exported(TL_STATUS_NOT_FOUND), "not found"},
    {Exported(TL_STATUS_IN_USE), "in use"},
    {Exported(TL_STATUS_LOAD_ERROR), "load error"},
};

}  // namespace

const char* StatusCodeName(uint32_t code) {
  for (const NamedCode& entry : kNames) {
    // For example, 0xFE010005 matches the sixth row and gives "input/output error".
    if (entry.code == code) return entry.name;
  }
  // Callers must test for null before building a string from the result, as JournalFields does.
  return nullptr;
}

}  // namespace tl
