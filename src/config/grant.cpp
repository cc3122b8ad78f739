/*
 * Defines the compiled-in grant: per-group lists of shell operation names and the URL opener's
 * scope patterns. Grant::build expands every listed operation into an entry paired with a
 * window-label glob, compiles the scope patterns and stores the admitted origins. Grant::allows
 * first requires an exact origin match, then scans the entries for the group, operation and a
 * matching label. Grant::opener_allows lower-cases the URL's scheme before testing it against the
 * scope globs.
 */
#include "config/grant.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace mirvo::config {

namespace {

using Ops = std::string_view;

constexpr Ops kApp[] = {"bundle_type",       "identifier",      "name",
                        "register_listener", "remove_listener", "supports_multiple_windows",
                        "shell_version",     "version"};
constexpr Ops kAutostart[] = {"disable", "enable", "is_enabled"};
constexpr Ops kClipboard[] = {"read_text", "write_text"};
constexpr Ops kEvent[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr Ops kGlobalShortcut[] = {"register", "unregister_all"};
constexpr Ops kImage[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr Ops kMenu[] = {"append",
                         "create_default",
                         "get",
                         "insert",
                         "is_checked",
                         "is_enabled",
                         "items",
                         "new",
                         "popup",
                         "prepend",
                         "remove",
                         "remove_at",
                         "set_accelerator",
                         "set_as_app_menu",
                         "set_as_help_menu_for_nsapp",
                         "set_as_window_menu",
                         "set_as_windows_menu_for_nsapp",
                         "set_checked",
                         "set_enabled",
                         "set_icon",
                         "set_text",
                         "text"};
constexpr Ops kOpener[] = {"open_url", "reveal_item_in_dir"};
constexpr Ops kPath[] = {"basename", "dirname",   "extname", "is_absolute",
                         "join",     "normalize", "resolve", "resolve_directory"};
constexpr Ops kProcess[] = {"exit", "restart"};
constexpr Ops kResources[] = {"close"};
constexpr Ops kTray[] = {"get_by_id",
                         "new",
                         "remove_by_id",
                         "set_icon",
                         "set_icon_as_template",
                         "set_icon_with_as_template",
                         "set_menu",
                         "set_show_menu_on_left_click",
                         "set_temp_dir_path",
                         "set_title",
                         "set_tooltip",
                         "set_visible"};
constexpr Ops kUpdater[] = {"check", "download", "download_and_install", "install"};
constexpr Ops kWebview[] = {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"};
// Queries and the title bar's maximize toggle only: nothing that shows, hides,
// focuses, moves or resizes the window.
constexpr Ops kWindow[] = {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                           "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                           "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                           "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                           "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                           "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                           "scale_factor",       "scene_identifier",   "theme",           "title"};

// The array size must match the number of groups listed; each group's span refers to its operation
// array above.
constexpr std::array<GrantedGroup, 15> kGroups{{
    {"app", kApp},
    {"autostart", kAutostart},
    {"clipboard-manager", kClipboard},
    {"event", kEvent},
    {"global-shortcut", kGlobalShortcut},
    {"image", kImage},
    {"menu", kMenu},
    {"opener", kOpener},
    {"path", kPath},
    {"process", kProcess},
    {"resources", kResources},
    {"tray", kTray},
    {"updater", kUpdater},
    {"webview", kWebview},
    {"window", kWindow},
}};

// These patterns admit any mailto, tel, http or https URL, since "*" matches every run of
// characters.
constexpr std::array<std::string_view, 4> kOpenerScope{"mailto:*", "tel:*", "http://*", "https://*"};

// URL schemes are case-insensitive; the scope's patterns are written in lower case.
std::string with_lower_scheme(std::string_view url) {
  std::string out(url);
  const std::size_t colon = out.find(':');
  if (colon == std::string::npos) return out;
  // A text before ":" that holds characters outside a scheme's alphabet, or is empty, is left
  // untouched: "a b:C" stays as it is.
  const bool is_scheme = colon > 0 && std::ranges::all_of(out.substr(0, colon), [](unsigned char c) {
                           return std::isalnum(c) || c == '+' || c == '-' || c == '.';
                         });
  if (is_scheme) {
    std::transform(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(colon), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  return out;
}

}  // namespace

Result<Glob> Glob::parse(std::string_view pattern) {
  // Empty is the only rejected pattern; "*" has no escape, so a literal "*" cannot be expressed.
  if (pattern.empty()) return fail("empty pattern");
  return Glob(std::string(pattern));
}

bool Glob::matches(std::string_view text) const {
  // Greedy match with backtracking to the last "*".
  std::size_t p = 0, t = 0, star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern_.size() && pattern_[p] == '*') {
      // Records the star and where text resumed; a later mismatch retries with the star absorbing
      // one more character.
      star = p++;
      resume = t;
    } else if (p < pattern_.size() && pattern_[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      // Tracing "a*c" against "abbc": the star first absorbs nothing, "c" fails on each "b",
      // resume steps to 3, and "c" then matches.
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern_.size() && pattern_[p] == '*') ++p;
  return p == pattern_.size();
}

std::span<const GrantedGroup> granted_groups() { return kGroups; }

std::span<const std::string_view> opener_scope_patterns() { return kOpenerScope; }

Result<Grant> Grant::build(std::string_view window_pattern, std::vector<std::string> origins) {
  Grant grant;
  for (const GrantedGroup& group : kGroups) {
    for (const std::string_view operation : group.operations) {
      // Each entry gets its own parsed Glob; an invalid pattern fails on the first operation, so
      // no partial grant is returned.
      auto windows = Glob::parse(window_pattern);
      if (!windows)
        return fail("grant " + std::string(group.group) + ":" + std::string(operation) + ": " + windows.error());
      grant.entries_.push_back({group.group, operation, std::move(*windows)});
    }
  }
  for (const std::string_view pattern : kOpenerScope) {
    auto glob = Glob::parse(pattern);
    if (!glob) return fail("opener scope: " + glob.error());
    grant.opener_scope_.push_back(std::move(*glob));
  }
  grant.origins_ = std::move(origins);
  return grant;
}

bool Grant::allows(std::string_view group, std::string_view operation, std::string_view label,
                   std::string_view origin) const {
  if (std::ranges::find(origins_, origin) == origins_.end()) return false;
  return std::ranges::any_of(entries_, [&](const Entry& entry) {
    // Group and operation must both match exactly; the label is matched against the entry's window
    // glob.
    return entry.group == group && entry.operation == operation && entry.windows.matches(label);
  });
}

bool Grant::opener_allows(std::string_view url) const {
  // The scheme is lowered before matching; the rest of the URL is matched as given.
  const std::string normalised = with_lower_scheme(url);
  return std::ranges::any_of(opener_scope_, [&](const Glob& glob) { return glob.matches(normalised); });
}

}  // namespace mirvo::config
