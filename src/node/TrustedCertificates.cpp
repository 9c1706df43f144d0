#include "node/TrustedCertificates.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "node/Errors.hpp"

namespace node {

namespace {

// A certificate file is small (a whole system bundle is well below 1 MiB); reading stops here, so
// that a device such as /dev/zero given by mistake cannot hold the start up.
constexpr std::size_t maxFileSize = std::size_t{16} * 1024 * 1024;

struct OpenFile {
  explicit OpenFile(int d) : fd(d) {}
  ~OpenFile() { ::close(fd); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd;
};

std::string readWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw errors::certificateFileUnreadable(path, std::strerror(errno));
  const OpenFile file(fd);
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw errors::certificateFileUnreadable(path, std::strerror(errno));
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > maxFileSize) {
      throw errors::certificateFileUnreadable(path, "larger than 16 MiB");
    }
  }
  return content;
}

// The reason of the newest entry of OpenSSL's error queue; the queue is emptied.
std::string lastOpenSslError() {
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  const char* reason = code == 0 ? nullptr : ERR_reason_error_string(code);
  return reason != nullptr ? reason : "unknown error";
}

struct InfoStackFree {
  void operator()(STACK_OF(X509_INFO) * stack) const { sk_X509_INFO_pop_free(stack, X509_INFO_free); }
};

}  // namespace

std::size_t addTrustedCertificates(const std::string& path, x509_store_st* store) {
  const std::string content = readWhole(path);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(content.data(), static_cast<int>(content.size())), &BIO_free);
  if (!bio) throw errors::certificateFileUnreadable(path, lastOpenSslError());
  ERR_clear_error();
  std::unique_ptr<STACK_OF(X509_INFO), InfoStackFree> infos(
      PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr));
  if (!infos) throw errors::certificateFileMalformed(path, lastOpenSslError());
  // Reading to the end of the text leaves a "no start line" entry behind; it is no failure.
  ERR_clear_error();
  std::size_t count = 0;
  for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
    X509* certificate = sk_X509_INFO_value(infos.get(), i)->x509;
    if (certificate == nullptr) continue;
    ++count;
    if (store != nullptr && X509_STORE_add_cert(store, certificate) != 1) {
      throw errors::certificateFileMalformed(path, lastOpenSslError());
    }
  }
  if (count == 0) throw errors::certificateFileEmpty(path);
  return count;
}

void checkTrustedCertificates(const std::string& path) { addTrustedCertificates(path, nullptr); }

}  // namespace node
