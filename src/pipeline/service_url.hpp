#pragma once
#include <string_view>

namespace mirvo::pipeline {

// The correction service's address, compiled in (CMake cache variable MIRVO_SERVICE_URL).
extern const std::string_view kCorrectionServiceUrl;

}  // namespace mirvo::pipeline
