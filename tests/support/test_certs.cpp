/*
 * Builds a small certificate hierarchy with OpenSSL and writes it as PEM files. MakeTestPki
 * creates two CAs in memory, then Issue makes a key and certificate for each case, the bad ones
 * departing from the valid one in a single respect. MakeCert does the building and signing, and
 * needs the issuer's certificate finished first, since it takes the name and key identifier from
 * it. Failures that are checked end in Fail, which aborts, so callers get no error to handle.
 * SharedTestPki keeps one such set for the whole process.
 */
#include "tests/support/test_certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "tests/support/temp_dir.h"

namespace testsupport {
namespace {

constexpr long kDay = 86400;
// 127.0.0.2 too: a receiver bound to another loopback address is reached with the same trust.
const char kServerNames[] = "DNS:localhost,IP:127.0.0.1,IP:127.0.0.2,IP:::1";

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "test certificates: %s failed\n", what);
  std::abort();
}

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key NewKey() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) Fail("EVP_EC_gen");
  return key;
}

// OpenSSL parses value in the context of both certificates: "hash" digests the subject's public
// key, "keyid:always" copies the issuer's key identifier. X509_add_ext stores a copy, so ext is
// still owned and freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) Fail("X509_add_ext");
  X509_EXTENSION_free(ext);
}

struct CertSpec {
  const char* commonName;
  long notBeforeOffset;  // seconds from now
  long notAfterOffset;
  const char* subjectAltNames;  // null for a CA, or a leaf named by its common name only
  bool isCa;
  bool sha1 = false;  // a digest too weak for today's security levels
};

// Signs a certificate for `key`; with a null issuer it is self-signed.
Cert MakeCert(const CertSpec& profile, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
  Cert cert(X509_new());
  if (!cert) Fail("X509_new");
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) Fail("RAND_bytes");
  // With the top bit clear the serial stays below 2^127, so its DER integer needs no extra leading
  // zero byte and fits in 16.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // A null base time means now, and the offset is in seconds: the expired certificate runs from
  // -2592000 to -86400, thirty days ago to one day ago.
  X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, profile.notBeforeOffset, nullptr);
  X509_time_adj_ex(X509_getm_notAfter(cert.get()), 0, profile.notAfterOffset, nullptr);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Farcall tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(profile.commonName), -1, -1, 0);
  // A self-signed certificate is its own issuer, which works only because its subject name and
  // public key are already set by this point.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // The issuer must already carry a subject key identifier, which MakeCert adds to each
  // certificate just above.
  if (issuer != nullptr) AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (profile.isCa) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    if (profile.subjectAltNames != nullptr) {
      AddExtension(cert.get(), signer, NID_subject_alt_name, profile.subjectAltNames);
    }
  }
  // Signing comes last because the signature covers the fields and extensions set above; X509_sign
  // returns the signature's size, or 0 on failure.
  if (X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key,
                profile.sha1 ? EVP_sha1() : EVP_sha256()) <= 0) {
    Fail("X509_sign");
  }
  return cert;
}

void WriteCert(const std::string& path, X509* cert) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr || PEM_write_X509(f, cert) != 1) Fail("PEM_write_X509");
  std::fclose(f);
}

void WriteKey(const std::string& path, EVP_PKEY* key) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr || PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    Fail("PEM_write_PrivateKey");
  }
  std::fclose(f);
}

TestCertificate Issue(const std::string& directory, const std::string& stem, const CertSpec& profile,
                      X509* issuer, EVP_PKEY* issuerKey) {
  Key key = NewKey();
  Cert cert = MakeCert(profile, key.get(), issuer, issuerKey);
  TestCertificate out{directory + "/" + stem + ".crt", directory + "/" + stem + ".key"};
  WriteCert(out.certFile, cert.get());
  WriteKey(out.keyFile, key.get());
  return out;
}

}  // namespace

TestPki MakeTestPki(const std::string& directory) {
  TestPki pki;
  Key caKey = NewKey();
  Cert ca = MakeCert({"Farcall Test CA", -kDay, 365 * kDay, nullptr, true}, caKey.get(), nullptr,
                     nullptr);
  pki.caFile = directory + "/ca.crt";
  WriteCert(pki.caFile, ca.get());
  // This CA is never written to a file and TestPki holds no path to it, so a client trusting only
  // caFile cannot complete the chain of other_ca.
  Key otherKey = NewKey();
  Cert other = MakeCert({"Untrusted Test CA", -kDay, 365 * kDay, nullptr, true}, otherKey.get(),
                        nullptr, nullptr);

  pki.valid = Issue(directory, "valid", {"localhost", -kDay, 30 * kDay, kServerNames, false},
                    ca.get(), caKey.get());
  pki.expired = Issue(directory, "expired", {"localhost", -30 * kDay, -kDay, kServerNames, false},
                      ca.get(), caKey.get());
  pki.notYetValid = Issue(directory, "not_yet_valid",
                          {"localhost", kDay, 30 * kDay, kServerNames, false}, ca.get(), caKey.get());
  pki.wrongHost = Issue(directory, "wrong_host",
                        {"feedback.example.invalid", -kDay, 30 * kDay,
                         "DNS:feedback.example.invalid", false},
                        ca.get(), caKey.get());
  pki.selfSigned = Issue(directory, "self_signed",
                         {"localhost", -kDay, 30 * kDay, kServerNames, false}, nullptr, nullptr);
  pki.otherCa = Issue(directory, "other_ca", {"localhost", -kDay, 30 * kDay, kServerNames, false},
                      other.get(), otherKey.get());
  pki.noSan = Issue(directory, "no_san", {"localhost", -kDay, 30 * kDay, nullptr, false}, ca.get(),
                    caKey.get());
  pki.weakDigest = Issue(directory, "weak_digest",
                         {"localhost", -kDay, 30 * kDay, kServerNames, false, true}, ca.get(),
                         caKey.get());
  return pki;
}

const TestPki& SharedTestPki() {
  static TempDir* directory = new TempDir();  // removed by its owner at exit below
  // Static initialisation runs the lambda once, even with concurrent first calls. The exit handler
  // is registered before the files are made, and the returned paths lead to files only until it
  // deletes the directory.
  static const TestPki pki = [] {
    std::atexit([] { delete directory; });
    return MakeTestPki(directory->path());
  }();
  return pki;
}

}  // namespace testsupport
