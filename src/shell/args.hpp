#pragma once
// Typed access to an invocation's named arguments. Each failure is the bridge's
// invalid-argument text, naming the command, the key and, for a wrong type, the type
// that was expected:
//   invalid args `value` for command `set_tray_status`: command set_tray_status missing required key value
//   invalid args `paragraphBreak` for command `write_corrected_rtf`: invalid type: string "yes", expected a boolean
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/invocation.hpp"
#include "util/result.hpp"

namespace mirvo::shell::args {

Result<std::string> string(const Invocation& call, std::string_view key);
Result<bool> boolean(const Invocation& call, std::string_view key);
Result<std::int64_t> integer(const Invocation& call, std::string_view key);
Result<std::vector<std::string>> strings(const Invocation& call, std::string_view key);
// Any JSON value, null included; missing only when the key is absent.
Result<nlohmann::json> value(const Invocation& call, std::string_view key);

// Absent keys and null give nothing; a present value of the wrong type fails.
Result<std::optional<std::string>> optional_string(const Invocation& call, std::string_view key);
Result<std::optional<std::int64_t>> optional_integer(const Invocation& call, std::string_view key);

// The invalid-argument text for a value that decoded but is not valid, for `reason`.
std::string invalid_text(const Invocation& call, std::string_view key, std::string_view reason);

// How a JSON value reads in an error text: `integer `5``, `string "x"`, `null`, ...
std::string describe(const nlohmann::json& value);

}  // namespace mirvo::shell::args

namespace mirvo::shell {

// The bridge's rejection of a name that no handler takes.
std::string not_found_text(std::string_view command);
// The rejection of a command whose state record was never registered.
std::string missing_state_text(std::string_view command, std::string_view type_name);

}  // namespace mirvo::shell
