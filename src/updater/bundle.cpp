/*
 * Works out the macOS-style bundle around the running executable and the commands that restart or
 * replace it. plist_string() pulls tokens from XmlReader while tracking dictionary depth, and
 * restart_command() uses it to read CFBundleExecutable from Info.plist. For an update,
 * administrator_shell_command() builds the sh script, shell_quote() and applescript_string()
 * escape text for the two quoting layers, and elevated_command() wraps the script for osascript or
 * pkexec, as elevation_for_build() picks.
 */
#include "updater/bundle.hpp"

#include <charconv>

#include "updater/administrator.hpp"
#include "util/read_file.hpp"
#include "util/utf8.hpp"
#include "util/whitespace.hpp"

namespace mirvo::updater {
namespace {

namespace fs = std::filesystem;

// A minimal pull reader for the XML that property lists use: elements, text,
// comments, processing instructions and a DOCTYPE; character references decoded.
class XmlReader {
 public:
  explicit XmlReader(std::string_view xml) : xml_(xml) {}

  enum class Kind { open, close, empty, text, end };
  struct Token {
    Kind kind;
    std::string value;  // element name or decoded text
  };

  Result<Token> next() {
    while (pos_ < xml_.size()) {
      if (xml_[pos_] != '<') {
        // Text runs up to the next '<'; with none left, lt is npos, substr takes the rest and pos_
        // jumps to the end, so the next call returns Kind::end.
        const std::size_t lt = xml_.find('<', pos_);
        const std::string_view raw = xml_.substr(pos_, lt - pos_);
        pos_ = lt == std::string_view::npos ? xml_.size() : lt;
        return Token{Kind::text, decode(raw)};
      }
      // Comments, processing instructions and declarations such as a DOCTYPE yield no token;
      // "<!--" is tested before "<!" so that a comment is skipped past "-->", not past its first
      // '>'.
      if (starts("<!--")) {
        if (!skip_past("-->")) return fail("unterminated comment in property list");
        continue;
      }
      if (starts("<?")) {
        if (!skip_past("?>")) return fail("unterminated processing instruction in property list");
        continue;
      }
      if (starts("<!")) {
        if (!skip_past(">")) return fail("unterminated declaration in property list");
        continue;
      }
      const std::size_t gt = xml_.find('>', pos_);
      if (gt == std::string_view::npos) return fail("unterminated element in property list");
      std::string_view tag = xml_.substr(pos_ + 1, gt - pos_ - 1);
      pos_ = gt + 1;
      // A leading '/' marks a close tag and a trailing '/' an empty one, so "<true/>" gives
      // Kind::empty with "true"; anything after the first white space is dropped from the name.
      Kind kind = Kind::open;
      if (!tag.empty() && tag.front() == '/') {
        kind = Kind::close;
        tag.remove_prefix(1);
      } else if (!tag.empty() && tag.back() == '/') {
        kind = Kind::empty;
        tag.remove_suffix(1);
      }
      const std::size_t name_end = tag.find_first_of(" \t\r\n");
      return Token{kind, std::string(tag.substr(0, name_end))};
    }
    return Token{Kind::end, {}};
  }

 private:
  bool starts(std::string_view s) const { return xml_.substr(pos_).starts_with(s); }
  bool skip_past(std::string_view s) {
    const std::size_t at = xml_.find(s, pos_);
    if (at == std::string_view::npos) return false;
    pos_ = at + s.size();
    return true;
  }

  // A numeric character reference ("#233" or "#xE9"); false when it is not one.
  static bool append_reference(std::string& out, std::string_view ref) {
    int base = 10;
    // ref still holds its '#': "#233" is read in base 10 and "#xE9" in base 16, both giving
    // U+00E9.
    ref.remove_prefix(1);
    if (!ref.empty() && (ref.front() == 'x' || ref.front() == 'X')) {
      base = 16;
      ref.remove_prefix(1);
    }
    unsigned long cp = 0;
    const auto [ptr, ec] = std::from_chars(ref.data(), ref.data() + ref.size(), cp, base);
    // The whole rest must parse, so "#12a" or a bare "#x" fails; surrogates and values above
    // 0x10FFFF are refused because they cannot be written as UTF-8.
    if (ref.empty() || ec != std::errc{} || ptr != ref.data() + ref.size() || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    utf8::append(out, static_cast<char32_t>(cp));
    return true;
  }

  static std::string decode(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '&') {
        out += raw[i];
        continue;
      }
      const std::size_t semi = raw.find(';', i);
      if (semi == std::string_view::npos) {
        out += raw.substr(i);
        break;
      }
      const std::string_view ref = raw.substr(i + 1, semi - i - 1);
      if (ref == "amp")
        out += '&';
      else if (ref == "lt")
        out += '<';
      else if (ref == "gt")
        out += '>';
      else if (ref == "quot")
        out += '"';
      else if (ref == "apos")
        out += '\'';
      else if (!(ref.starts_with("#") && append_reference(out, ref)))
        out += raw.substr(i, semi - i + 1);
      // Unknown names and bad numeric references are copied with their '&' and ';', and i moves to
      // the ';' in every case.
      i = semi;
    }
    return out;
  }

