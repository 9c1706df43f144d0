#pragma once

#include <cstdint>
#include <string>

namespace test_support {

/// A port on 127.0.0.1 that refuses connections for as long as the object lives: it is bound but
/// does not listen, so no other program can take it meanwhile. A listener of the test's own that
/// sets SO_REUSEADDR (as Asio's acceptor does by default) may still listen on it, to play a node
/// that comes up later.
class ClosedPort {
public:
  /// Binds a free port; throws std::system_error when it cannot.
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  std::uint16_t port() const { return port_; }
  /// "ws://127.0.0.1:<port>", with `path` appended.
  std::string url(const std::string& path = {}) const;

private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace test_support
