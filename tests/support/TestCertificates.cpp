/*
 * Makes a temporary certificate authority and server certificates signed by it, using OpenSSL.
 * Each certificate gets a fresh P-256 key, a random serial number and a validity window counted in
 * days from now. The authority's own certificate is self-signed and written at construction. issue
 * signs each server certificate with the authority's key and writes it, with its key, as numbered
 * PEM files into the object's folder. Any OpenSSL failure throws a runtime_error carrying the
 * queued OpenSSL error text.
 */
#include "support/TestCertificates.hpp"

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace test_support {

namespace {

// This is 86400. Multiplying by a long keeps fromDays * secondsPerDay in long arithmetic.
constexpr long secondsPerDay = 24L * 60 * 60;

[[noreturn]] void fail(const std::string& what) {
  char text[256] = "unknown error";
  // ERR_get_error takes the oldest queued error. The rest is cleared so it cannot leak into a
  // later message.
  if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  throw std::runtime_error("test certificates: " + what + ": " + text);
}

using KeyPointer = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertificatePointer = std::unique_ptr<X509, decltype(&X509_free)>;

KeyPointer newKey() {
  KeyPointer key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  if (!key) fail("cannot make a key");
  return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The issuer and subject are needed for "hash", which is computed from the subject's public key,
  // and for "keyid:always", which is taken from the issuer's subject key identifier.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr) fail("cannot make the extension " + value);
  // X509_add_ext stores its own copy, so the extension is freed here in either case.
  const int added = X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
  if (added != 1) fail("cannot add the extension " + value);
}

// A version 3 certificate for `key` named `commonName`, valid between the two day offsets, with a
// random serial number; issuer and signature are the caller's.
CertificatePointer newCertificate(EVP_PKEY* key, const std::string& commonName, int fromDays,
                                  int toDays) {
  CertificatePointer certificate(X509_new(), &X509_free);
  // Version 3 is required for the extensions added later.
  if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1) {
    fail("cannot make a certificate");
  }
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) fail("cannot make a serial number");
  serial[0] &= 0x7f;  // a positive number
  std::unique_ptr<BIGNUM, decltype(&BN_free)> number(BN_bin2bn(serial, sizeof serial, nullptr),
                                                     &BN_free);
  if (!number || BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate.get())) == nullptr) {
    fail("cannot set the serial number");
  }
  // X509_gmtime_adj sets now plus the offset. For fromDays -1 that is 86400 seconds before now, so
  // a fresh certificate is already valid despite clock skew.
  if (X509_gmtime_adj(X509_getm_notBefore(certificate.get()), fromDays * secondsPerDay) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(certificate.get()), toDays * secondsPerDay) == nullptr) {
    fail("cannot set the validity");
  }
  X509_NAME* name = X509_get_subject_name(certificate.get());
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                 -1, 0) != 1 ||
      X509_set_pubkey(certificate.get(), key) != 1) {
    fail("cannot name the certificate");
  }
  return certificate;
}

void writeFile(const std::filesystem::path& path, const std::function<int(BIO*)>& write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "w"), &BIO_free);
  if (!bio || write(bio.get()) != 1) fail("cannot write " + path.string());
}

}  // namespace

// Holds the OpenSSL objects so that the header needs no OpenSSL types.
struct TestCertificateAuthority::Impl {
  KeyPointer key{nullptr, &EVP_PKEY_free};
  CertificatePointer certificate{nullptr, &X509_free};
};

TestCertificateAuthority::TestCertificateAuthority(const std::string& commonName)
    : impl_(std::make_unique<Impl>()) {
  impl_->key = newKey();
  // The authority is valid from a day ago until 365 days from now.
  impl_->certificate = newCertificate(impl_->key.get(), commonName, -1, 365);
  X509* ca = impl_->certificate.get();
  // Issuer equals subject, and the certificate is signed below with its own key, which makes it
  // self-signed.
  if (X509_set_issuer_name(ca, X509_get_subject_name(ca)) != 1) fail("cannot set the issuer");
  addExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  // issue's "keyid:always" reads this identifier from the authority, so it must be present before
  // any server certificate is issued.
  addExtension(ca, ca, NID_subject_key_identifier, "hash");
  // Signing comes after every extension, because the signature covers them.
  if (X509_sign(ca, impl_->key.get(), EVP_sha256()) == 0) fail("cannot sign the CA certificate");
  const std::filesystem::path file = files_.path() / "ca.pem";
  writeFile(file, [&](BIO* bio) { return PEM_write_bio_X509(bio, ca); });
  caFile_ = file.string();
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

ServerCertificate TestCertificateAuthority::issue(const std::vector<std::string>& subjectAltNames,
                                                  int fromDays, int toDays) {
  KeyPointer key = newKey();
  std::string names;
  for (const std::string& name : subjectAltNames) names += (names.empty() ? "" : ",") + name;
  CertificatePointer certificate = newCertificate(key.get(), "wall test node", fromDays, toDays);
  X509* server = certificate.get();
  X509* ca = impl_->certificate.get();
  if (X509_set_issuer_name(server, X509_get_subject_name(ca)) != 1) fail("cannot set the issuer");
  addExtension(server, ca, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(server, ca, NID_key_usage, "critical,digitalSignature");
  addExtension(server, ca, NID_ext_key_usage, "serverAuth");
  addExtension(server, ca, NID_authority_key_identifier, "keyid:always");
  if (!names.empty()) addExtension(server, ca, NID_subject_alt_name, names);
  // The server certificate is signed with the authority's key, not its own key.
  if (X509_sign(server, impl_->key.get(), EVP_sha256()) == 0) fail("cannot sign a certificate");

  // The stems server1, server2 and so on keep each issued pair in its own files.
  const std::string stem = "server" + std::to_string(++issued_);
  const std::filesystem::path certificateFile = files_.path() / (stem + ".pem");
  const std::filesystem::path keyFile = files_.path() / (stem + ".key");
  writeFile(certificateFile, [&](BIO* bio) { return PEM_write_bio_X509(bio, server); });
  writeFile(keyFile, [&](BIO* bio) {
    // The null cipher writes the key unencrypted, so a server can load it without a passphrase.
    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return {certificateFile.string(), keyFile.string()};
}

}  // namespace test_support
