#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/TestPaths.hpp"

namespace test_support {

/// A server's certificate and private key as PEM files.
struct ServerCertificate {
  std::string certificateFile;
  std::string privateKeyFile;
};

/// A throw-away certificate authority made with OpenSSL when the object is made (a P-256 key, a
/// self-signed certificate with the common name given), and server certificates it signs. Every
/// file lies in a temporary folder that goes with the object: no key outlives the test.
class TestCertificateAuthority {
public:
  explicit TestCertificateAuthority(const std::string& commonName = "Wall Test CA");
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  /// The authority's own certificate (PEM), to be trusted by a client.
  const std::string& certificateFile() const { return caFile_; }

  /// Issues a server certificate for `subjectAltNames` (entries such as "DNS:localhost" or
  /// "IP:127.0.0.1"), valid from `fromDays` to `toDays` days after now (negative: in the past).
  ServerCertificate issue(const std::vector<std::string>& subjectAltNames, int fromDays = -1,
                          int toDays = 30);

  /// A folder of its own for other test files.
  std::filesystem::path directory() const { return files_.path(); }

private:
  struct Impl;
  TempDir files_;
  std::string caFile_;
  std::unique_ptr<Impl> impl_;
  int issued_ = 0;
};

}  // namespace test_support
