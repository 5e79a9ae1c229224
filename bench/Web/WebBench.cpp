// The web framework on loopback. The server runs as a child process (this
// program with --serve) so that its resident memory is its own.
//
//   WebBench [--sessions 100,1000] [--events 2000] [--seconds 3]
//   WebBench --attacks [NAME,...]
//   WebBench --listbox [--rows 10000] [--runs 3]
//
// Sessions are connected to one server up to each count in turn; the
// memory per session is the slope of its resident memory between the first
// and the last count (what one more session costs, whatever the server
// holds anyway), each session showing a page of twenty controls. At the
// last count: the median and 99th percentile of the round trip of a button
// event that changes a label, every reply checked to carry the label's new
// text. Then the pages per second of the application page over keep-alive
// connections, against nginx serving the same bytes (installed from
// Debian's packages when missing).
//
// Then the attacks of WebAttacks.cpp (alone with --attacks, or some of
// them by name), each beside a well-behaved session clicking.
//
// --listbox runs listbox.bench.mjs instead: a list box of many rows filled
// by the server and shown in Chromium, against the same rows as a static
// HTML table, by time to the painted last row and server memory.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "Library/Timer.h"
#include "Loopback.h"
#include "Web/Protocol.h"
#include "Web/WebApplication.h"
#include "Web/WebButton.h"
#include "Web/WebFileUploader.h"
#include "Web/WebLabel.h"
#include "Web/WebPage.h"
#include "Web/WebTextField.h"
#include "WebBench.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace kzq::bench {

// ---- the server -------------------------------------------------------------

class BenchPage : public WebPage {
 public:
  BenchPage() {
    SetName("BenchPage");
    SetTitle("Bench");
    for (int i = 0; i < 18; ++i) {
      auto label = AddControl(New<WebLabel>());
      label->SetName("Label" + std::to_string(i));
      label->SetText("Label " + std::to_string(i));
      label->SetTop(10 + 26 * i);
      labels.push_back(label);
    }
    auto field = AddControl(New<WebTextField>());
    field->SetName("Field");
    field->SetLeft(200);
    auto button = AddControl(New<WebButton>());
    button->SetName("Button");
    button->SetLeft(200);
    button->SetTop(40);
    button->SetActionHandler([this](WebButton&) { labels[0]->SetText("pressed " + std::to_string(++presses)); });
  }
  std::vector<Ref<WebLabel>> labels;
  int presses = 0;
};

// The page the attacks use: the button and label, an uploader with a
// button that starts its upload, and a button after which the server sends
// 64 KiB of label text every 10 ms.
class AttackPage : public WebPage {
 public:
  AttackPage() {
    SetName("AttackPage");
    SetTitle("Attack");
    label = AddControl(New<WebLabel>());
    label->SetName("Label");
    auto button = AddControl(New<WebButton>());
    button->SetName("Button");
    button->SetTop(40);
    button->SetActionHandler([this](WebButton&) { label->SetText("pressed " + std::to_string(++presses)); });
    uploader = AddControl(New<WebFileUploader>());
    uploader->SetName("Uploader");
    uploader->SetTop(80);
    uploader->SetUploadCompleteHandler([](WebFileUploader&, const Ref<Array<Ref<WebUploadedFile>>>&) {});
    auto upload = AddControl(New<WebButton>());
    upload->SetName("Upload");
    upload->SetLeft(320);
    upload->SetActionHandler([this](WebButton&) { uploader->Upload(); });
    auto push = AddControl(New<WebButton>());
    push->SetName("Push");
    push->SetLeft(420);
    push->SetActionHandler([this](WebButton&) {
      if (timer) return;
      timer = New<Timer>();
      timer->SetPeriod(10);
      timer->SetActionHandler([this](Timer&) {
        label->SetText(String(std::string(64 * 1024, static_cast<char>('a' + pushes++ % 26))));
      });
    });
  }
  Ref<WebLabel> label;
  Ref<WebFileUploader> uploader;
  Ref<Timer> timer;
  int presses = 0;
  int pushes = 0;
};

