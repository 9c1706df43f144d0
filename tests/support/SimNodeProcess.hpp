#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

/// The simulated ledger node (tools/sim-node) running as a child process on 127.0.0.1 with a
/// port of its own choosing. The constructor returns once the node listens.
class SimNodeProcess {
 public:
  /// Starts sim-node with `arguments`, "--port 0" and "--stop-on-eof" (its standard input is a
  /// pipe held by this object, so the node ends with the test process even after a crash). Throws std::runtime_error
  /// when it does not report "listening on 127.0.0.1:PORT".
  explicit SimNodeProcess(const std::vector<std::string>& arguments);
  /// Stops the node with SIGTERM unless stop() did.
  ~SimNodeProcess();
  SimNodeProcess(const SimNodeProcess&) = delete;
  SimNodeProcess& operator=(const SimNodeProcess&) = delete;

  std::uint16_t port() const { return port_; }
  /// "ws://HOST:PORT", or "wss://HOST:PORT" when the arguments hold "--tls".
  std::string url(const std::string& host = "127.0.0.1") const;
  /// Sends `signal` and waits for the node to end; yields its exit status (128 + the signal
  /// number when a signal ended it).
  int stop(int signal);

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::uint16_t port_ = 0;
  bool secure_ = false;
};

/// The path of the sim-node binary in the build folder.
std::string simNodePath();

/// Runs sim-node with `arguments` to its end and yields what it wrote on standard output; throws
/// std::runtime_error when it exits with another status than 0.
std::string runSimNode(const std::vector<std::string>& arguments);

}  // namespace test_support
