/*
 * Reads typed values from an invocation's JSON payload and builds the error texts the bridge
 * answers with. Every getter starts at lookup, which checks that the payload is an object and
 * holds the key. It then tests the value's JSON type and either copies the value out or returns
 * wrong_type, whose text names the key, the command, what was found (through describe) and what
 * was expected. The optional getters only add a check for an absent key or null before reusing the
 * required getters, so their errors read the same.
 */
#include "shell/args.hpp"

namespace mirvo::shell {

std::string not_found_text(std::string_view command) { return "command " + std::string(command) + " not found"; }

std::string missing_state_text(std::string_view command, std::string_view type_name) {
  return "state not managed for command `" + std::string(command) + "`: no record of type `" + std::string(type_name) +
         "` was registered";
}

}  // namespace mirvo::shell

namespace mirvo::shell::args {
namespace {

using nlohmann::json;

std::string prefix(const Invocation& call, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + call.name() + "`: ";
}

std::unexpected<Error> wrong_type(const Invocation& call, std::string_view key, const json& found,
                                  std::string_view expected) {
  return fail(prefix(call, key) + "invalid type: " + describe(found) + ", expected " + std::string(expected));
}

// The value under `key`, or the invalid-argument error for a missing key or a
// payload that is not an object.
Result<const json*> lookup(const Invocation& call, std::string_view key) {
  const json& payload = call.payload();
  // A payload that is not an object, such as an array or null, fails for every key, and the whole
  // payload is reported as the wrong type.
  if (!payload.is_object()) return wrong_type(call, key, payload, "a map of named arguments");
  const auto it = payload.find(key);
  if (it == payload.end())
    return fail(prefix(call, key) + "command " + call.name() + " missing required key " + std::string(key));
  return &*it;
}

}  // namespace

std::string invalid_text(const Invocation& call, std::string_view key, std::string_view reason) {
  return prefix(call, key) + std::string(reason);
}

std::string describe(const json& v) {
  // Scalars show their value so the text says what was sent; arrays and objects show only their
  // kind, so the text stays short whatever their size.
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean `" + json_text(v) + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + json_text(v) + "`";
    case json::value_t::number_float: return "floating point `" + json_text(v) + "`";
    case json::value_t::string: return "string " + json_text(v);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "unknown value";
  }
}

Result<json> value(const Invocation& call, std::string_view key) {
  auto v = lookup(call, key);
  if (!v) return std::unexpected(v.error());
  return **v;
}

Result<std::string> string(const Invocation& call, std::string_view key) {
  auto v = lookup(call, key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_string()) return wrong_type(call, key, **v, "a string");
  return (*v)->get<std::string>();
}

Result<bool> boolean(const Invocation& call, std::string_view key) {
  auto v = lookup(call, key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_boolean()) return wrong_type(call, key, **v, "a boolean");
  return (*v)->get<bool>();
}

Result<std::int64_t> integer(const Invocation& call, std::string_view key) {
  auto v = lookup(call, key);
  if (!v) return std::unexpected(v.error());
  // This runs before the integer test because nlohmann counts unsigned numbers as integers too.
  // 9223372036854775808 is unsigned and above INT64_MAX, so it fails here instead of coming out of
  // get<std::int64_t> as a negative number. 5 passes, and 5.0 is a float, so it fails on the next
  // line.
  if ((*v)->is_number_unsigned() && (*v)->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return wrong_type(call, key, **v, "an integer of 64 bits");
  if (!(*v)->is_number_integer()) return wrong_type(call, key, **v, "an integer");
  return (*v)->get<std::int64_t>();
}

Result<std::vector<std::string>> strings(const Invocation& call, std::string_view key) {
  auto v = lookup(call, key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_array()) return wrong_type(call, key, **v, "a sequence of strings");
  std::vector<std::string> out;
  // Stops at the first element that is not a string and describes that element, not the array; an
  // empty array gives an empty vector.
  for (const auto& item : **v) {
    if (!item.is_string()) return wrong_type(call, key, item, "a string in the sequence");
    out.push_back(item.get<std::string>());
  }
  return out;
}

namespace {

// Nothing for an absent key or null; otherwise what `get` makes of the value.
template <class T, class Get>
Result<std::optional<T>> optional_of(const Invocation& call, std::string_view key, Get get) {
  // Only an object payload is looked into; for any other payload the getter is still called, so
  // the caller gets the same map-expected error as for a required argument.
  if (call.payload().is_object()) {
    const auto it = call.payload().find(key);
    if (it == call.payload().end() || it->is_null()) return std::optional<T>{};
  }
  // A present, non-null value goes through the required getter, so {"x": 5} read with
  // optional_string fails with invalid type: integer 5, expected a string.
  auto value = get(call, key);
  if (!value) return std::unexpected(value.error());
  return std::optional<T>(std::move(*value));
}

}  // namespace

Result<std::optional<std::string>> optional_string(const Invocation& call, std::string_view key) {
  return optional_of<std::string>(call, key, string);
}

Result<std::optional<std::int64_t>> optional_integer(const Invocation& call, std::string_view key) {
  return optional_of<std::int64_t>(call, key, integer);
}

}  // namespace mirvo::shell::args
