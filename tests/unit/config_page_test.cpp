/*
 * Checks how the configuration serves the packed page. Request paths become keys, unknown keys
 * fall back to the HTML document, each stored file decodes to its recorded size and type, and the
 * document's script digest comes back as a quoted sha256 source. PageFiles finds the script from
 * the document itself in SetUpTestSuite. It keeps the configuration, the document and the script
 * key in static members shared by all its tests. request_key and content_type_for are checked
 * separately against fixed tables.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "config/configuration.hpp"
#include "config/content_type.hpp"
#include "support/configuration.hpp"

using namespace mirvo::config;

namespace {

// The 32-byte SHA-256 digest becomes 44 base64 characters. That fits well inside the 64-byte
// buffer, together with the NUL that EVP_EncodeBlock writes after them; the resize keeps only the
// length it reports.
std::string sha256_base64(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
  std::string out(64, '\0');
  out.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(length))));
  return out;
}

// "./assets/x.js" and "/assets/x.js" both name the key "/assets/x.js".
std::string key_of(std::string ref) {
  // Erases just the dot, so "./a.js" becomes "/a.js"; a bare "a.js" then gets its leading slash
  // from the next line.
  if (ref.starts_with("./")) ref.erase(0, 1);
  if (!ref.starts_with('/')) ref.insert(0, "/");
  return ref;
}

// The page is whatever the build packed; everything is found from the document.
class PageFiles : public ::testing::Test {
 protected:
  // Runs once before the suite's tests. The regex takes the first script tag whose src follows
  // whitespace, and that value is turned into a key.
  static void SetUpTestSuite() {
    config_ = &mirvo::test::configuration();
    const auto doc = config_->page_file("/index.html");
    ASSERT_TRUE(doc.has_value());
    document_ = doc->bytes;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(document_, m, std::regex(R"re(<script[^>]*\ssrc="([^"]+)")re")))
        << "the document names no script";
    script_key_ = key_of(m[1].str());
  }

  // Uses EXPECT rather than ASSERT: a missing file reports its path and yields an empty PageFile,
  // which then fails the caller's comparisons.
  static PageFile serve(std::string_view path) {
    auto file = config_->page_file(path);
    EXPECT_TRUE(file.has_value()) << path;
    return file.value_or(PageFile{});
  }

  static inline const Configuration* config_ = nullptr;
  static inline std::string document_;
  static inline std::string script_key_;
};

TEST_F(PageFiles, DocumentIsServedForRootAndItsKey) {
  // The root, the empty path, a trailing slash, and a query with fragment must all reach the
  // document. "/index" has no stored file and gets the document through the fallback.
  for (const std::string_view path : {"/", "", "/index.html", "/index.html/", "/index", "/index.html?lang=da#x"}) {
    const PageFile file = serve(path);
    EXPECT_EQ(file.bytes, document_) << path;
    EXPECT_EQ(file.content_type, "text/html") << path;
  }
  EXPECT_NE(document_.find("<div id=\"root\""), std::string::npos);
}

TEST_F(PageFiles, ScriptIsServedWithTheScriptMediaType) {
  const PageFile script = serve(script_key_);
  EXPECT_EQ(script.content_type, "text/javascript");
  EXPECT_GT(script.bytes.size(), 0u);
  EXPECT_NE(script.bytes, document_);
}

TEST_F(PageFiles, PercentEscapesAreDecoded) {
  std::string encoded = script_key_;
  // "/assets/x" -> "/%61ssets/x" and every "-" as "%2d"/"%2D".
  ASSERT_EQ(encoded.substr(0, 2), "/a");
  // The key begins with "/a", so the 'a' at index 1 is replaced. The loop resumes its search at
  // the inserted "%2D", which holds no '-', so it always moves forward.
  encoded.replace(1, 1, "%61");
  for (std::size_t at = 0; (at = encoded.find('-', at)) != std::string::npos;) encoded.replace(at, 1, "%2D");
  EXPECT_EQ(serve(encoded).bytes, serve(script_key_).bytes);
}

TEST_F(PageFiles, UnknownPathsGetTheDocument) {
  // "/%" and "/%zz" carry broken escapes and still get the document rather than an error.
  for (const std::string_view path : {"/nope", "/assets/", "/assets/missing.js", "/a/b/c.png", "/%", "/%zz", "//"}) {
    const PageFile file = serve(path);
    EXPECT_EQ(file.bytes, document_) << path;
    EXPECT_EQ(file.content_type, "text/html") << path;
  }
}

TEST_F(PageFiles, EveryStoredFileDecodesToItsRecordedSizeAndType) {
  ASSERT_FALSE(config_->page_files().empty());
  for (const PageFileInfo& info : config_->page_files()) {
    const PageFile file = serve(info.key);
    EXPECT_EQ(file.bytes.size(), info.decoded_size) << info.key;
    EXPECT_EQ(file.content_type, content_type_for(info.key)) << info.key;
    EXPECT_EQ(info.content_type, file.content_type) << info.key;
    EXPECT_GT(info.compressed_size, 0u) << info.key;
  }
}

TEST_F(PageFiles, DocumentReferencesNameStoredKeys) {
  // Only references that start with "/" or "./" are taken, so links carrying a scheme are skipped;
  // each one taken must name a stored key.
  const std::regex ref(R"re((?:src|href)="(\.?/[^"]+)")re");
  int count = 0;
  for (std::sregex_iterator it(document_.begin(), document_.end(), ref), end; it != end; ++it, ++count) {
    const std::string key = key_of((*it)[1].str());
    const bool stored = std::ranges::any_of(config_->page_files(), [&](const PageFileInfo& i) { return i.key == key; });
    EXPECT_TRUE(stored) << key;
  }
  EXPECT_GE(count, 2);  // at least the script and the stylesheet
}

TEST_F(PageFiles, ScriptHashIsTheDigestOfTheServedScript) {
  const auto hash = config_->script_hash("/index.html");
  ASSERT_TRUE(hash.has_value());
  // A hash is given for the document only, not for the script's own key or for a page that does
  // not exist.
  EXPECT_EQ(*hash, "'sha256-" + sha256_base64(serve(script_key_).bytes) + "'");
  EXPECT_FALSE(config_->script_hash(script_key_).has_value());
  EXPECT_FALSE(config_->script_hash("/missing.html").has_value());
}

struct KeyCase {
  const char* path;
  const char* key;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }

class RequestKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(RequestKey, Resolves) { EXPECT_EQ(request_key(GetParam().path), GetParam().key) << GetParam().path; }

// One trailing slash is trimmed ("/a//" keeps one), a query is cut, and a missing leading slash is
// added. Escapes are decoded, including an encoded slash, while an incomplete escape such as "%4"
// or a lone "%" stays as written. "/%2F" expects "//", so the trim comes before decoding.
INSTANTIATE_TEST_SUITE_P(Cases, RequestKey,
                         ::testing::Values(KeyCase{"/", "/index.html"}, KeyCase{"", "/index.html"},
                                           KeyCase{"/a/b/", "/a/b"}, KeyCase{"/a//", "/a/"},
                                           KeyCase{"/caf%C3%A9.png", "/caf\xC3\xA9.png"}, KeyCase{"/a%2fb", "/a/b"},
                                           KeyCase{"/%41%4", "/A%4"}, KeyCase{"/100%", "/100%"},
                                           KeyCase{"x.js", "/x.js"}, KeyCase{"/x.js?v=2", "/x.js"},
                                           KeyCase{"/%2F", "//"}));

TEST(ContentType, FollowsTheExtension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/assets/index-abc.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/assets/index-abc.css"), "text/css");
  EXPECT_EQ(content_type_for("/assets/logo-abc.png"), "image/png");
  EXPECT_EQ(content_type_for("/favicon.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/README"), "application/octet-stream");
  // The type follows the extension of the last path segment only, so ".js" in a folder name counts
  // for nothing.
  EXPECT_EQ(content_type_for("/dir.js/file"), "application/octet-stream");
}

}  // namespace
