#pragma once
// The release manifest that the update endpoint publishes, and the choice of this
// build's entry in it.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "updater/rfc3339.hpp"
#include "util/result.hpp"
#include "util/semver.hpp"

namespace mirvo::updater {

// The build target as the manifest names it: "linux"/"darwin", "x86_64"/"aarch64", "app".
struct PlatformTarget {
  std::string target;
  std::string arch;
  std::string bundle_type = "app";

  // The keys tried in order: "<target>-<arch>-<bundle_type>", then "<target>-<arch>".
  std::vector<std::string> keys() const;

  // This program's own target, fixed when it is compiled.
  static PlatformTarget for_build();
};

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct Manifest {
  Version version;  // without any leading "v"
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // the text as published, checked as RFC 3339
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<PlatformEntry> flat;  // top-level `url` and `signature` when `platforms` is absent
};

// Bounds on what the update endpoint may answer: a larger body or a deeper nesting of
// arrays and objects is refused before any of it is kept.
inline constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;  // 1 MiB
inline constexpr std::size_t kMaxManifestDepth = 64;

// Parses the endpoint's body as JSON. Nesting deeper than kMaxManifestDepth fails with
// "the release JSON is nested deeper than 64 levels" before any value is built, so
// that copying, writing out or destroying the value never recurses further than that;
// text that is not JSON fails with the JSON reader's message.
Result<nlohmann::json> parse_manifest_json(std::string_view body);

// Reads a manifest from parsed JSON; errors name the offending field.
Result<Manifest> parse_manifest(const nlohmann::json& json);

// The first key of `target.keys()` with an entry (a flat manifest serves the first key).
Result<PlatformEntry> select_platform(const Manifest& manifest, const PlatformTarget& target);

// Checks that a text is an absolute URL; the error is the URL parser's message.
Result<void> check_url(const std::string& url);

}  // namespace mirvo::updater
