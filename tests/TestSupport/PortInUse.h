// A port in use, for the tests of a start that cannot listen.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace kzq::test {

// A socket of this machine on every IPv4 address at a port (one the system
// picks for 0), listening while it lives: the port is in use. A port in use
// already (as the bind says) stays in use by its holder.
class PortInUse {
 public:
  explicit PortInUse(uint16_t port = 0) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    socklen_t size = sizeof address;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(fd_, 1) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    } else if (port != 0 && errno == EADDRINUSE) {
      port_ = port;
    }
  }
  ~PortInUse() {
    if (fd_ >= 0) close(fd_);
  }
  PortInUse(const PortInUse&) = delete;
  PortInUse& operator=(const PortInUse&) = delete;
  uint16_t Port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

}  // namespace kzq::test