  std::string_view xml_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<fs::path> bundle_path_for(const fs::path& executable) {
  const fs::path macos = executable.parent_path();
  const fs::path contents = macos.parent_path();
  // "/A/B.app/Contents/MacOS/b" yields "/A/B.app"; a relative "Contents/MacOS/b" fails because
  // Contents has an empty parent.
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" || contents.parent_path().empty())
    return fail("Failed to determine updater package extract path.");
  return contents.parent_path();
}

Result<std::string> plist_string(std::string_view xml, std::string_view key) {
  XmlReader reader(xml);
  // dict_depth counts the open dict elements, so keys of nested dictionaries never set want_value;
  // key_text and value collect text across tokens, since a comment or reference can split it.
  int dict_depth = 0;
  bool in_key = false, want_value = false, in_string = false;
  std::string key_text, value;
  while (true) {
    auto token = reader.next();
    if (!token) return fail(token.error());
    using K = XmlReader::Kind;
    switch (token->kind) {
      case K::end: return fail("the property list has no string value for `" + std::string(key) + "`");
      case K::text:
        if (in_key)
          key_text += token->value;
        else if (in_string)
          value += token->value;
        break;
      case K::open:
        if (token->value == "dict") ++dict_depth;
        if (dict_depth == 1 && token->value == "key") {
          in_key = true;
          key_text.clear();
        } else if (want_value) {
          if (token->value != "string") return fail("the value of `" + std::string(key) + "` is not a string");
          in_string = true;
          want_value = false;
        }
        break;
      case K::empty:
        if (want_value) {
          if (token->value != "string") return fail("the value of `" + std::string(key) + "` is not a string");
          return std::string();
        }
        break;
      case K::close:
        if (token->value == "dict") --dict_depth;
        if (in_key && token->value == "key") {
          in_key = false;
          // A key counts only when it closes at depth 1 with trimmed text equal to key; the next
          // element to open must then be string.
          want_value = dict_depth == 1 && text::trim(utf8::decode_lossy(key_text)) == key;
        } else if (in_string && token->value == "string") {
          return std::string(text::trim(utf8::decode_lossy(value)));
        }
        break;
    }
  }
}

Result<Command> restart_command(const fs::path& executable, std::vector<std::string> arguments) {
  const fs::path macos = executable.parent_path();
  // Outside a Contents/MacOS folder the executable restarts itself; inside one, the program's name
  // comes from Info.plist one folder up.
  if (macos.filename() != "MacOS" || macos.parent_path().filename() != "Contents")
    return Command{executable.string(), std::move(arguments)};
  const fs::path plist = macos.parent_path() / "Info.plist";
  const auto text = read_whole_file(plist);
  if (!text) return fail("could not read " + plist.string());
  auto name = plist_string(*text, "CFBundleExecutable");
  if (!name) return fail(plist.string() + ": " + name.error());
  // The name is joined to the MacOS folder, so it must be a single file name, not "." or "..".
  if (name->empty() || name->find('/') != std::string::npos || *name == "." || *name == "..")
    return fail(plist.string() + ": `CFBundleExecutable` is not a file name");
  return Command{(macos / *name).string(), std::move(arguments)};
}

std::string shell_quote(std::string_view path) {
  std::string out = "'";
  for (char c : path) {
    // Single quotes make sh take every character literally, so a quote ends the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string administrator_shell_command(const fs::path& executable, const fs::path& package,
                                        std::string_view signature) {
  // Three parent steps from <bundle>/Contents/MacOS/<program> give the bundle; p, n, e, k and s
  // are set once, quoted, on the script's first line, and later lines use them only inside double
  // quotes.
  const fs::path bundle = executable.parent_path().parent_path().parent_path();
  // The upward walk runs in a subshell so the outer shell stays in the bundle's folder for the
  // relative exec; find prints the folder only when it passes its tests, so each check tests that
  // output with -n rather than find's exit status.
  return "p=" + shell_quote(bundle.parent_path().string()) + " n=" + shell_quote(bundle.filename().string()) +
         " e=" + shell_quote(executable.filename().string()) + " k=" + shell_quote(package.string()) +
         " s=" + shell_quote(signature) +
         "\n"
         "cd -P -- \"$p\" || exit 1\n"
         "[ -n \"$(find . -maxdepth 0 -user 0 ! -perm /022)\" ] || exit 1\n"
         "(\n"
         "  while ! [ . -ef / ]; do\n"
         "    cd -P .. || exit 1\n"
         "    [ -n \"$(find . -maxdepth 0 -user 0 \\( ! -perm /022 -o -perm -1000 \\))\" ] || exit 1\n"
         "  done\n"
         ") || exit 1\n"
         "for f in \"$n\" \"$n/Contents\" \"$n/Contents/MacOS\" \"$n/Contents/MacOS/$e\"; do\n"
         "  [ ! -L \"./$f\" ] && [ -n \"$(find \"./$f\" -maxdepth 0 -user 0 ! -perm /022)\" ] || exit 1\n"
         "done\n"
         "[ -f \"./$n/Contents/MacOS/$e\" ] || exit 1\n"
         "exec \"./$n/Contents/MacOS/$e\" " +
         std::string(kAdministratorInstallMode) + " \"$k\" \"$s\" \"$n\"";
}

std::string applescript_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Only backslash and double quote are escaped, so the shell script reaches do shell script
    // otherwise unchanged.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

Command elevated_command(Elevation kind, const std::string& shell_command) {
  if (kind == Elevation::applescript)
    return {"osascript",
            {"-e", "do shell script " + applescript_string(shell_command) + " with administrator privileges"}};
  // pkexec gets the script as one argument to sh -c, so no second quoting layer is needed.
  return {"pkexec", {"sh", "-c", shell_command}};
}

Elevation elevation_for_build() {
#if defined(__APPLE__)
  return Elevation::applescript;
#else
  return Elevation::pkexec;
#endif
}

}  // namespace mirvo::updater
