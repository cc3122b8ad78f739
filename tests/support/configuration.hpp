#pragma once
// The program's configuration, built once per test process and shared by its tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "config/configuration.hpp"

namespace mirvo::test {

inline const config::Configuration& configuration() {
  static const std::unique_ptr<const config::Configuration> built = [] {
    auto result = config::build_configuration();
    if (!result) {
      ADD_FAILURE() << "build_configuration: " << result.error();
      std::abort();
    }
    return std::move(*result);
  }();
  return *built;
}

}  // namespace mirvo::test
