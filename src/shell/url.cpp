/*
 * Splits addresses into scheme, origin and path by scanning the string, decodes percent escapes
 * and decides which links may go to the system's opener. scheme() is the first step of origin(),
 * path() and is_external_link(), so an address it rejects has origin "null" and is read whole as a
 * path.
 */
#include "shell/url.hpp"

#include <algorithm>
#include <cctype>

namespace mirvo::shell::url {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::string scheme(std::string_view address) {
  const auto colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string_view s = address.substr(0, colon);
  // The part before the first colon must start with a letter and hold only letters, digits, '+',
  // '-' and '.': "HTTP:x" gives "http", while "a/b:c" gives empty.
  if (!std::isalpha(static_cast<unsigned char>(s[0]))) return {};
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  return lower(s);
}

std::string origin(std::string_view address) {
  const std::string s = scheme(address);
  if (s.empty()) return "null";
  std::string_view rest = address.substr(s.size() + 1);
  if (!rest.starts_with("//")) return "null";
  rest.remove_prefix(2);
  const auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return "null";
  return s + "://" + lower(authority);
}

std::string path(std::string_view address) {
  const std::string s = scheme(address);
  std::string_view rest = s.empty() ? address : address.substr(s.size() + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find_first_of("/?#");
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? "/" : std::string(rest);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must lie inside the text, so "%4" at the end, or "%zz", is copied as
    // written.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // Two digits make one byte: "%2F" is 2*16+15 = 47.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool is_external_link(std::string_view address) {
  const std::string s = scheme(address);
  return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

}  // namespace mirvo::shell::url
