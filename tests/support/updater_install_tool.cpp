// Installs one update with the real file system, process runner and system temporary
// folder, as the program does, so that tests can run it as another user or in a
// namespace of its own.
//
//   updater_install_tool EXECUTABLE URL SIGNATURE PUBLIC_KEY CA_FILE VERSION
//
// Prints "installed" or the error text on the first line, then the names left in the
// temporary folder, one a line. Exits 0 either way.
//
// Installed as the bundle's program, it is also the administrator's side, as the real
// program is: `updater_install_tool --install-update-as-administrator PACKAGE SIGNATURE
// NAME`, with the key that the root side of the test gives it in
// MIRVO_TEST_ADMINISTRATOR_KEY in place of a compiled-in one.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/linux/process_runner.hpp"
#include "updater/administrator.hpp"
#include "updater/updater.hpp"

int main(int argc, char** argv) {
  using namespace mirvo::updater;
  if (argc > 1 && argv[1] == kAdministratorInstallMode) {
    const char* key = std::getenv("MIRVO_TEST_ADMINISTRATOR_KEY");
    return administrator_install_main(argc - 2, argv + 2, key ? key : "");
  }
  if (argc != 7) {
    std::fputs("usage: updater_install_tool EXECUTABLE URL SIGNATURE PUBLIC_KEY CA_FILE VERSION\n", stderr);
    return 2;
  }
  UpdaterConfig config;
  config.public_key = argv[4];
  config.current_version = "0.1.17";
  config.ca_file = std::filesystem::path(argv[5]);
  UpdateOffer offer;
  offer.current_version = config.current_version;
  offer.version = argv[6];
  offer.url = argv[2];
  offer.signature = argv[3];

  SystemBundleFiles files;
  mirvo::platform::linux::SpawnProcessRunner runner;
  InstallEnvironment env(argv[1], files, runner);
  env.elevation = Elevation::pkexec;
  const auto result = install_update(config, offer, env);
  std::printf("%s\n", result ? "installed" : result.error().c_str());
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ec))
    std::printf("%s\n", entry.path().filename().c_str());
  return 0;
}
