/*
 * Connects to a local server from a chosen source address and cuts the JSON boot data out of a
 * page.
 */
#include "Loopback.h"

namespace kzq::bench {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

void OpenSocket(tcp::socket& socket, const std::string& source, int port, int receiveBuffer) {
  socket.open(tcp::v4());
  // Comes before connect because TCP settles its window scaling in the handshake.
  if (receiveBuffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
  // Port 0 lets the system pick a free one.
  socket.bind(tcp::endpoint(asio::ip::make_address(source), 0));
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  socket.set_option(tcp::no_delay(true));
}

std::optional<web::Json> BootData(const std::string& page) {
  const std::string start = "id=\"kzq-boot\">";
  size_t at = page.find(start);
  if (at == std::string::npos) return std::nullopt;
  at += start.size();
  return web::ParseJson(page.substr(at, page.find("</script>", at) - at));
}

}  // namespace kzq::bench
