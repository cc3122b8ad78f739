/*
 * Turns the update endpoint's body into a Manifest and picks this build's entry from it.
 * parse_manifest_json walks the text once with DepthGuard, which keeps nothing, and builds a value
 * only if that walk succeeds. parse_manifest then reads the value field by field and checks each
 * url with check_url. select_platform looks up the keys of a PlatformTarget in the result.
 * Failures come back as messages, not exceptions.
 */
#include "updater/manifest.hpp"

#include <curl/curl.h>

#include <memory>

#include "util/build_target.hpp"

namespace mirvo::updater {
namespace {

using nlohmann::json;

std::string type_name(const json& value) { return value.type_name(); }

// A string field that may be absent (or null); present with another type is an error.
Result<std::optional<std::string>> optional_string(const json& object, const char* key) {
  const auto it = object.find(key);
  // Absent and null are treated alike, so "notes": null reads as no notes.
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string())
    return fail(std::string("invalid type: ") + type_name(*it) + " for `" + key + "`, expected a string");
  return std::optional<std::string>{it->get<std::string>()};
}

Result<PlatformEntry> parse_entry(const std::string& key, const json& value) {
  if (!value.is_object())
    return fail("invalid type: " + type_name(value) + " for `platforms`.`" + key + "`, expected an object");
  PlatformEntry entry;
  // The ternary picks which member receives the text. A null url or signature counts as missing,
  // because optional_string gives no text for it.
  for (const char* field : {"url", "signature"}) {
    auto text = optional_string(value, field);
    if (!text) return fail(text.error());
    if (!*text) return fail(std::string("missing field `") + field + "` in `platforms`.`" + key + "`");
    (std::string_view(field) == "url" ? entry.url : entry.signature) = **text;
  }
  // This runs only after both fields exist, so a missing signature is reported before a bad URL.
  if (auto ok = check_url(entry.url); !ok) return fail("invalid value for `url`: " + ok.error());
  return entry;
}

// Walks the text without building anything and stops at the first level too deep.
class DepthGuard final : public nlohmann::json_sax<json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  // Objects and arrays share one counter. With kMaxManifestDepth at 64, the 64th nested opening
  // passes and the 65th stops sax_parse at once.
  bool start_object(std::size_t) override { return enter(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

  bool too_deep = false;
  std::string error;

 private:
  bool enter() {
    if (++depth_ <= kMaxManifestDepth) return true;
    too_deep = true;
    return false;
  }
  bool leave() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
};

}  // namespace

Result<json> parse_manifest_json(std::string_view body) {
  DepthGuard guard;
  // No value is built until this walk succeeds, so depth and syntax are both checked before any
  // memory goes to the document.
  if (!json::sax_parse(body.begin(), body.end(), &guard)) {
    if (guard.too_deep)
      return fail("the release JSON is nested deeper than " + std::to_string(kMaxManifestDepth) + " levels");
    // An abort with neither the flag nor a message still gets a text.
    return fail(guard.error.empty() ? std::string("the release JSON could not be read") : guard.error);
  }
  try {
    return json::parse(body.begin(), body.end());
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

// With "linux", "x86_64" and the default bundle_type this gives "linux-x86_64-app", then
// "linux-x86_64".
std::vector<std::string> PlatformTarget::keys() const {
  return {target + "-" + arch + "-" + bundle_type, target + "-" + arch};
}

PlatformTarget PlatformTarget::for_build() {
  PlatformTarget t;
  t.target = std::string(build_target::kUpdaterOsName);
  t.arch = std::string(build_target::kArchName);
  return t;
}

Result<void> check_url(const std::string& url) {
  // curl_url_cleanup frees the handle on every return. For text its URL parser rejects, curl's own
  // message is returned.
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return fail("out of memory");
  const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  return {};
}

Result<Manifest> parse_manifest(const json& json) {
  if (!json.is_object()) return fail("invalid type: " + type_name(json) + ", expected a release manifest object");
  Manifest m;

  auto version = optional_string(json, "version");
  if (!version) return fail(version.error());
  // "name" is read only when "version" is absent or null. A "version" of the wrong type fails
  // without falling back.
  if (!*version) {
    version = optional_string(json, "name");
    if (!version) return fail(version.error());
  }
  if (!*version) return fail("missing field `version`");
  // A leading "v" is dropped, so "v1.2.0" and "1.2.0" parse alike.
  auto parsed = parse_version(strip_leading_v(**version));
  if (!parsed) return fail("invalid value for `version`: " + parsed.error());
  m.version = std::move(*parsed);

  auto notes = optional_string(json, "notes");
  if (!notes) return fail(notes.error());
  m.notes = std::move(*notes);

  auto date = optional_string(json, "pub_date");
  if (!date) return fail(date.error());
  // The date is validated but kept as the published text; the parsed DateTime is discarded.
  if (*date) {
    if (auto ok = parse_rfc3339(**date); !ok) return fail("invalid value for `pub_date`: " + ok.error());
    m.pub_date = std::move(*date);
  }

  // A non-null "platforms" takes priority: top-level url and signature are then not read, and
  // m.flat stays empty. One bad entry fails the whole manifest.
  if (const auto it = json.find("platforms"); it != json.end() && !it->is_null()) {
    if (!it->is_object()) return fail("invalid type: " + type_name(*it) + " for `platforms`, expected an object");
    std::map<std::string, PlatformEntry> entries;
    for (const auto& [key, value] : it->items()) {
      auto entry = parse_entry(key, value);
      if (!entry) return fail(entry.error());
      entries.emplace(key, std::move(*entry));
    }
    m.platforms = std::move(entries);
  } else {
    auto url = optional_string(json, "url");
    if (!url) return fail(url.error());
    if (!*url) return fail("the `url` field was not set on the updater response");
    auto signature = optional_string(json, "signature");
    if (!signature) return fail(signature.error());
    if (!*signature) return fail("the `signature` field was not set on the updater response");
    if (auto ok = check_url(**url); !ok) return fail("invalid value for `url`: " + ok.error());
    m.flat = PlatformEntry{std::move(**url), std::move(**signature)};
  }
  return m;
}

Result<PlatformEntry> select_platform(const Manifest& manifest, const PlatformTarget& target) {
  const auto keys = target.keys();
  // A flat manifest answers every target; the keys serve only the lookup and the error text.
  if (manifest.flat) return *manifest.flat;
  if (manifest.platforms) {
    for (const auto& key : keys)
      if (const auto it = manifest.platforms->find(key); it != manifest.platforms->end()) return it->second;
  }
  std::string list;
  for (const auto& key : keys) list += (list.empty() ? "" : ", ") + key;
  return fail("None of the fallback platforms `" + list + "` were found in the response `platforms` object");
}

}  // namespace mirvo::updater
