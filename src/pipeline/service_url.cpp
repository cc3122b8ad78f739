/*
 * Defines the correction service address from the MIRVO_SERVICE_URL build macro.
 */
#include "pipeline/service_url.hpp"

namespace mirvo::pipeline {

const std::string_view kCorrectionServiceUrl = MIRVO_SERVICE_URL;

}  // namespace mirvo::pipeline
