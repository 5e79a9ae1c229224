// A library without REALPluginMain, which the loader must refuse.
extern "C" __attribute__((visibility("default"))) int NotAPlugin() { return 0; }
