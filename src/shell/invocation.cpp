/*
 * Carries one page call and makes sure it gets exactly one answer through a shared Channel that
 * holds the responder and an atomic done flag. answer() is the only path to the responder, and
 * resolve and reject both wrap it. Moving an invocation hands its channel to the target and leaves
 * the source with a null channel. As a result, only the current holder rejects the call with
 * unanswered_text when it is destroyed or overwritten while still unanswered.
 */
#include "shell/invocation.hpp"

#include <atomic>

namespace mirvo::shell {

struct Invocation::Channel {
  Responder responder;
  std::atomic<bool> done{false};
};

std::string json_text(const nlohmann::json& value) {
  // An indent of -1 gives compact output, false keeps non-ASCII characters unescaped, and replace
  // swaps invalid UTF-8 bytes for U+FFFD instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string unanswered_text(std::string_view command) {
  return "command " + std::string(command) + " ended without an answer";
}

Invocation::Invocation(std::string name, nlohmann::json payload, Caller caller, Responder responder, App* app)
    : name_(std::move(name)),
      payload_(std::move(payload)),
      caller_(std::move(caller)),
      channel_(std::make_shared<Channel>()),
      app_(app) {
  channel_->responder = std::move(responder);
}

Invocation::Invocation(Invocation&&) noexcept = default;

Invocation& Invocation::operator=(Invocation&& other) noexcept {
  if (this != &other) {
    // The call this object still holds is rejected before it is overwritten, so that call's page
    // is not left waiting.
    if (channel_ && !channel_->done.load()) reject(unanswered_text(name_));
    name_ = std::move(other.name_);
    payload_ = std::move(other.payload_);
    caller_ = std::move(other.caller_);
    channel_ = std::move(other.channel_);
    app_ = other.app_;
  }
  return *this;
}

Invocation::~Invocation() {
  if (channel_ && !channel_->done.load()) reject(unanswered_text(name_));
}

bool Invocation::answer(Result<nlohmann::json> result) {
  // exchange returns the earlier flag, so only the first of any concurrent answers gets through.
  // The flag is set even when no responder is present.
  if (!channel_ || channel_->done.exchange(true)) return false;
  if (channel_->responder) channel_->responder(std::move(result));
  return true;
}

bool Invocation::resolve(nlohmann::json value) { return answer(std::move(value)); }

bool Invocation::reject(std::string error) { return answer(fail(std::move(error))); }

// A moved-from invocation counts as answered because it no longer owns a channel.
bool Invocation::answered() const { return !channel_ || channel_->done.load(); }

}  // namespace mirvo::shell
