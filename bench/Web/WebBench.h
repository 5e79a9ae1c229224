// What the parts of WebBench share: the server child, its memory and time,
// and sessions as a browser makes them (application page, channel, hello).
#pragma once

#include <sys/types.h>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Measures.h"

namespace kzq::bench {

using Clock = std::chrono::steady_clock;

struct Server {
  pid_t pid = 0;
  int port = 0;
  int securePort = 0;  // when it was given a certificate
};

// The server is this program with --serve and the arguments given; with
// fileLimit > 0 its descriptors are capped there (soft and hard limit).
// With a --certificate among the arguments it listens for HTTPS too, on a
// port of its choice.
Server StartServer(const std::string& self, const std::vector<std::string>& args = {"--maxsockets=100000"},
                   long fileLimit = 0);
void StopServer(const Server& server);

struct Client {
  std::unique_ptr<boost::beast::websocket::stream<boost::beast::tcp_stream>> ws;
  std::string session;
  std::string token;
  std::string button;
  std::map<std::string, std::string> ids;  // control name -> id, from the first batch
  boost::beast::flat_buffer buffer;
  int presses = 0;
};

// A session as a browser makes it: the application page, the channel, the
// hello and the first batch. page names the bench server's page ("" the
// bench page, "attack" the page the attacks use); source is the local
// address the connections come from (any of 127.0.0.0/8). Throws on failure.
Client Connect(boost::asio::io_context& io, int port, const std::string& page = "",
               const std::string& source = "127.0.0.1", int receiveBuffer = 0);
// A click on the client's button; the round trip in microseconds, checked
// to carry the label's new text (-1 when it did not come).
double Click(Client& client);

// The attacks: each one beside a well-behaved session, against a server of
// the framework's default settings.
void Attacks(const std::string& self, const std::vector<std::string>& names);

}  // namespace kzq::bench
