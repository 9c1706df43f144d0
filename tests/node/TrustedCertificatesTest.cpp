/*
 * Checks the two certificate-file entry points of node against PEM files written into a temporary
 * test CA's folder. addTrustedCertificates must return how many certificates a file holds,
 * counting only CERTIFICATE blocks. checkTrustedCertificates must throw node::CertificateFileError
 * with an exact message for each way a file can fail. Both tests are driven by tables, and each
 * row runs under SCOPED_TRACE with its name, so a failing expectation names its row.
 */
#include "node/TrustedCertificates.hpp"

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "node/Errors.hpp"
#include "support/TempSite.hpp"
#include "support/TestCertificates.hpp"
#include "support/TestPaths.hpp"

namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

TEST(TrustedCertificates, countsTheCertificatesOfAPemFileAndSkipsOtherBlocks) {
  test_support::TestCertificateAuthority ca;
  test_support::TestCertificateAuthority other("Other Test CA");
  const test_support::ServerCertificate server = ca.issue({"DNS:localhost"});
  const std::string caText = test_support::readFile(ca.certificateFile());
  const std::string otherText = test_support::readFile(other.certificateFile());
  const std::string keyText = test_support::readFile(server.privateKeyFile);
  struct Row {
    const char* name;
    std::string content;
    std::size_t count;
  };
  const Row rows[] = {
      {"one certificate", caText, 1},
      {"two certificates", caText + otherText, 2},
      {"text around the blocks", "Wall Test CA\n" + caText + "comment\n" + otherText + "end\n", 2},
      {"a private key beside the certificate", keyText + caText, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row writes the same file, so each row replaces the content of the one before instead
    // of adding to it.
    const std::filesystem::path file = ca.directory() / "bundle.pem";
    test_support::writeTextFile(file, row.content);
    EXPECT_EQ(node::addTrustedCertificates(file.string(), nullptr), row.count);
  }
}

TEST(TrustedCertificates, refusesFilesThatCannotServe) {
  test_support::TestCertificateAuthority ca;
  const test_support::ServerCertificate server = ca.issue({"DNS:localhost"});
  std::string caText = test_support::readFile(ca.certificateFile());
  std::string broken = caText;
  // Makes the base64 of the first certificate invalid: it skips the BEGIN line and overwrites four
  // characters ten places into the body with '!', which base64 has no symbol for. If the first
  // newline is at index 27, characters 38 to 41 are replaced.
  broken.replace(broken.find('\n') + 10, 4, "!!!!");
  const std::filesystem::path directory = ca.directory();
  struct Row {
    const char* name;
    const char* file;
    std::string content;  // written unless the row is about a missing file or a folder
    const char* error;    // behind the path in quotes
  };
  const Row rows[] = {
      {"missing file", "missing.pem", "", "cannot read certificate file {path}: No such file or directory"},
      {"folder", "", "", "cannot read certificate file {path}: Is a directory"},
      {"empty file", "empty.pem", "", "certificate file {path} holds no certificate"},
      {"no PEM at all", "text.pem", "just some text\n", "certificate file {path} holds no certificate"},
      {"a key only", "key.pem", test_support::readFile(server.privateKeyFile),
       "certificate file {path} holds no certificate"},
      {"broken base64", "broken.pem", broken,
       "certificate file {path} is no valid PEM file: bad base64 decode"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::filesystem::path file = directory / row.file;
    // The missing file must stay absent, and the folder row has an empty name, so its path is the
    // CA folder with a trailing separator; neither row is written.
    if (std::string(row.name) != "missing file" && std::string(row.file) != "") {
      test_support::writeTextFile(file, row.content);
    }
    std::string expected = row.error;
    // Six is the length of "{path}", so the placeholder becomes the path in double quotes, as the
    // error text shows it.
    expected.replace(expected.find("{path}"), 6, "\"" + file.string() + "\"");
    // ThrowsMessage requires both the type CertificateFileError and a what() equal to the whole
    // expected text.
    EXPECT_THAT([&] { node::checkTrustedCertificates(file.string()); },
                ThrowsMessage<node::CertificateFileError>(StrEq(expected)));
  }
}

}  // namespace
