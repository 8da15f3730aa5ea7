#include "hostservices/cert_helper.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <mutex>

#include "hostservices/hex_text.h"
#include "hostservices/settings.h"
#include "platform/file_identity.h"
#include "platform/text_conversion.h"

namespace tl {
namespace {

struct ReasonMapping {
  int x509Error;
  uint32_t code;
};

// The one place where OpenSSL's verification reasons become the helper's codes.
constexpr ReasonMapping kReasonTable[] = {
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, kCertErrUntrustedRoot},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, kCertErrUntrustedRoot},
    {X509_V_ERR_CERT_UNTRUSTED, kCertErrUntrustedRoot},
    {X509_V_ERR_CERT_REJECTED, kCertErrUntrustedRoot},
    {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, kCertErrSelfSigned},
    {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, kCertErrSelfSigned},
    {X509_V_ERR_CERT_HAS_EXPIRED, kCertErrExpired},
    {X509_V_ERR_CERT_NOT_YET_VALID, kCertErrNotYetValid},
    {X509_V_ERR_CERT_SIGNATURE_FAILURE, kCertErrBadSignature},
    {X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE, kCertErrBadSignature},
    {X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY, kCertErrBadSignature},
    {X509_V_ERR_HOSTNAME_MISMATCH, kCertErrNameMismatch},
    {X509_V_ERR_IP_ADDRESS_MISMATCH, kCertErrNameMismatch},
    {X509_V_ERR_EMAIL_MISMATCH, kCertErrNameMismatch},
    {X509_V_ERR_CERT_REVOKED, kCertErrRevoked},
    {X509_V_ERR_INVALID_CA, kCertErrInvalidCa},
    {X509_V_ERR_INVALID_PURPOSE, kCertErrInvalidCa},
    {X509_V_ERR_PATH_LENGTH_EXCEEDED, kCertErrInvalidCa},
    {X509_V_ERR_INVALID_NON_CA, kCertErrInvalidCa},
    {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, kCertErrLeafSignature},
    {X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD, kCertErrBadDateField},
    {X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD, kCertErrBadDateField},
    {X509_V_ERR_CERT_CHAIN_TOO_LONG, kCertErrChainTooLong},
    {X509_V_ERR_UNABLE_TO_GET_CRL, kCertErrRevocationUnknown},
    {X509_V_ERR_CRL_HAS_EXPIRED, kCertErrRevocationUnknown},
    {X509_V_ERR_CRL_NOT_YET_VALID, kCertErrRevocationUnknown},
    {X509_V_ERR_CRL_SIGNATURE_FAILURE, kCertErrRevocationUnknown},
    {X509_V_ERR_KEYUSAGE_NO_CERTSIGN, kCertErrKeyUsage},
    {X509_V_ERR_KEYUSAGE_NO_DIGITAL_SIGNATURE, kCertErrKeyUsage},
    {X509_V_ERR_PERMITTED_VIOLATION, kCertErrNameConstraints},
    {X509_V_ERR_EXCLUDED_VIOLATION, kCertErrNameConstraints},
    {X509_V_ERR_SUBTREE_MINMAX, kCertErrNameConstraints},
    {X509_V_ERR_EE_KEY_TOO_SMALL, kCertErrWeakKey},
    {X509_V_ERR_CA_KEY_TOO_SMALL, kCertErrWeakKey},
    {X509_V_ERR_CA_MD_TOO_WEAK, kCertErrWeakKey},
};

struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct StoreCtxFree {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};

// What identifies one version of a trust store's file: a file replaced or rewritten (a CA added,
// a bundle updated) is read again, an unchanged one never.
struct TrustFileVersion {
  bool systemStore = false;  // the system's file and directory, not a configured file
  std::string path;
  bool present = false;
  platform::FileIdentity identity;

  static TrustFileVersion Of(bool systemStore, const std::string& path) {
    TrustFileVersion v;
    v.systemStore = systemStore;
    v.path = path;
    v.present = platform::GetFileIdentity(path, v.identity) == 0;
    return v;
  }
  bool Same(const TrustFileVersion& o) const {
    return systemStore == o.systemStore && path == o.path && present == o.present &&
           identity == o.identity;
  }
};

// The trust store of this verification: the configured CA file, else the system's. Built once
// for the process (building the system's bundle costs milliseconds a post) and again only when
// the setting or its file changes; each verification holds a reference of its own.
// `triedFile`, when given, receives the file the store is built from.
std::unique_ptr<X509_STORE, StoreFree> LoadTrustStore(std::string* triedFile = nullptr) {
  static std::mutex mutex;
  // Freed with the library (a host that unloads it keeps nothing of it).
  static std::unique_ptr<X509_STORE, StoreFree> kept;
  static TrustFileVersion cachedVersion;
  const std::string caFile = CaFileNow();
  const TrustFileVersion version = TrustFileVersion::Of(
      caFile.empty(), caFile.empty() ? std::string(X509_get_default_cert_file()) : caFile);
  if (triedFile != nullptr) *triedFile = version.path;
  std::lock_guard<std::mutex> g(mutex);
  if (!kept || !version.Same(cachedVersion)) {
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store) return store;
    const int ok = caFile.empty() ? X509_STORE_set_default_paths(store.get())
                                  : X509_STORE_load_file(store.get(), caFile.c_str());
    if (ok != 1) return std::unique_ptr<X509_STORE, StoreFree>();
    kept = std::move(store);
    cachedVersion = version;
  }
  X509_STORE_up_ref(kept.get());
  return std::unique_ptr<X509_STORE, StoreFree>(kept.get());
}

