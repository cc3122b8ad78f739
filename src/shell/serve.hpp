#pragma once
// Answers the web view's requests for pages of ours from the asset resolver.
#include <optional>
#include <string>
#include <string_view>

#include "shell/context.hpp"

namespace mirvo::shell {

// The media type that a file name's extension stands for ("application/octet-stream"
// when unknown).
std::string content_type_for(std::string_view path);

// One request path (as the web view asked for it, without query or fragment):
// one trailing "/" removed, percent escapes decoded; an empty path means
// "/index.html". When no file has that key, the path + ".html", then the path +
// "/index.html", then "/index.html" are tried, so a page request never fails for
// want of a file. Nothing only when the resolver has no document either.
std::optional<Asset> serve(const AssetResolver& resolver, std::string_view request_path);

}  // namespace mirvo::shell
