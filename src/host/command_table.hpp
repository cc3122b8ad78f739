#pragma once
// The native command table: the one door from the page to native code. One row per
// command: its name, where it runs and the handler that decodes the call's arguments,
// calls the operation and answers.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "shell/invocation.hpp"
#include "util/result.hpp"

namespace mirvo::host {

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
  virtual void write_clipboard_rtf(const std::string& rtf, const std::string& plain_text) = 0;
  virtual Result<void> replace_word_selection(const std::string& text) = 0;
  virtual void write_corrected_rtf(const std::string& text, bool paragraph_break) = 0;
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

enum class RunsOn {
  MainThread,  // to its end, before the page's call returns
  Task,        // detached on a worker thread; the main thread serves on meanwhile
};

struct NativeCommand {
  std::string_view name;
  RunsOn runs_on;
  // Decodes the arguments, calls the operation and answers the call exactly once.
  void (*handle)(shell::Invocation& call, NativeOperations& ops);
};

// Every command, in no particular order; names are unique.
std::span<const NativeCommand> native_commands();

// The command with exactly this name (compared whole, case-sensitively), or null.
const NativeCommand* find_native_command(std::string_view name);

inline bool is_native_command(std::string_view name) { return find_native_command(name) != nullptr; }

// Handles the call when its name is a command's: answers it, at once or, for a command
// that runs as a task, from the task (which takes the call over); answers true.
// Otherwise leaves `call` untouched and answers false, so the bridge can reject it.
bool handle_native_command(shell::Invocation& call, NativeOperations& ops);

}  // namespace mirvo::host
