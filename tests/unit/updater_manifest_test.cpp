/*
 * Checks how evaluate_manifest turns a release manifest into an update decision, for a macOS and a
 * Linux target alike. Each case is written once with {APP} and {PLAIN} marks, with_keys fills in
 * the target's two platform keys, and the result is checked against a config whose current version
 * is 0.1.17. A result is either an error text or holds a possibly empty offer. So a case expects
 * one of three outcomes: a rejection, an accepted manifest with nothing newer, or an offer with a
 * given version and package URL. Separate tests cover the depth-bounded JSON read, endpoint
 * placeholders and the user agent.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "updater/updater.hpp"

using namespace mirvo::updater;
using nlohmann::json;

namespace mirvo::updater {
// Declared in the updater's namespace so googletest finds it by argument lookup and names a
// parameter like darwin-aarch64 in test output.
void PrintTo(const PlatformTarget& t, std::ostream* os) { *os << t.target << "-" << t.arch; }
}  // namespace mirvo::updater

namespace {

// The third field ends the longer platform key, so this target's keys are darwin-aarch64-app and
// darwin-aarch64.
const PlatformTarget kMac{"darwin", "aarch64", "app"};
const PlatformTarget kLinux{"linux", "x86_64", "app"};

// The endpoint has no placeholders, and 0.1.17 is the version every manifest is weighed against
// and that each offer must carry back.
UpdaterConfig config_for(const PlatformTarget& target) {
  UpdaterConfig c;
  c.endpoint = "https://updates.example/updates/latest.json";
  c.current_version = "0.1.17";
  c.target = target;
  return c;
}

// "{APP}" and "{PLAIN}" in a manifest stand for the target's two keys, so that each
// case runs for the macOS and the Linux key set alike.
std::string with_keys(std::string text, const PlatformTarget& t) {
  const auto keys = t.keys();
  // Each search starts over at the front; this ends because neither target's keys hold a brace, so
  // an inserted key is never matched again, and a mark may occur any number of times.
  for (auto [mark, key] : {std::pair{std::string("{APP}"), keys[0]}, std::pair{std::string("{PLAIN}"), keys[1]}})
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.replace(at, mark.size(), key);
  return text;
}

TEST(PlatformKeys, AreTargetArchAndBundleTypeThenTargetAndArch) {
  EXPECT_EQ(kMac.keys(), (std::vector<std::string>{"darwin-aarch64-app", "darwin-aarch64"}));
  EXPECT_EQ(kLinux.keys(), (std::vector<std::string>{"linux-x86_64-app", "linux-x86_64"}));
#if defined(__linux__) && defined(__x86_64__)
  // Only a Linux x86_64 build can check its own target this way; on other hosts the line is left
  // out.
  EXPECT_EQ(PlatformTarget::for_build().keys(), kLinux.keys());
#endif
}

// A non-empty error means the manifest must be refused; otherwise an empty offered means accepted
// with no update, and anything else means an offer of that version at url.
struct ManifestCase {
  const char* name;
  std::string manifest;    // with {APP}/{PLAIN}
  std::string offered;     // announced version of the offer; "" for no update
  std::string url = "";    // expected package address when offered
  std::string error = "";  // expected error (prefix when it ends in "…")
};
void PrintTo(const ManifestCase& c, std::ostream* os) { *os << c.name; }

class ManifestDecision : public ::testing::TestWithParam<std::tuple<ManifestCase, PlatformTarget>> {};

TEST_P(ManifestDecision, FollowsTheReleaseRules) {
  const auto& [c, target] = GetParam();
  // The text goes to nlohmann's parser directly, so these cases check the decision only and not
  // the nesting bound of parse_manifest_json.
  const auto result = evaluate_manifest(json::parse(with_keys(c.manifest, target)), config_for(target));
  if (!c.error.empty()) {
    // The streamed text is built only when the assertion fails, that is when result holds a value,
    // so *result is read only then.
    ASSERT_FALSE(result) << "offered " << (*result ? (*result)->version : "nothing");
    // The expected error also has its marks filled, so kNoneFound names the target's keys, such as
    // linux-x86_64-app, linux-x86_64.
    std::string expected = with_keys(c.error, target);
    if (expected.ends_with("…")) {
      // The ellipsis is not a single byte, so its encoded length is cut, leaving e.g. "invalid
      // value for `version`: " as the prefix the error must start with.
      expected.resize(expected.size() - std::string("…").size());
      EXPECT_TRUE(result.error().starts_with(expected)) << result.error();
    } else {
      EXPECT_EQ(result.error(), expected);
    }
    return;
  }
  ASSERT_TRUE(result) << result.error();
  if (c.offered.empty()) {
    EXPECT_FALSE(*result) << "offered " << (*result)->version;
    return;
  }
  ASSERT_TRUE(*result);
  EXPECT_EQ((*result)->version, c.offered);
  EXPECT_EQ((*result)->url, c.url);
  EXPECT_EQ((*result)->current_version, "0.1.17");
}

// The two keys point to different packages and signatures, so a case shows which was chosen: the
// longer key wins when both exist, giving app.tgz and S1.
const std::string kEntries = R"("platforms":{"{APP}":{"url":"https://h/app.tgz","signature":"S1"},)"
                             R"("{PLAIN}":{"url":"https://h/plain.tgz","signature":"S2"}})";
// Only the short key, so the lookup falls back to it and the offer points to plain.tgz.
const std::string kOnlyPlain = R"("platforms":{"{PLAIN}":{"url":"https://h/plain.tgz","signature":"S2"}})";
// Holds only a key neither target asks for, so every case using it must end in kNoneFound.
const std::string kNeither = R"("platforms":{"windows-x86_64":{"url":"https://h/w.zip","signature":"S3"}})";
const std::string kNoneFound =
    "None of the fallback platforms `{APP}, {PLAIN}` were found in the response `platforms` object";

// Each case runs for both targets and is named case_target, e.g. Newer_darwin. Outcomes to note:
// 0.1.18-rc.1 is newer than 0.1.17 but 0.1.17-rc.1 is not; 0.1.17+2 is offered because build
// metadata ranks above the bare version; vv0.2.0 loses both v's; a name field stands in for
// version; a flat manifest carries url and signature at top level; a missing platform key is an
// error even when the version is not newer.
INSTANTIATE_TEST_SUITE_P(
    Rules, ManifestDecision,
    ::testing::Combine(
        ::testing::Values(
            ManifestCase{"Newer", R"({"version":"0.2.0",)" + kEntries + "}", "0.2.0", "https://h/app.tgz"},
            ManifestCase{"NewerPatch", R"({"version":"0.1.18",)" + kEntries + "}", "0.1.18", "https://h/app.tgz"},
            ManifestCase{"Equal", R"({"version":"0.1.17",)" + kEntries + "}", ""},
            ManifestCase{"Older", R"({"version":"0.1.9",)" + kEntries + "}", ""},
            ManifestCase{"PreReleaseOfSameVersion", R"({"version":"0.1.17-rc.1",)" + kEntries + "}", ""},
            ManifestCase{"PreReleaseOfNextVersion", R"({"version":"0.1.18-rc.1",)" + kEntries + "}", "0.1.18-rc.1",
                         "https://h/app.tgz"},
            ManifestCase{"BuildMetadataBreaksTheTie", R"({"version":"0.1.17+2",)" + kEntries + "}", "0.1.17+2",
                         "https://h/app.tgz"},
            ManifestCase{"NameInPlaceOfVersion", R"({"name":"0.2.0",)" + kEntries + "}", "0.2.0", "https://h/app.tgz"},
            ManifestCase{"LeadingV", R"({"version":"vv0.2.0",)" + kEntries + "}", "0.2.0", "https://h/app.tgz"},
            ManifestCase{"OnlyTheShortKey", R"({"version":"0.2.0",)" + kOnlyPlain + "}", "0.2.0",
                         "https://h/plain.tgz"},
            ManifestCase{"Flat", R"({"version":"0.2.0","url":"https://h/flat.tgz","signature":"S"})", "0.2.0",
                         "https://h/flat.tgz"},
            ManifestCase{
                "FullFields",
                R"({"version":"1.0.0","notes":"n","pub_date":"2026-12-01T10:00:00Z","extra":1,)" + kEntries + "}",
                "1.0.0", "https://h/app.tgz"},
            ManifestCase{"NeitherKeyWhenNewer", R"({"version":"0.2.0",)" + kNeither + "}", "", "", kNoneFound},
            ManifestCase{"NeitherKeyEvenWhenNotNewer", R"({"version":"0.1.0",)" + kNeither + "}", "", "", kNoneFound},
            ManifestCase{"FlatWithoutUrl", R"({"version":"0.2.0","signature":"S"})", "", "",
                         "the `url` field was not set on the updater response"},
            ManifestCase{"FlatWithoutSignature", R"({"version":"0.2.0","url":"https://h/x"})", "", "",
                         "the `signature` field was not set on the updater response"},
            ManifestCase{"BadPubDate", R"({"version":"0.2.0","pub_date":"2026-13-01T00:00:00Z",)" + kEntries + "}", "",
                         "", "invalid value for `pub_date`: invalid month: 13"},
            ManifestCase{"PubDateWithoutOffset",
                         R"({"version":"0.2.0","pub_date":"2026-12-01T00:00:00",)" + kEntries + "}", "", "",
                         "invalid value for `pub_date`: …"},
            ManifestCase{"NoVersion", "{" + kEntries + "}", "", "", "missing field `version`"},
            ManifestCase{"VersionNotSemantic", R"({"version":"1.2",)" + kEntries + "}", "", "",
                         "invalid value for `version`: …"},
            ManifestCase{"EntryWithoutSignature", R"({"version":"0.2.0","platforms":{"{APP}":{"url":"https://h/x"}}})",
                         "", "", "missing field `signature` in `platforms`.`{APP}`"},
            ManifestCase{"EntryWithBadUrl",
                         R"({"version":"0.2.0","platforms":{"{APP}":{"url":"not a url","signature":"S"}}})", "", "",
                         "invalid value for `url`: …"},
            ManifestCase{"NotAnObject", R"(["0.2.0"])", "", "", "invalid type: array, …"}),
        ::testing::Values(kMac, kLinux)),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).target; });

TEST(ManifestDecision, OfferCarriesDateNotesSignatureAndTheRawManifest) {
  const json manifest = json::parse(with_keys(
      R"({"version":"v1.0.0","notes":"Rettelser","pub_date":"2026-12-01T10:00:00.5+01:00",)" + kEntries + "}", kLinux));
  // The offer's version drops the leading v, its date stays as written with fraction and offset,
  // and signature S1 shows the longer key was used.
  const auto offer = evaluate_manifest(manifest, config_for(kLinux));
  ASSERT_TRUE(offer && *offer);
  EXPECT_EQ((*offer)->version, "1.0.0");
  EXPECT_EQ((*offer)->date, "2026-12-01T10:00:00.5+01:00");
  EXPECT_EQ((*offer)->notes, "Rettelser");
  EXPECT_EQ((*offer)->signature, "S1");
  EXPECT_EQ((*offer)->raw_json, manifest);
}

// The endpoint's body is read with a bound on its nesting, so that nothing built from it
// (the offer, its copy for the page, the text sent there) recurses deeper.
TEST(ManifestJson, NestingIsBoundedBeforeAnyValueIsBuilt) {
  // Builds a value nested levels deep, e.g. 2 and '{' give {"a":{"a":1}} and 2 and '[' give [[1]].
  const auto nested = [](std::size_t levels, char open, char close) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += open == '{' ? R"({"a":)" : "[";
    text += "1";
    text += std::string(levels, close);
    return text;
  };
  for (const auto& [open, close] : {std::pair{'[', ']'}, std::pair{'{', '}'}}) {
    const auto at_bound = parse_manifest_json(nested(64, open, close));
    ASSERT_TRUE(at_bound) << at_bound.error();
    // Exactly 64 levels is accepted, and the compact dump reproduces the input because it holds no
    // spaces.
    EXPECT_EQ(at_bound->dump(), nested(64, open, close));
    // 65 is the first depth refused, and a million levels must get the same message.
    for (std::size_t levels : {65u, 1000000u}) {
      const auto deeper = parse_manifest_json(nested(levels, open, close));
      ASSERT_FALSE(deeper) << levels;
      EXPECT_EQ(deeper.error(), "the release JSON is nested deeper than 64 levels");
    }
  }
  const auto not_json = parse_manifest_json("<html>");
  ASSERT_FALSE(not_json);
  // Text that is not JSON keeps nlohmann's own exception message.
  EXPECT_TRUE(not_json.error().starts_with("[json.exception.parse_error.101] parse error at line 1"))
      << not_json.error();
  const auto truncated = parse_manifest_json(R"({"version":)");
  ASSERT_FALSE(truncated);
  EXPECT_TRUE(truncated.error().starts_with("[json.exception.parse_error.101]")) << truncated.error();
}

TEST(Endpoint, PlaceholdersAreReplacedPlainAndPercentEncoded) {
  auto c = config_for(kMac);
  // Placeholders in double braces are filled both raw and percent-encoded, the latter in upper- or
  // lowercase hex.
  c.endpoint =
      "https://h/{{target}}/{{arch}}/{{current_version}}/"
      "{{bundle_type}}?v=%7B%7Bcurrent_version%7D%7D&t=%7b%7btarget%7d%7d";
  EXPECT_EQ(endpoint_url(c), "https://h/darwin/aarch64/0.1.17/app?v=0.1.17&t=darwin");
  c.endpoint = "https://updates.example/updates/latest.json";
  EXPECT_EQ(endpoint_url(c), c.endpoint);
  // The agent names the updater and the configured current version.
  EXPECT_EQ(c.user_agent(), "mirvo-updater/0.1.17");
}

}  // namespace
