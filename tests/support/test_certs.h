// Certificates made at test time (never committed): a test CA, a server certificate for
// 127.0.0.1, 127.0.0.2, ::1 and localhost that chains to it, and the bad ones a client must
// refuse.
#ifndef TESTS_SUPPORT_TEST_CERTS_H
#define TESTS_SUPPORT_TEST_CERTS_H

#include <string>

namespace testsupport {

struct TestCertificate {
  std::string certFile;  // PEM
  std::string keyFile;   // PEM, unencrypted
};

struct TestPki {
  std::string caFile;           // the trusted test CA (what TL_CA_FILE names in tests)
  TestCertificate valid;        // 127.0.0.1, 127.0.0.2, ::1, localhost; signed by the CA
  TestCertificate expired;      // as valid, but its validity ended yesterday
  TestCertificate notYetValid;  // as valid, but valid from tomorrow
  TestCertificate wrongHost;    // signed by the CA for another name only
  TestCertificate selfSigned;   // the right names, signed by itself
  TestCertificate otherCa;      // the right names, signed by a CA nobody trusts
  TestCertificate noSan;        // CN=localhost and no subject alternative names; signed by the CA
  TestCertificate weakDigest;   // as valid, but the CA signed it with SHA-1
};

// Writes a fresh set into `directory`; aborts the test program when OpenSSL fails.
TestPki MakeTestPki(const std::string& directory);

// One set per test program, in a directory removed at exit.
const TestPki& SharedTestPki();

}  // namespace testsupport

#endif
