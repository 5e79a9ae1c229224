// Extra pages of the demo application. A file of this folder registers a page
// class under a name; "--demo-page=<name>" makes it the page every new
// session shows in place of the main demo page. Handlers report what they saw
// with Say, one line on standard output each.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "Web/WebPage.h"

namespace kzq::demo {

void Say(const std::string& line);

using PageFactory = std::function<Ref<WebPage>()>;

inline std::map<std::string, PageFactory>& DemoPages() {
  static std::map<std::string, PageFactory> pages;
  return pages;
}

struct DemoPageRegistration {
  DemoPageRegistration(const char* name, PageFactory factory) { DemoPages()[name] = std::move(factory); }
};

}  // namespace kzq::demo

// Registers page class Class under name Name: KZQ_DEMO_PAGE("ListBoxPage", ListBoxPage)
#define KZQ_DEMO_PAGE_JOIN2(a, b) a##b
#define KZQ_DEMO_PAGE_JOIN(a, b) KZQ_DEMO_PAGE_JOIN2(a, b)
#define KZQ_DEMO_PAGE(Name, Class)                                                      \
  static ::kzq::demo::DemoPageRegistration KZQ_DEMO_PAGE_JOIN(kzqDemoPage, __LINE__)( \
      Name, [] { return ::kzq::Ref<::kzq::WebPage>(::kzq::New<Class>()); })
