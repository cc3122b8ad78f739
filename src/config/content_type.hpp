#pragma once
#include <string_view>

namespace mirvo::config {

// The media type a page file is served with, chosen by its name's extension
// (case-sensitive, as the build writes the names). Unknown extensions get
// "application/octet-stream".
std::string_view content_type_for(std::string_view path);

}  // namespace mirvo::config
