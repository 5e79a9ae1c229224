// How the benchmarks reach a server on loopback as a browser does: a socket
// from a source address of 127.0.0.0/8, and the boot data of the
// application page. Compiled into each benchmark that uses them.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>

#include "Web/Protocol.h"

namespace kzq::bench {

// Connects the socket from source to the server at 127.0.0.1:port, without
// the delay of small writes; receiveBuffer > 0 sets the socket's receive
// buffer first. Throws when it cannot.
void OpenSocket(boost::asio::ip::tcp::socket& socket, const std::string& source, int port, int receiveBuffer = 0);

// The boot data an application page carries (its kzq-boot script); none
// when the page has none or it is not JSON.
std::optional<web::Json> BootData(const std::string& page);

}  // namespace kzq::bench
