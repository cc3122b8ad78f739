// Mirvo's entry point: everything happens in run(), but for the administrator's side of
// an update installation, which the updater starts as root.
#include <string_view>

#include "config/configuration.hpp"
#include "host/startup.hpp"
#include "updater/administrator.hpp"

#ifndef MIRVO_SERVICE_CA_FILE
#define MIRVO_SERVICE_CA_FILE ""
#endif

int main(int argc, char** argv) {
  if (argc > 1 && argv[1] == mirvo::updater::kAdministratorInstallMode) {
#ifdef MIRVO_TEST_UPDATE_ENDPOINT
    const std::string_view key = MIRVO_TEST_UPDATE_PUBKEY;
#else
    const std::string_view key = mirvo::config::update_public_key();
#endif
    return mirvo::updater::administrator_install_main(argc - 2, argv + 2, key);
  }
  mirvo::host::ProgramSettings settings;
  settings.correction.url = MIRVO_SERVICE_URL;
  settings.correction.ca_file = MIRVO_SERVICE_CA_FILE;
  settings.product_url = MIRVO_PRODUCT_URL;
#ifdef MIRVO_TEST_UPDATE_ENDPOINT
  settings.update_endpoint = MIRVO_TEST_UPDATE_ENDPOINT;
  settings.update_public_key = MIRVO_TEST_UPDATE_PUBKEY;
  settings.update_ca_file = MIRVO_TEST_UPDATE_CA_FILE;
#endif
  return mirvo::host::run(settings);
}
