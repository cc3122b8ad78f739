#pragma once
// The native command table: the one door from the page to native code. It matches a
// call's name, decodes its arguments, runs the operation on the right thread and answers.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace mirvo::host {

// One page call, answered exactly once.
class CommandCall {
 public:
  virtual ~CommandCall() = default;
  virtual const std::string& name() const = 0;
  // The arguments; anything but a JSON object counts as raw bytes.
  virtual const nlohmann::json& payload() const = 0;
  virtual void resolve(nlohmann::json value) = 0;
  virtual void reject(std::string text) = 0;
};

struct TrayStatus;

// The operations behind the commands, with the host's own inputs (application handle,
// tray record) already bound.
class NativeOperations {
 public:
  virtual ~NativeOperations() = default;
  virtual Result<void> copy_selected_text() = 0;
  virtual bool selection_is_word_list() = 0;
  virtual bool selection_ends_with_paragraph_break() = 0;
  virtual bool selection_is_bullet() = 0;
  virtual Result<std::string> read_clipboard_rtf() = 0;
  virtual Result<std::string> correct_text(const std::string& text, const std::string& language) = 0;
  virtual Result<std::string> replace_powerpoint_rtf_text(const std::string& original_rtf,
                                                          const std::string& original_text,
                                                          const std::string& corrected_text) = 0;
  virtual Result<void> write_clipboard_rtf(const std::string& rtf, const std::string& plain_text) = 0;
  virtual Result<void> replace_word_selection(const std::string& text) = 0;
  virtual Result<void> write_corrected_rtf(const std::string& text, bool paragraph_break) = 0;
  virtual Result<void> send_command_key(std::uint16_t key) = 0;
  // The registered tray record, or null before setup registered it.
  virtual TrayStatus* tray_status() = 0;
  virtual Result<void> set_tray_status(TrayStatus& tray, const std::string& value) = 0;
  virtual Result<void> write_diagnostic_log(const std::string& message) = 0;
  virtual Result<std::string> export_diagnostic_report() = 0;
  virtual Result<void> complete_onboarding() = 0;
  virtual Result<void> show_main_window() = 0;
  virtual Result<void> hide_main_window() = 0;
  virtual bool is_process_trusted() = 0;
  virtual bool request_accessibility_access() = 0;
  // Runs `task` detached on a worker thread.
  virtual void spawn_task(std::function<void()> task) = 0;
};

// Handles the call when its name is one of the 19 commands: takes it over (moves it out
// of `call`) and answers it, at once or, for `correct_text` and `export_diagnostic_report`,
// from a task; answers true. Otherwise leaves
// `call` untouched and answers false, so the bridge can reject it.
bool handle_native_command(std::unique_ptr<CommandCall>& call, NativeOperations& ops);

// Whether `name` is one of the 19 commands (compared whole, case-sensitively).
bool is_native_command(std::string_view name);

}  // namespace mirvo::host