bool IsAddressLiteral(const std::string& name) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

std::wstring Thumbprint(X509* leaf) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  std::wstring text;
  if (X509_digest(leaf, EVP_sha1(), md, &length) != 1) return text;
  AppendHex(md, length, text, HexCase::kUpper);
  return text;
}

}  // namespace

bool IsCertTrustFailure(uint32_t code) {
  switch (code) {
    case kCertErrUntrustedRoot:
    case kCertErrSelfSigned:
    case kCertErrExpired:
    case kCertErrNotYetValid:
    case kCertErrBadSignature:
    case kCertErrNameMismatch:
    case kCertErrRevoked:
    case kCertErrInvalidCa:
    case kCertErrLeafSignature:
      return true;
    default:
      return code >= kCertErrBadDateField && code <= kCertErrOtherTrustFailure;
  }
}

uint32_t MapX509VerifyError(int x509Error) {
  if (x509Error == X509_V_OK) return 0;
  for (const ReasonMapping& m : kReasonTable) {
    if (m.x509Error == x509Error) return m.code;
  }
  return kCertErrOtherTrustFailure;
}

const char* DescribeX509VerifyError(uint32_t x509Error) {
  return X509_verify_cert_error_string(static_cast<long>(x509Error));
}

bool UseTrustStore(ssl_ctx_st* context, std::string& triedFile) {
  const auto store = LoadTrustStore(&triedFile);
  if (!store) return false;
  SSL_CTX_set1_cert_store(context, store.get());
  return true;
}

bool RequireServerName(x509_store_ctx_st* store, const std::wstring& serverName) {
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(store);
  const std::string name = platform::WideToUtf8(serverName);
  if (param == nullptr || name.empty()) return false;
  const int nameSet = IsAddressLiteral(name) ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str())
                                             : X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0);
  // The subject's common name is never a name of the server: only the alternative names count.
  X509_VERIFY_PARAM_set_hostflags(
      param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  return nameSet == 1;
}

CCertHelper::CCertHelper(uint32_t& status, uint32_t /*flags*/, const std::wstring& /*name*/) {
  status = 0;
}

uint32_t CCertHelper::VerifyServerCertificate(x509_store_ctx_st* store, eCertContextID contextId,
                                              const std::wstring& serverName,
                                              std::wstring& thumbprint, uint32_t& detail,
                                              eCertVerifyRevocationType revocation,
                                              bool allowPartialChain, uint32_t maxDepth) {
  thumbprint.clear();
  detail = 0;
  if (store == nullptr || serverName.empty() || contextId != kCertContextServer) {
    return kCertErrInvalidArgument;
  }
  if (revocation != kRevocationCheckNone) return kCertErrNotSupported;
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (leaf == nullptr) return kCertErrInvalidArgument;
  thumbprint = Thumbprint(leaf);

  auto trust = LoadTrustStore();
  if (!trust) return kCertErrTrustStore;
  std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
  if (!ctx) return kCertErrOutOfMemory;
  if (X509_STORE_CTX_init(ctx.get(), trust.get(), leaf, X509_STORE_CTX_get0_untrusted(store)) != 1) {
    return kCertErrOutOfMemory;
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  // The handshake's security level (keys and digests too weak), so that the helper refuses, in
  // its own code, what the handshake would refuse after it.
  const X509_VERIFY_PARAM* handshake = X509_STORE_CTX_get0_param(store);
  if (handshake != nullptr && X509_VERIFY_PARAM_get_auth_level(handshake) > 0) {
    X509_VERIFY_PARAM_set_auth_level(param, X509_VERIFY_PARAM_get_auth_level(handshake));
  }
  if (allowPartialChain) X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  if (maxDepth != 0xFFFFFFFFu) X509_VERIFY_PARAM_set_depth(param, static_cast<int>(maxDepth & 0x7FFFFFFF));
  if (!RequireServerName(ctx.get(), serverName)) return kCertErrInvalidArgument;

  if (X509_verify_cert(ctx.get()) == 1) return 0;
  const int reason = X509_STORE_CTX_get_error(ctx.get());
  detail = static_cast<uint32_t>(reason);
  // A failed check that names no reason is still a refusal.
  return reason == X509_V_OK ? kCertErrOtherTrustFailure : MapX509VerifyError(reason);
}

}  // namespace tl
