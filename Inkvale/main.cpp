// Inkvale: the signature-capture web application. The framework reads the
// command line ("--port=...", "--secureport=...", ...), raises the
// application's Open and serves until the application quits.
#include "Inkvale/App.h"

int main(int argc, char** argv) {
  class kzq::inkvale::App app;
  return app.Run(argc, argv);
}