class BenchApp : public WebApplication {
 public:
  BenchApp() {
    BindAddress = "127.0.0.1";
    Timeout = 600;
  }
  // "--benchtimeout=N": the sessions' time-out in seconds.
  void Event_Open(const std::vector<String>& args) override {
    for (const String& arg : args) {
      std::string text = arg.ToUTF8();
      if (text.rfind("--benchtimeout=", 0) == 0) Timeout = std::stoi(text.substr(15));
    }
  }
  Ref<WebPage> DefaultPage() override {
    Ref<WebSession> session = WebSession::Current();
    if (session && session->Header("X-Bench-Page") == "attack") return New<AttackPage>();
    auto page = New<BenchPage>();
    return page;
  }
};

int Serve(int argc, char** argv) {
  BenchApp app;
  return app.Run(argc, argv);
}

// ---- the clients ------------------------------------------------------------

Server StartServer(const std::string& self, const std::vector<std::string>& args, long fileLimit) {
  const bool secure = std::any_of(args.begin(), args.end(),
                                  [](const std::string& a) { return a.rfind("--certificate=", 0) == 0; });
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  Server server;
  server.pid = fork();
  if (server.pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    if (fileLimit > 0) {
      rlimit files{static_cast<rlim_t>(fileLimit), static_cast<rlim_t>(fileLimit)};
      setrlimit(RLIMIT_NOFILE, &files);
    }
    std::vector<std::string> all = {self, "--serve", "--port=0"};
    if (secure) all.push_back("--secureport=0");
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(self.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char c;
  while (read(out[0], &c, 1) == 1) {
    if (c != '\n') {
      text += c;
      continue;
    }
    // "Listening on http://127.0.0.1:<port>/", then "Listening on https://..." for a certificate
    if (text.rfind("Listening on http://", 0) == 0) server.port = std::stoi(text.substr(text.rfind(':') + 1));
    if (text.rfind("Listening on https://", 0) == 0) server.securePort = std::stoi(text.substr(text.rfind(':') + 1));
    if (server.port != 0 && (!secure || server.securePort != 0)) break;
    text.clear();
  }
  return server;
}

void StopServer(const Server& server) {
  kill(server.pid, SIGTERM);
  waitpid(server.pid, nullptr, 0);
}

std::string GetShell(beast::tcp_stream& stream, beast::flat_buffer& buffer, int port, const std::string& page = "") {
  http::request<http::empty_body> request{http::verb::get, "/", 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::user_agent, "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36");
  if (!page.empty()) request.set("X-Bench-Page", page);
  http::write(stream, request);
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  return response.body();
}

Client Connect(asio::io_context& io, int port, const std::string& page, const std::string& source, int receiveBuffer) {
  Client client;
  beast::tcp_stream stream(io);
  OpenSocket(stream.socket(), source, port);
  beast::flat_buffer buffer;
  auto boot = BootData(GetShell(stream, buffer, port, page));
  stream.close();
  if (!boot) throw std::runtime_error("no application page");
  client.token = (*boot)["token"].get<std::string>();
  client.session = (*boot)["session"].get<std::string>();
  std::string host = "127.0.0.1:" + std::to_string(port);
  client.ws = std::make_unique<websocket::stream<beast::tcp_stream>>(io);
  OpenSocket(beast::get_lowest_layer(*client.ws).socket(), source, port, receiveBuffer);
  client.ws->set_option(websocket::stream_base::decorator(
      [host](websocket::request_type& r) { r.set(http::field::origin, "http://" + host); }));
  client.ws->handshake(host, "/_kzq/ws");
  client.ws->write(asio::buffer(web::DumpJson(
      {{"type", "hello"}, {"session", (*boot)["session"]}, {"token", client.token}, {"width", 1200}, {"height", 800}})));
  client.ws->read(client.buffer);
  auto batch = web::ParseJson(beast::buffers_to_string(client.buffer.data()));
  client.buffer.consume(client.buffer.size());
  if (!batch) throw std::runtime_error("no first batch");
  for (const auto& op : (*batch)["ops"]) {
    if (op.value("op", "") == "create") client.ids[op["props"].value("name", "")] = op["id"];
  }
  client.button = client.ids["Button"];
  return client;
}

double Click(Client& c) {
  std::string message = web::DumpJson({{"type", "event"},
                                       {"token", c.token},
                                       {"changes", web::Json::array()},
                                       {"event", {{"id", c.button}, {"name", "Action"}, {"args", web::Json::array()}}}});
  auto start = Clock::now();
  c.ws->write(asio::buffer(message));
  const std::string expected = "pressed " + std::to_string(++c.presses) + "\"";
  // Other batches may come first (the attack page's pushes): the reply is the one with the label's text.
  for (int i = 0; i < 1000; ++i) {
    c.buffer.consume(c.buffer.size());
    c.ws->read(c.buffer);
    const std::string reply = beast::buffers_to_string(c.buffer.data());
    if (reply.find(expected) != std::string::npos) {
      c.buffer.consume(c.buffer.size());
      return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    }
  }
  return -1;
}

void Sessions(const std::string& self, const std::vector<int>& counts, int events) {
  Server server = StartServer(self);
  asio::io_context io;
  std::vector<Client> clients;
  clients.reserve(static_cast<size_t>(counts.back()));
  std::vector<long> resident;
  for (int count : counts) {
    while (static_cast<int>(clients.size()) < count) clients.push_back(Connect(io, server.port));
    usleep(300 * 1000);
    resident.push_back(ResidentKiB(server.pid));
    std::printf("%6d sessions: server resident %8ld KiB\n", count, resident.back());
  }
  if (counts.size() >= 2) {
    std::printf("memory per session: %.1f KiB (slope between %d and %d sessions)\n",
                static_cast<double>(resident.back() - resident.front()) / (counts.back() - counts.front()),
                counts.front(), counts.back());
  }

  const int count = counts.back();
  std::vector<double> trips;
  int unchanged = 0;
  for (int i = 0; i < events; ++i) {
    Client& c = clients[static_cast<size_t>(i % count)];
    // The reply must carry the label's new text.
    double trip = Click(c);
    if (trip < 0) ++unchanged;
    else trips.push_back(trip);
  }
  std::printf("%6d sessions: round trip median %7.1f us, p99 %7.1f us over %d events; ", count, Percentile(trips, 0.5),
              Percentile(trips, 0.99), events);
  if (unchanged == 0) {
    std::printf("every reply carried the label change\n");
  } else {
    std::printf("%d replies WITHOUT the label change\n", unchanged);
  }
  clients.clear();
  StopServer(server);
}

// Sequential requests over keep-alive connections (a new one when the server closes one).
double PagesPerSecond(int port, const std::string& target, double seconds) {
  asio::io_context io;
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::user_agent, "Mozilla/5.0 Chrome/120.0");
  auto start = Clock::now();
  long pages = 0;
  while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
    beast::tcp_stream stream(io);
    beast::error_code ec;
    stream.socket().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
    if (ec) {
      usleep(10 * 1000);
      continue;
    }
    beast::flat_buffer buffer;
    while (!ec && std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
      http::write(stream, request, ec);
      http::response<http::string_body> response;
      if (!ec) http::read(stream, buffer, response, ec);
      if (!ec) ++pages;
      if (!ec && !response.keep_alive()) break;
    }
  }
  return static_cast<double>(pages) / std::chrono::duration<double>(Clock::now() - start).count();
}

