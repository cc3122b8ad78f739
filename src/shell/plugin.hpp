#pragma once
// A shell plugin: a group of operations that the page calls as
// "plugin:<group>|<operation>", after the grant check.
#include <string_view>

#include "shell/invocation.hpp"
#include "util/result.hpp"

namespace mirvo::shell {

class App;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view group() const = 0;
  // Called once while the application is built, in the order the plugins were added;
  // a failure fails the build.
  virtual Result<void> init(App& app) {
    (void)app;
    return {};
  }
  // Answers `operation` (now, or later by moving the invocation away) and returns
  // true; returns false, leaving the invocation untouched, for an operation that
  // this plugin does not carry out.
  virtual bool handle(std::string_view operation, Invocation& call) = 0;
};

}  // namespace mirvo::shell
