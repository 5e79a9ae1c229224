// Where this build put what the tests load or start. The test programs read
// it at run time from a table the build writes into its own folder
// (BuildPaths.cpp there), not from their compile lines, so that their code
// compiles alike in every native configuration and is compiled once for
// them all (the sanitizers' build takes it from the compiler cache).
#pragma once

namespace kzq::test {

enum class BuildPath {
  Plugins,         // the plug-ins
  TestPlugins,     // the test plug-ins
  Host,            // kzqhost
  DatabaseWriter,  // the other process on a database file
  WebDemo,         // kzqwebdemo
  Consolo,         // the Consolo executable
  Inkvale,         // the Inkvale executable
  ConsoloRuns,     // where the process tests lay out copies of its folder
  FakeGtk,         // the stand-in GTK library the Main plug-in's tests load
  AdoptLocale,     // the library that makes a program adopt its environment's locale
};

// The path, absolute; empty where this configuration builds no such thing.
const char* PathOf(BuildPath which);

}  // namespace kzq::test

#define KZQ_PLUGIN_DIR (::kzq::test::PathOf(::kzq::test::BuildPath::Plugins))
#define KZQ_TEST_PLUGIN_DIR (::kzq::test::PathOf(::kzq::test::BuildPath::TestPlugins))
#define KZQ_HOST_BINARY (::kzq::test::PathOf(::kzq::test::BuildPath::Host))
#define KZQ_DATABASE_WRITER (::kzq::test::PathOf(::kzq::test::BuildPath::DatabaseWriter))
#define KZQ_WEB_DEMO (::kzq::test::PathOf(::kzq::test::BuildPath::WebDemo))
#define KZQ_CONSOLO_BINARY (::kzq::test::PathOf(::kzq::test::BuildPath::Consolo))
#define KZQ_INKVALE_BINARY (::kzq::test::PathOf(::kzq::test::BuildPath::Inkvale))
#define KZQ_CONSOLO_RUN_ROOT (::kzq::test::PathOf(::kzq::test::BuildPath::ConsoloRuns))
#define KZQ_FAKE_GTK_DIR (::kzq::test::PathOf(::kzq::test::BuildPath::FakeGtk))
