#pragma once
// The shell operations the page may call, and the URL opener's scope.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace mirvo::config {

// A pattern in which "*" stands for any run of characters (none included) and
// every other character stands for itself.
class Glob {
 public:
  static Result<Glob> parse(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& text() const { return pattern_; }

 private:
  explicit Glob(std::string pattern) : pattern_(std::move(pattern)) {}
  std::string pattern_;
};

// One group of the shell's operations and the names granted in it.
struct GrantedGroup {
  std::string_view group;
  std::span<const std::string_view> operations;
};

// The 15 groups (107 operations) granted to the page, as compiled in.
std::span<const GrantedGroup> granted_groups();

// The opener scope's patterns, as compiled in.
std::span<const std::string_view> opener_scope_patterns();

class Grant {
 public:
  struct Entry {
    std::string_view group;
    std::string_view operation;
    Glob windows;
  };

  Grant() = default;
  // Resolves the compiled-in grant for windows matching `window_pattern`, for
  // pages from any of `origins`.
  static Result<Grant> build(std::string_view window_pattern, std::vector<std::string> origins);

  bool allows(std::string_view group, std::string_view operation, std::string_view label,
              std::string_view origin) const;
  bool opener_allows(std::string_view url) const;

  std::span<const Entry> entries() const { return entries_; }
  std::span<const std::string> origins() const { return origins_; }

 private:
  std::vector<Entry> entries_;
  std::vector<std::string> origins_;
  std::vector<Glob> opener_scope_;
};

}  // namespace mirvo::config
