#pragma once
// Small URL helpers for the page's origin and its navigation rules.
#include <string>
#include <string_view>

namespace mirvo::shell::url {

// "scheme://host[:port]" in lower case, or "null" for an address without an
// authority (about:, data:, javascript:, mailto: ...).
std::string origin(std::string_view address);
// The lower-case scheme, or empty.
std::string scheme(std::string_view address);
// The path of an address of ours, without query and fragment ("/" when empty).
std::string path(std::string_view address);
// Percent escapes decoded; a malformed escape stays as it is.
std::string percent_decode(std::string_view text);
// May a link meant for a new window go to the system's opener?
bool is_external_link(std::string_view address);

}  // namespace mirvo::shell::url
