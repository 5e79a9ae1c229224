// Names of the code that call frames lie in, for the stacks that exceptions
// record.
//
// A code address is named from the symbol table (.symtab) of the program or
// library that holds it, read once per file; that table also names what no
// export names: static and anonymous-namespace functions, lambdas, a plug-in's
// hidden functions. A file without one (a stripped system library) is named by
// its exported symbols (dladdr), and an address no symbol covers stays
// unnamed: the file's name and the offset, "Consolo+0x1ae6cf".
//
// Names are demangled and shortened: no parameter lists, return types,
// qualifiers or clone suffixes, and template arguments as "<…>":
//   kzq::Ref<kzq::WebButton> kzq::WebSurface::Add<kzq::WebButton>(kzq::String const&)
//     → kzq::WebSurface::Add<…>
//   kzq::WebSession::Receive(kzq::web::BrowserMessage const&)::{lambda()#1}::operator()() const
//     → kzq::WebSession::Receive::{lambda#1}
// ReadableFunctionName then leaves out the project's namespaces ("kzq::" and
// the lower-case namespaces below it, "consolo::", "web::") and anonymous
// namespaces: "kzq::consolo::TestPage::NilObjectExceptionButton_Action"
// reads "TestPage::NilObjectExceptionButton_Action".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kzq {

struct CodeName {
  // The shortened, fully qualified name of the function; empty when unnamed.
  std::string function;
  // For an address named by no symbol table: the file's name without its
  // folder, and the address's offset in it.
  std::string module;
  uintptr_t offset = 0;

  bool Named() const { return !function.empty(); }
  // The readable function name, or "module+0xOFFSET" when unnamed.
  std::string Text() const;
};

// One name per address, in order. Safe on any thread.
std::vector<CodeName> NameCodeAddresses(const std::vector<void*>& addresses);

// A demangled (or C) function name shortened as above.
std::string ShortFunctionName(std::string_view demangled);
// A shortened name without the project's and anonymous namespaces.
std::string ReadableFunctionName(std::string_view shortName);

}  // namespace kzq
