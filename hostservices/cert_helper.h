// The host library's server-certificate check: a presented chain is trusted only when it leads to
// the trust store (TL_CA_FILE, else the system's CA bundle), every certificate is inside its
// validity dates, and the server name matches the leaf's subject alternative names (DNS names, or
// an IP address for an address literal; never the subject's common name). There is no mode that skips any of these checks.
//
// The trust store is built once for the process and again only when TL_CA_FILE or its file (or
// the system's bundle) changes; every verification checks the chain afresh against it.
//
// Thread rule: one helper per thread; the helper keeps no state between verifications.
#ifndef HOSTSERVICES_CERT_HELPER_H
#define HOSTSERVICES_CERT_HELPER_H

#include <cstdint>
#include <string>

#include "hostservices/status_names.h"

struct x509_store_ctx_st;  // OpenSSL's X509_STORE_CTX
struct ssl_ctx_st;        // OpenSSL's SSL_CTX

namespace tl {

// Which certificate of a connection is being verified.
enum eCertContextID : uint32_t {
  kCertContextServer = 1,
};

enum eCertVerifyRevocationType : uint32_t {
  kRevocationCheckChain = 0,    // not offered: there is no revocation source
  kRevocationCheckEndCert = 1,  // not offered
  kRevocationCheckNone = 2,
};

// Trust failures: the chain was checked and is not to be trusted. X(constant, value, name).
#define TL_CERT_TRUST_FAILURE_CODES(X)                                                             \
  /* no path to a trusted issuer */                                                                \
  X(kCertErrUntrustedRoot, 0xFE210010, "certificate: untrusted root")                              \
  X(kCertErrSelfSigned, 0xFE210012, "certificate: self-signed")                                    \
  X(kCertErrExpired, 0xFE210013, "certificate: expired")                                           \
  X(kCertErrNotYetValid, 0xFE210014, "certificate: not yet valid")                                 \
  X(kCertErrBadSignature, 0xFE210015, "certificate: bad signature")                                \
  X(kCertErrNameMismatch, 0xFE210016, "certificate: name mismatch")                                \
  X(kCertErrRevoked, 0xFE210017, "certificate: revoked")                                           \
  X(kCertErrInvalidCa, 0xFE210027, "certificate: issuer may not issue")                            \
  X(kCertErrLeafSignature, 0xFE210029, "certificate: issuer not in the chain")                   \
  X(kCertErrBadDateField, 0xFE21003A, "certificate: bad date field")                               \
  X(kCertErrChainTooLong, 0xFE21003B, "certificate: chain too long")                               \
  X(kCertErrRevocationUnknown, 0xFE21003C, "certificate: revocation unknown")                      \
  X(kCertErrKeyUsage, 0xFE21003D, "certificate: key usage")                                        \
  X(kCertErrNameConstraints, 0xFE21003E, "certificate: name constraints")                          \
  X(kCertErrWeakKey, 0xFE21003F, "certificate: weak key")                                          \
  X(kCertErrOtherTrustFailure, 0xFE210040, "certificate: not trusted")
// Failures to check at all.
#define TL_CERT_CHECK_FAILURE_CODES(X)                                                             \
  X(kCertErrInvalidArgument, 0xFE210001, "certificate check: invalid argument")                    \
  X(kCertErrTrustStore, 0xFE210002, "trust store cannot be loaded")                                \
  X(kCertErrOutOfMemory, 0xFE210003, "certificate check: out of memory")                           \
  X(kCertErrNotSupported, 0xFE210004, "certificate check not supported")
TL_CERT_TRUST_FAILURE_CODES(TL_STATUS_CONSTANT)
TL_CERT_CHECK_FAILURE_CODES(TL_STATUS_CONSTANT)
inline constexpr StatusName kCertStatusNames[] = {
    TL_CERT_TRUST_FAILURE_CODES(TL_STATUS_NAME) TL_CERT_CHECK_FAILURE_CODES(TL_STATUS_NAME)};

// True for the codes above that mean "checked and not trusted".
bool IsCertTrustFailure(uint32_t code);
// The helper's code for an OpenSSL X509_V_ERR_* reason (one table in cert_helper.cpp); 0 for
// X509_V_OK, kCertErrOtherTrustFailure for a reason the table does not list.
uint32_t MapX509VerifyError(int x509Error);
// OpenSSL's text for a verification reason ("certificate has expired").
const char* DescribeX509VerifyError(uint32_t x509Error);

// Makes the verification of `store` require `serverName` (a DNS name, or an IP address for an
// address literal) among the leaf's subject alternative names; the subject's common name never
// counts. False when the name cannot be set.
bool RequireServerName(x509_store_ctx_st* store, const std::wstring& serverName);

// Makes the process's trust store (the one the helper verifies against) `context`'s own, so that
// a connection's handshake loads no CA file of its own. False when the store cannot be built;
// `triedFile` receives the file it is built from (the configured CA file or the system's).
bool UseTrustStore(ssl_ctx_st* context, std::string& triedFile);

class CCertHelper {
 public:
  // `flags` and `name` are accepted for the library's signature; `status` receives 0.
  CCertHelper(uint32_t& status, uint32_t flags, const std::wstring& name);
  CCertHelper(const CCertHelper&) = delete;
  CCertHelper& operator=(const CCertHelper&) = delete;

  // Verifies the chain the peer presented in `store` (its leaf and untrusted intermediates) for
  // `serverName`. 0 when trusted; a trust-failure code when not; another code when the check could
  // not run. `thumbprint` receives the leaf's SHA-1 fingerprint in upper-case hexadecimal; `detail`
  // receives OpenSSL's verification reason (X509_V_ERR_*, 0 when trusted; X509_verify_cert_error_string
  // names it). `allowPartialChain` accepts a chain that ends at a trusted intermediate;
  // `maxDepth` 0xFFFFFFFF keeps OpenSSL's limit. Does not log.
  uint32_t VerifyServerCertificate(x509_store_ctx_st* store, eCertContextID contextId,
                                   const std::wstring& serverName, std::wstring& thumbprint,
                                   uint32_t& detail, eCertVerifyRevocationType revocation,
                                   bool allowPartialChain, uint32_t maxDepth);
};

}  // namespace tl

#endif
