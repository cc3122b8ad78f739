/*
 * Checks the values the build bakes into the configuration and the decisions the configuration
 * makes from them. The decisions covered are which page operations a window label and origin may
 * call, which links the opener may hand on, how label globs match, and how a URL is cut down to
 * its origin. Each test reads the configuration returned by the test support's configuration()
 * through config(), so no test builds its own. Parameterised suites keep one table row per case,
 * and each row's name becomes the test's name.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "config/configuration.hpp"
#include "support/configuration.hpp"
#include "support/temp_dir.hpp"

using namespace mirvo::config;
using mirvo::test::read_file;

namespace {

const Configuration& config() { return mirvo::test::configuration(); }

// The version is checked twice: once as stored text, and once as the parsed semantic version
// printed back. A parse that drops or reorders parts fails here even when the text matches.
TEST(ConfigValues, IdentityAndVersion) {
  const Identity& id = config().identity();
  EXPECT_EQ(id.product_name, "Mirvo");
  EXPECT_EQ(id.version, "0.1.17");
  EXPECT_EQ(id.semver.to_string(), "0.1.17");
  EXPECT_EQ(id.identifier, "com.nolvhus.mirvo");
}

// Size equals min_size and max_size is absent, while resizable is false, so the window keeps one
// fixed size; it also starts hidden because visible is false.
TEST(ConfigValues, WindowIsFixedSizeHiddenAndUnthrottled) {
  const WindowConfig& w = config().window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Mirvo");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.size, (Size{660, 900}));
  EXPECT_EQ(w.min_size, (Size{660, 900}));
  EXPECT_FALSE(w.max_size.has_value());
  EXPECT_TRUE(w.create);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.resizable);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.background_throttling);
  EXPECT_TRUE(w.decorations);
  EXPECT_FALSE(w.devtools);
}

TEST(ConfigValues, SecurityAndUpdater) {
  EXPECT_FALSE(config().security().csp.has_value());
  EXPECT_FALSE(config().security().dev_csp.has_value());
  EXPECT_FALSE(config().security().asset_protocol);
  // The ASSERT on the count stops the test before endpoints[0] is read from an empty list.
  ASSERT_EQ(config().updater().endpoints.size(), 1u);
  EXPECT_TRUE(url_origin(config().updater().endpoints[0]).has_value());
  // The key is compared by its length in characters only; its content is not checked here.
  EXPECT_EQ(config().updater().pubkey.size(), 152u);
  EXPECT_EQ(config().build().bundle_icons.size(), 5u);
}

TEST(ConfigValues, BundleIconFilesExistWithTheirSizes) {
  const std::vector<std::string> expected{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                          "icons/icon.icns", "icons/icon.ico"};
  ASSERT_EQ(config().build().bundle_icons, expected);
  // png_side reads the width from the IHDR chunk. After the 8-byte signature (bytes 1–3 spell PNG)
  // and the chunk length, the chunk type sits at 12–15 and the big-endian width at 16–19. Only
  // bytes 18 and 19 are combined, so 0x00,0x80 gives 128. A file that is too short or lacks either
  // marker answers -1, which no expected side equals.
  const auto png_side = [](const std::string& bytes) {
    if (bytes.size() < 24 || bytes.substr(1, 3) != "PNG" || bytes.substr(12, 4) != "IHDR") return -1;
    return (static_cast<unsigned char>(bytes[18]) << 8) | static_cast<unsigned char>(bytes[19]);
  };
  const std::string dir = std::string(MIRVO_SOURCE_DIR) + "/config/";
  EXPECT_EQ(png_side(read_file(dir + expected[0])), 32);
  EXPECT_EQ(png_side(read_file(dir + expected[1])), 128);
  // The "@2x" icon is expected at 256 pixels, double its 128 nominal side.
  EXPECT_EQ(png_side(read_file(dir + expected[2])), 256);
  EXPECT_EQ(read_file(dir + expected[3]).substr(0, 4), "icns");
  // An ICO file starts with a zero reserved word and the type 1, both little-endian. The length 4
  // is passed explicitly because the literal holds NUL bytes that would otherwise end the string.
  EXPECT_EQ(read_file(dir + expected[4]).substr(0, 4), std::string("\0\0\1\0", 4));
}

// Three counts are compared: distinct groups, distinct "group:operation" pairs, and raw entries.
// The pair count equalling the entry count shows no pair is listed twice, and every entry must be
// limited to the window pattern "main".
TEST(ConfigValues, GrantHolds107OperationsIn15Groups) {
  std::set<std::string> groups;
  std::set<std::string> pairs;
  for (const Grant::Entry& entry : config().grant().entries()) {
    groups.emplace(entry.group);
    pairs.emplace(std::string(entry.group) + ":" + std::string(entry.operation));
    EXPECT_EQ(entry.windows.text(), "main");
  }
  EXPECT_EQ(groups.size(), 15u);
  EXPECT_EQ(pairs.size(), 107u);  // no duplicates
  EXPECT_EQ(config().grant().entries().size(), 107u);
}

struct GrantCase {
  const char* name;
  std::string group, operation, label, origin;
  bool allowed;
};

// gtest calls this to print a failing case, so only the case name appears instead of a byte dump
// of the struct.
void PrintTo(const GrantCase& c, std::ostream* os) { *os << c.name; }

class GrantCheck : public ::testing::TestWithParam<GrantCase> {};

TEST_P(GrantCheck, Decides) {
  const GrantCase& c = GetParam();
  EXPECT_EQ(config().grant_allows(c.group, c.operation, c.label, c.origin), c.allowed);
}

// Built once at namespace scope so each GrantCase below can copy it into its origin field.
const std::string kOrigin(kPageOrigin);

// The cases expect exact matching throughout: a label that only starts with "main", a group in
// different case, an operation from another group, or the origin with an added port are each
// refused. The last lambda makes each case's name the test's name, which gtest requires to hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, GrantCheck,
    ::testing::Values(
        // What the page calls.
        GrantCase{"AppVersion", "app", "version", "main", kOrigin, true},
        GrantCase{"AutostartEnable", "autostart", "enable", "main", kOrigin, true},
        GrantCase{"ClipboardRead", "clipboard-manager", "read_text", "main", kOrigin, true},
        GrantCase{"EventUnlisten", "event", "unlisten", "main", kOrigin, true},
        GrantCase{"ShortcutUnregisterAll", "global-shortcut", "unregister_all", "main", kOrigin, true},
        GrantCase{"ProcessRestart", "process", "restart", "main", kOrigin, true},
        GrantCase{"UpdaterDownloadAndInstall", "updater", "download_and_install", "main", kOrigin, true},
        // Granted but unused.
        GrantCase{"WindowIsVisible", "window", "is_visible", "main", kOrigin, true},
        GrantCase{"MenuSetAsWindowsMenu", "menu", "set_as_windows_menu_for_nsapp", "main", kOrigin, true},
        GrantCase{"ResourcesClose", "resources", "close", "main", kOrigin, true},
        // Not granted: window control goes through the program's own commands.
        GrantCase{"WindowShow", "window", "show", "main", kOrigin, false},
        GrantCase{"WindowHide", "window", "hide", "main", kOrigin, false},
        GrantCase{"WindowSetFocus", "window", "set_focus", "main", kOrigin, false},
        GrantCase{"UnknownGroup", "fs", "read_file", "main", kOrigin, false},
        GrantCase{"OperationOfOtherGroup", "app", "read_text", "main", kOrigin, false},
        GrantCase{"CaseMatters", "App", "version", "main", kOrigin, false},
        // Another window or another origin.
        GrantCase{"OtherLabel", "app", "version", "settings", kOrigin, false},
        GrantCase{"LabelPrefix", "app", "version", "main2", kOrigin, false},
        GrantCase{"EmptyLabel", "app", "version", "", kOrigin, false},
        GrantCase{"RemoteOrigin", "app", "version", "main", "https://example.com", false},
        GrantCase{"OriginWithPort", "app", "version", "main", "mirvo://localhost:1", false},
        GrantCase{"EmptyOrigin", "app", "version", "main", "", false}),
    [](const auto& info) { return info.param.name; });

// The development server's origin is allowed exactly when the build carries a dev_url, while the
// page origin stays allowed in both kinds of build.
TEST(GrantCheck, DevServerOriginOnlyInDevelopmentBuilds) {
  const bool dev = config().build().dev_url.has_value();
  EXPECT_EQ(config().grant_allows("app", "version", "main", std::string(kDevServerUrl)), dev);
  EXPECT_TRUE(config().grant_allows("app", "version", "main", kOrigin));
}

struct ScopeCase {
  const char* name;
  std::string url;
  bool allowed;
};

void PrintTo(const ScopeCase& c, std::ostream* os) { *os << '"' << c.url << '"'; }

class OpenerScope : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(OpenerScope, Decides) { EXPECT_EQ(config().opener_allows(GetParam().url), GetParam().allowed); }

// The scheme is compared without regard to case. https and http need "//" after the colon, while
// mailto and tel do not. The URL must start right at its scheme, so a leading space, a relative
// path, or a longer scheme that merely begins with "https" is refused.
INSTANTIATE_TEST_SUITE_P(Cases, OpenerScope,
                         ::testing::Values(ScopeCase{"Https", "https://mirvo.example/om?x=1#y", true},
                                           ScopeCase{"Http", "http://localhost:8080/", true},
                                           ScopeCase{"Mail", "mailto:hej@mirvo.example", true},
                                           ScopeCase{"Phone", "tel:+4512345678", true},
                                           ScopeCase{"SchemeCaseInsensitive", "HTTPS://mirvo.example/", true},
                                           ScopeCase{"File", "file:///etc/passwd", false},
                                           ScopeCase{"Javascript", "javascript:alert(1)", false},
                                           ScopeCase{"SchemeWithoutSlashes", "https:mirvo.example", false},
                                           ScopeCase{"Relative", "/etc/passwd", false}, ScopeCase{"Empty", "", false},
                                           ScopeCase{"LookAlikeScheme", "httpsx://mirvo.example", false},
                                           ScopeCase{"LeadingSpace", " https://mirvo.example", false}),
                         [](const auto& info) { return info.param.name; });

struct GlobCase {
  const char* pattern;
  const char* text;
  bool matches;
};

void PrintTo(const GlobCase& c, std::ostream* os) { *os << '"' << c.pattern << "\" ~ \"" << c.text << '"'; }

class GlobMatch : public ::testing::TestWithParam<GlobCase> {};

TEST_P(GlobMatch, Matches) {
  auto glob = Glob::parse(GetParam().pattern);
  // Stops on a pattern that fails to parse, so glob is never dereferenced while empty.
  ASSERT_TRUE(glob.has_value());
  EXPECT_EQ(glob->matches(GetParam().text), GetParam().matches) << GetParam().pattern << " ~ " << GetParam().text;
}

// "*" matches any run of characters, including none, so it matches the empty text and "a**b"
// matches "ab". The whole text must match: "main" refuses both "mai" and "mainx", and "a*c"
// refuses "abcb" because the text must end in c. "tel:*" needs its colon, so "tel" alone fails.
INSTANTIATE_TEST_SUITE_P(Cases, GlobMatch,
                         ::testing::Values(GlobCase{"main", "main", true}, GlobCase{"main", "mai", false},
                                           GlobCase{"main", "mainx", false}, GlobCase{"*", "", true},
                                           GlobCase{"a*", "a", true}, GlobCase{"a*c", "abbbc", true},
                                           GlobCase{"a*c", "abcb", false}, GlobCase{"*b*b", "abab", true},
                                           GlobCase{"a**b", "ab", true}, GlobCase{"tel:*", "tel", false}));

TEST(Glob, EmptyPatternIsRefused) { EXPECT_FALSE(Glob::parse("").has_value()); }

TEST(UrlOrigin, KeepsSchemeAndAuthority) {
  EXPECT_EQ(url_origin("http://localhost:1420").value(), "http://localhost:1420");
  EXPECT_EQ(url_origin("HTTPS://updates.example/updates/latest.json").value(), "https://updates.example");
  EXPECT_FALSE(url_origin("updates.example/latest.json").has_value());
  EXPECT_FALSE(url_origin("https:///path").has_value());
  EXPECT_EQ(url_origin("nope").error(), "invalid URL \"nope\"");
}

}  // namespace
