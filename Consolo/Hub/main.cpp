// Consolo: the administration web application. Before the application
// object exists, the plug-ins are loaded from "Consolo Libs" beside the
// executable, every plug-in member the application calls is bound and the
// features are wired into the core; then the framework reads the command
// line ("--port=...", ...), raises the application's Open and serves until
// the application quits.
#include "Consolo/Core/App.h"
#include "Consolo/Core/PluginTable.h"
#include "Consolo/Hub/Features.h"
#include "Host/Host.h"

int main(int argc, char** argv) {
  kzq::LoadApplicationPluginsOrExit(kzq::consolo::PluginLoadNames());
  kzq::consolo::BindPluginsOrExit();
  kzq::consolo::InstallFeatures();
  class kzq::consolo::App app;
  return app.Run(argc, argv);
}
