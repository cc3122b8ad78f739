// Mirvo's entry point: everything happens in run().
#include "host/startup.hpp"

#ifndef MIRVO_SERVICE_CA_FILE
#define MIRVO_SERVICE_CA_FILE ""
#endif

int main() {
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