void Shell(const std::string& self, double seconds) {
  Server server = StartServer(self);
  double ours = PagesPerSecond(server.port, "/", seconds);
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port)));
  beast::flat_buffer buffer;
  std::string page = GetShell(stream, buffer, server.port);
  StopServer(server);
  std::printf("application page: %9.0f pages/s (%zu bytes)\n", ours, page.size());

  if (system("command -v nginx >/dev/null 2>&1") != 0) {
    // Debian's nginx, installed without starting its service.
    std::printf("nginx: not installed; installing Debian's nginx-light\n");
    // A policy-rc.d that refuses service starts keeps the package's own
    // server from starting; it is removed again when it was not there.
    const char* install =
        "S=; [ \"$(id -u)\" -eq 0 ] || S=sudo; P=/usr/sbin/policy-rc.d; M=; "
        "if [ ! -e $P ]; then printf '#!/bin/sh\\nexit 101\\n' | $S tee $P >/dev/null && $S chmod +x $P && M=1; fi; "
        "I=\"$S env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends nginx-light\"; "
        "$I >/tmp/kzq-nginx-install.log 2>&1 || { $S apt-get update -q >>/tmp/kzq-nginx-install.log 2>&1; "
        "$I >>/tmp/kzq-nginx-install.log 2>&1; }; R=$?; [ -n \"$M\" ] && $S rm -f $P; exit $R";
    if (system(install) != 0 || system("command -v nginx >/dev/null 2>&1") != 0) {
      std::printf("nginx: could not be installed (see /tmp/kzq-nginx-install.log)\n");
      return;
    }
  }
  auto dir = std::filesystem::temp_directory_path() / ("kzq-nginx-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "html");
  std::filesystem::create_directories(dir / "logs");
  std::ofstream(dir / "html/index.html") << page;
  int port = 20000 + getpid() % 20000;
  std::ofstream(dir / "nginx.conf") << "daemon off; master_process off; worker_processes 1; error_log " << (dir / "logs/error.log").string()
                                    << "; pid " << (dir / "nginx.pid").string() << ";\nevents {}\nhttp { access_log off; server { listen 127.0.0.1:"
                                    << port << "; root " << (dir / "html").string() << "; } }\n";
  pid_t nginx = fork();
  if (nginx == 0) {
    execlp("nginx", "nginx", "-p", dir.c_str(), "-c", (dir / "nginx.conf").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  usleep(300 * 1000);
  double theirs = PagesPerSecond(port, "/index.html", seconds);
  kill(nginx, SIGTERM);
  waitpid(nginx, nullptr, 0);
  std::filesystem::remove_all(dir);
  std::printf("nginx, same bytes: %9.0f pages/s; ratio %.2f\n", theirs, theirs / ours);
}

}  // namespace kzq::bench

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--serve") return kzq::bench::Serve(argc - 1, argv + 1);
  if (argc > 1 && std::string(argv[1]) == "--listbox") {
    // The list box against a static table, in Chromium: listbox.bench.mjs
    // with the server program built beside this one.
    std::string server = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "WebListBoxBench").string();
    std::string script = std::string(KZQ_BENCH_SOURCE_DIR) + "/listbox.bench.mjs";
    std::vector<char*> args = {const_cast<char*>("node"), script.data(), const_cast<char*>("--server"), server.data()};
    for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("node", args.data());
    std::perror("node");
    return 127;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<int> counts = {100, 1000};
  int events = 2000;
  double seconds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--sessions") {
      counts.clear();
      std::stringstream list(argv[i + 1]);
      std::string item;
      while (std::getline(list, item, ',')) counts.push_back(std::stoi(item));
    } else if (key == "--events") {
      events = std::stoi(argv[i + 1]);
    } else if (key == "--seconds") {
      seconds = std::stod(argv[i + 1]);
    }
  }
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  if (argc > 1 && std::string(argv[1]) == "--attacks") {
    std::vector<std::string> names;
    if (argc > 2) {
      std::stringstream list(argv[2]);
      std::string item;
      while (std::getline(list, item, ',')) names.push_back(item);
    }
    kzq::bench::Attacks(self, names);
    return 0;
  }
  std::sort(counts.begin(), counts.end());
  double load[3] = {};
  getloadavg(load, 3);
  std::printf("load average %.2f %.2f %.2f on %ld cores\n", load[0], load[1], load[2], sysconf(_SC_NPROCESSORS_ONLN));
  kzq::bench::Sessions(self, counts, events);
  kzq::bench::Shell(self, seconds);
  kzq::bench::Attacks(self, {});
  return 0;
}
