// A browser on Consolo's login page over real sockets on loopback, from a
// source address of its own: it loads the application page and opens the
// channel with the cookies it holds, presses Login with a name and a
// password, and fetches the cookies the server hands it (as the runtime
// does), so that a later browser can start with them. Every wait has a
// time limit.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "LoopbackClients.h"
#include "Web/Cookies.h"
#include "Web/Protocol.h"

namespace kzq::consolo::test {

class LoginClient {
 public:
  using Jar = std::map<std::string, std::string>;
  using Clock = std::chrono::steady_clock;

  // The login page, loaded from `source` with the jar's cookies; throws when
  // it does not come within the limit.
  LoginClient(uint16_t port, std::string source, Jar jar = {},
              std::chrono::milliseconds limit = std::chrono::milliseconds(10000))
      : jar(std::move(jar)), port_(port), source_(std::move(source)), ws_(io_) {
    LoadPage(limit);
    Connect(limit);
  }

  // Types the name and the password and presses Login; the answer: the text
  // of the message box, or "page " and the name of the page shown. Empty
  // when none came within the limit.
  std::string LogIn(const std::string& login, const std::string& password, std::chrono::milliseconds limit) {
    auto change = [&](const char* name, const std::string& text) {
      return web::Json{{"id", Id(name)}, {"values", {{"text", text}}}};
    };
    Write({{"type", "event"},
           {"token", token_},
           {"changes", web::Json::array({change("Login", login), change("Passwort", password)})},
           {"event", {{"id", Id("LoginButton")}, {"name", "Action"}, {"args", web::Json::array()}}}});
    const auto deadline = Clock::now() + limit;
    std::string answer;
    while (answer.empty()) {
      std::string batch;
      if (!Read(batch, deadline)) return {};
      answer = Note(batch);
    }
    return answer;
  }

  // Presses a button of a page or dialog shown so far (or sends another
  // event of a control, as the browser's "Dismissed" of a dialog it hid),
  // after typing the texts given into their controls (by name); with a
  // limit, waits for the answer as LogIn does (empty when none came).
  std::string Press(const std::string& name, std::chrono::milliseconds limit, const std::string& event = "Action",
                    const std::vector<std::pair<std::string, std::string>>& texts = {}) {
    web::Json changes = web::Json::array();
    for (const auto& [control, text] : texts) changes.push_back({{"id", Id(control)}, {"values", {{"text", text}}}});
    Write({{"type", "event"},
           {"token", token_},
           {"changes", changes},
           {"event", {{"id", Id(name)}, {"name", event}, {"args", web::Json::array()}}}});
    const auto deadline = Clock::now() + limit;
    std::string answer;
    while (answer.empty() && limit.count() > 0) {
      std::string batch;
      if (!Read(batch, deadline)) return {};
      answer = Note(batch);
    }
    return answer;
  }

  // Presses a button and waits, within the limit, until the dialog of that
  // name opens; false when it did not.
  bool PressForDialog(const std::string& name, const std::string& dialog, std::chrono::milliseconds limit) {
    opened_.clear();
    Write({{"type", "event"},
           {"token", token_},
           {"changes", web::Json::array()},
           {"event", {{"id", Id(name)}, {"name", "Action"}, {"args", web::Json::array()}}}});
    const auto deadline = Clock::now() + limit;
    while (opened_ != dialog) {
      std::string batch;
      if (!Read(batch, deadline)) return false;
      Note(batch);
    }
    return true;
  }

  // The cookies held, by name.
  Jar jar;

 private:
  const std::string& Id(const std::string& name) const {
    auto it = ids_.find(name);
    if (it == ids_.end()) throw std::runtime_error("no control " + name);
    return it->second;
  }

  std::string CookieHeader() const {
    std::string header;
    for (const auto& [name, value] : jar) header += (header.empty() ? "" : "; ") + name + "=" + value;
    return header;
  }

  // Set-Cookie lines into the jar: an expired one removes its cookie.
  template <class Fields>
  void Keep(const Fields& fields) {
    for (const auto& field : fields) {
      if (field.name() != boost::beast::http::field::set_cookie) continue;
      std::string line(field.value());
      const size_t equals = line.find('='), end = line.find(';');
      if (equals == std::string::npos) continue;
      const std::string name = line.substr(0, equals), value = line.substr(equals + 1, end - equals - 1);
      if (line.find("Max-Age=0") != std::string::npos) jar.erase(name);
      else jar[name] = value;
    }
  }

