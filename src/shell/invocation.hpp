#pragma once
// One call of the page: a name, a JSON payload and an answer channel that is
// answered exactly once. Dropping an unanswered invocation rejects it, so the page
// never waits forever.
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace mirvo::shell {

class App;

// Who made the call: the window's label and the origin of its page.
struct Caller {
  std::string window_label;
  std::string origin;
};

class Invocation {
 public:
  // Receives the answer; called exactly once, on whichever thread answers.
  using Responder = std::function<void(Result<nlohmann::json>)>;

  Invocation(std::string name, nlohmann::json payload, Caller caller, Responder responder, App* app = nullptr);
  Invocation(Invocation&&) noexcept;
  Invocation& operator=(Invocation&&) noexcept;
  Invocation(const Invocation&) = delete;
  Invocation& operator=(const Invocation&) = delete;
  ~Invocation();

  const std::string& name() const { return name_; }
  const nlohmann::json& payload() const { return payload_; }
  const Caller& caller() const { return caller_; }
  // The running application (absent only where a test delivers calls by hand).
  App* app() const { return app_; }

  // Each answers the call unless it was answered already (then it does nothing and
  // returns false). Safe from any thread.
  bool resolve(nlohmann::json value = nullptr);
  bool reject(std::string error);
  bool answer(Result<nlohmann::json> result);
  bool answered() const;

 private:
  struct Channel;
  std::string name_;
  nlohmann::json payload_;
  Caller caller_;
  std::shared_ptr<Channel> channel_;  // null once moved from
  App* app_ = nullptr;
};

// The text with which a dropped, unanswered invocation is rejected.
std::string unanswered_text(std::string_view command);

// Answers the call with a result: its value (null for none) or its error text unchanged.
template <class T>
void answer(Invocation& call, const Result<T>& result) {
  if (!result)
    call.reject(result.error());
  else if constexpr (std::is_void_v<T>)
    call.resolve(nullptr);
  else
    call.resolve(nlohmann::json(*result));
}

// A value as compact JSON text; bytes that are not UTF-8 become U+FFFD.
std::string json_text(const nlohmann::json& value);

}  // namespace mirvo::shell
