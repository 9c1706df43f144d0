#pragma once

#include <cstddef>
#include <string>

// OpenSSL's certificate store (X509_STORE), declared here so that users of this header need no
// OpenSSL headers.
struct x509_store_st;

namespace node {

/// Reads the PEM file at `path` and adds each certificate in it to `store` (when not null);
/// yields how many certificates it holds. Other PEM blocks (keys, revocation lists) are skipped.
/// Throws CertificateFileError when the file cannot be read, is malformed or holds no
/// certificate.
std::size_t addTrustedCertificates(const std::string& path, x509_store_st* store);

/// Checks that the PEM file at `path` can serve as the trusted certificates of a connection:
/// throws what addTrustedCertificates throws.
void checkTrustedCertificates(const std::string& path);

}  // namespace node