  // One HTTP exchange on a connection of its own.
  template <class Request>
  boost::beast::http::response<boost::beast::http::string_body> Exchange(Request& request,
                                                                         std::chrono::milliseconds limit) {
    namespace http = boost::beast::http;
    boost::asio::io_context io;
    boost::beast::tcp_stream stream(io);
    kzq::test::clicking::Open(stream.socket(), source_, port_);
    request.set(http::field::host, Host());
    request.set(http::field::user_agent, "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36");
    if (!jar.empty()) request.set(http::field::cookie, CookieHeader());
    request.prepare_payload();
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    bool done = false;
    stream.expires_after(limit);
    http::async_write(stream, request, [&](boost::beast::error_code ec, size_t) {
      if (ec) return;
      http::async_read(stream, buffer, response, [&](boost::beast::error_code rec, size_t) { done = !rec; });
    });
    io.run();
    if (!done) throw std::runtime_error("no answer to " + std::string(request.target()));
    return response;
  }

  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

  void LoadPage(std::chrono::milliseconds limit) {
    boost::beast::http::request<boost::beast::http::empty_body> request{boost::beast::http::verb::get, "/", 11};
    auto response = Exchange(request, limit);
    Keep(response);
    auto boot = web::ParseJson(kzq::test::clicking::Between(response.body(), "id=\"kzq-boot\">", "</script>"));
    if (!boot) throw std::runtime_error("no application page");
    session_ = (*boot)["session"].get<std::string>();
    token_ = (*boot)["token"].get<std::string>();
  }

  void Connect(std::chrono::milliseconds limit) {
    namespace websocket = boost::beast::websocket;
    kzq::test::clicking::Open(boost::beast::get_lowest_layer(ws_).socket(), source_, port_);
    const std::string host = Host(), cookies = CookieHeader();
    ws_.set_option(websocket::stream_base::decorator([host, cookies](websocket::request_type& r) {
      r.set(boost::beast::http::field::origin, "http://" + host);
      if (!cookies.empty()) r.set(boost::beast::http::field::cookie, cookies);
    }));
    ws_.handshake(host, "/_kzq/ws");
    Write({{"type", "hello"}, {"session", session_}, {"token", token_}, {"width", 1200}, {"height", 800}});
    const auto deadline = Clock::now() + limit;
    while (ids_.count("LoginButton") == 0) {
      std::string batch;
      if (!Read(batch, deadline)) throw std::runtime_error("no login page");
      Note(batch);
    }
  }

  void Write(const web::Json& message) { ws_.write(boost::asio::buffer(web::DumpJson(message))); }

  // One message of the channel; false when none came by the deadline.
  bool Read(std::string& message, Clock::time_point deadline) {
    boost::beast::flat_buffer buffer;
    bool done = false;
    boost::beast::error_code error;
    ws_.async_read(buffer, [&](boost::beast::error_code ec, size_t) {
      error = ec;
      done = true;
    });
    io_.restart();
    io_.run_until(deadline);
    if (!done) {
      boost::beast::get_lowest_layer(ws_).cancel();
      io_.restart();
      io_.run();
      return false;
    }
    if (error) return false;
    message = boost::beast::buffers_to_string(buffer.data());
    return true;
  }

  // Notes the controls a batch creates and fetches the cookies it hands
  // over; its message box or the page it shows, if any.
  std::string Note(const std::string& batch) {
    auto parsed = web::ParseJson(batch);
    std::string answer;
    if (!parsed) return answer;
    for (const auto& op : (*parsed)["ops"]) {
      const std::string kind = op.value("op", "");
      if (kind == "create") {
        const auto& props = op["props"];
        if (props.contains("name") && props["name"].is_string()) {
          names_[op["id"].get<std::string>()] = props["name"].get<std::string>();
          ids_.emplace(props["name"].get<std::string>(), op["id"].get<std::string>());
        }
      } else if (kind == "dialog" && op.value("open", false)) {
        opened_ = names_[op.value("id", "")];
      } else if (kind == "msgbox" && answer.empty()) {
        answer = op.value("text", "");
      } else if (kind == "show" && answer.empty() && names_.count(op.value("id", "")) != 0 &&
                 names_[op.value("id", "")] != "LoginPage") {
        answer = "page " + names_[op.value("id", "")];
      } else if (kind == "cookies") {
        boost::beast::http::request<boost::beast::http::empty_body> request{boost::beast::http::verb::post,
                                                                            op.value("url", ""), 11};
        request.set(boost::beast::http::field::origin, "http://" + Host());
        request.set("X-KZQ-Token", token_);
        Keep(Exchange(request, std::chrono::milliseconds(10000)));
      }
    }
    return answer;
  }

  uint16_t port_;
  std::string source_;
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  std::string session_, token_;
  std::map<std::string, std::string> ids_, names_;
  std::string opened_;  // the name of the dialog opened last
};

}  // namespace kzq::consolo::test
