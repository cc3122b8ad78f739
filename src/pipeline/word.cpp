#include "pipeline/word.hpp"

#include "util/utf8.hpp"
#include "util/whitespace.hpp"

namespace mirvo::pipeline {

std::vector<std::string> word_replacement_arguments(std::string_view text) {
  std::vector<std::string> arguments;
  arguments.reserve(2 * kWordReplacementScript.size() + 1);
  for (const std::string_view line : kWordReplacementScript) {
    arguments.emplace_back("-e");
    arguments.emplace_back(line);
  }
  arguments.emplace_back(text);
  return arguments;
}

Result<void> read_word_replacement_outcome(const Result<platform::ProcessOutcome>& outcome) {
  if (!outcome) return fail("Kunne ikke starte Word-erstatning: " + outcome.error());
  if (outcome->wait_status == 0) return {};
  const std::string standard_error = utf8::decode_lossy(outcome->standard_error);
  const std::string_view message = text::trim(standard_error);
  if (message.empty()) return fail("Word kunne ikke erstatte den markerede tekst.");
  return fail("Word kunne ikke erstatte den markerede tekst: " + std::string(message));
}

Result<void> replace_word_selection(platform::ProcessRunner& runner, std::string_view text) {
  return read_word_replacement_outcome(runner.run(std::string(kOsascript), word_replacement_arguments(text)));
}

}  // namespace mirvo::pipeline
