/*
 * Opens an address with GIO's default handler for it, reporting GIO's failure message.
 */
#include "platform/linux/gio_url_opener.hpp"

#include <gio/gio.h>

#include <memory>

namespace mirvo::platform::linux {

Result<void> GioUrlOpener::open_url(const std::string& url) {
  GError* raw_error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw_error)) return {};
  // The owner frees the error on every return; a failure that sets no error falls back to a fixed
  // text.
  const std::unique_ptr<GError, decltype(&g_error_free)> error(raw_error, &g_error_free);
  return fail(error ? error->message : "The address could not be opened");
}

}  // namespace mirvo::platform::linux
