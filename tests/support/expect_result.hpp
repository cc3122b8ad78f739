#pragma once
// Compares a Result<void> with the outcome a case expects: success, or failure
// with exactly the given text.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "util/result.hpp"

namespace mirvo::test {

inline ::testing::AssertionResult has_outcome(const Result<void>& result, const std::optional<std::string>& error) {
  if (!error) {
    if (result) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "failed with \"" << result.error() << "\", expected success";
  }
  if (result) return ::testing::AssertionFailure() << "succeeded, expected \"" << *error << "\"";
  if (result.error() == *error) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "failed with \"" << result.error() << "\", expected \"" << *error << "\"";
}

}  // namespace mirvo::test
