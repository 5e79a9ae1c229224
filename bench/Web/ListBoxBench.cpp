// The server side of the list box benchmark (bench/Web/listbox.bench.mjs).
// One process serves both contenders: the web application, whose page has
// a list box that the server fills with the rows when the page is shown,
// and, on a second port, the same rows as a static HTML table made for each
// request. It prints the ports it listens on:
//
//   WebListBoxBench [--rows=10000] [--port=0]
//   Listening on http://127.0.0.1:41234/
//   Static table on port 41235
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Library/EventLoop.h"
#include "Web/HttpServer.h"
#include "Web/Protocol.h"
#include "Web/WebApplication.h"
#include "Web/WebListBox.h"
#include "Web/WebPage.h"

namespace kzq::bench {
namespace {

int gRows = 10000;

// Row i of both contenders.
std::vector<std::string> RowCells(int i) {
  char size[32], date[32];
  std::snprintf(size, sizeof size, "%d.%d KB", (i * 37) % 1000, i % 10);
  std::snprintf(date, sizeof date, "2026-%02d-%02d %02d:%02d:%02d", 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60);
  return {"row " + std::to_string(i), size, date};
}

const char* const kHeadings[] = {"Name", "Size", "Modified"};

class ListPage : public WebPage {
 public:
  ListPage() {
    SetName("ListPage");
    SetTitle("List box");
    SetWidth(820);
    SetHeight(580);
    List = AddControl(New<WebListBox>());
    List->SetName("List");
    List->SetLeft(10);
    List->SetTop(10);
    List->SetWidth(800);
    List->SetHeight(560);
    List->SetColumnCount(3);
    List->SetColumnWidths("*,120,200");
    for (int c = 0; c < 3; ++c) List->SetHeading(c, kHeadings[c]);
  }
  Ref<WebListBox> List;

 protected:
  // Filled by the server as the applications fill their lists: when shown.
  void Event_Shown() override {
    List->DeleteAllRows();
    for (int i = 0; i < gRows; ++i) {
      std::vector<std::string> cells = RowCells(i);
      List->AddRow(cells[0], cells[1], cells[2]);
    }
  }
};

std::string TableHTML() {
  std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Static table</title>"
      "<style>body{font:13px system-ui,sans-serif;margin:10px}table{border-collapse:collapse;width:800px}"
      "td,th{padding:3px 5px;text-align:left}tbody tr:nth-child(even){background:#EDF3FE}</style></head>"
      "<body><table><thead><tr>";
  for (const char* h : kHeadings) html += std::string("<th>") + h + "</th>";
  html += "</tr></thead><tbody>";
  for (int i = 0; i < gRows; ++i) {
    html += "<tr>";
    for (const std::string& cell : RowCells(i)) html += "<td>" + web::HtmlEscape(cell) + "</td>";
    html += "</tr>";
  }
  html += "</tbody></table></body></html>";
  return html;
}

class StaticTable : public web::HttpHandler {
 public:
  web::Response HandleRequest(const web::RequestContext& context) override {
    if (context.request.target() != "/table") {
      return web::MakeResponse(404, "text/plain; charset=utf-8", "Not Found\n", context.request);
    }
    return web::MakeResponse(200, "text/html; charset=utf-8", TableHTML(), context.request);
  }
  std::shared_ptr<web::ChannelListener> AcceptChannel(const web::RequestContext&,
                                                      std::shared_ptr<web::Channel>) override {
    return nullptr;
  }
};

class BenchApp : public WebApplication {
 public:
  BenchApp() {
    BindAddress = "127.0.0.1";
    Timeout = 600;
  }
  Ref<WebPage> DefaultPage() override { return New<ListPage>(); }

 protected:
  void Event_Open(const std::vector<String>&) override {
    server_ = std::make_unique<web::HttpServer>(EventLoop::Main().Context(), table_);
    web::ListenOptions options;
    options.address = "127.0.0.1";
    std::string error;
    uint16_t port = server_->Listen(options, &error);
    std::cout << "Static table on port " << port << std::endl;
  }
  void Event_Close() override {
    if (server_) server_->Stop();
  }

 private:
  StaticTable table_;
  std::unique_ptr<web::HttpServer> server_;
};

}  // namespace
}  // namespace kzq::bench

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--rows=", 0) == 0) {
      kzq::bench::gRows = std::max(1, std::stoi(arg.substr(7)));
    } else {
      args.push_back(arg);
    }
  }
  kzq::bench::BenchApp app;
  return app.Run(args);
}
