/*
 * ProgramOperations forwards each operation to a pipeline or host free function. It supplies the
 * backend pointers held in backends_, and the folders, package version and app taken from host_.
 * Each backend pointer is dereferenced without a check, so it must be set before the matching
 * method runs. Tray state and task spawning come from the app behind host_.
 */
#include "host/program_operations.hpp"

#include <iostream>

#include "host/diagnostics.hpp"
#include "host/tray_status.hpp"
#include "host/window_control.hpp"
#include "pipeline/clipboard_rtf.hpp"
#include "pipeline/keys.hpp"
#include "pipeline/rtf.hpp"
#include "pipeline/word.hpp"

namespace mirvo::host {

Result<void> ProgramOperations::copy_selected_text() {
  // Only the trust and keyboard backends are passed, and no copy check is recorded here.
  return pipeline::copy_selected_text(*backends_.trust, *backends_.keyboard);
}

bool ProgramOperations::selection_is_word_list() { return pipeline::selection_is_word_list(*backends_.pasteboard); }

bool ProgramOperations::selection_ends_with_paragraph_break() {
  return pipeline::selection_ends_with_paragraph_break(*backends_.pasteboard);
}

bool ProgramOperations::selection_is_bullet() { return pipeline::selection_is_bullet(*backends_.pasteboard); }

Result<std::string> ProgramOperations::read_clipboard_rtf() { return pipeline::read_clipboard_rtf(*backends_.pasteboard); }

Result<std::string> ProgramOperations::correct_text(const std::string& text, const std::string& language) {
  // Runs on a worker thread; a log line that cannot be written changes nothing.
  const auto log = [this](std::string_view message) { (void)host::write_diagnostic_log(host_.folders(), message); };
  // The lambda captures `this`, so the object must outlive the correction request. Each message
  // goes to the diagnostic log under the host's current folders, and write errors are discarded.
  return pipeline::correct_text(text, language, log, correction_);
}

Result<std::string> ProgramOperations::replace_powerpoint_rtf_text(const std::string& original_rtf,
                                                                   const std::string& original_text,
                                                                   const std::string& corrected_text) {
  return pipeline::replace_powerpoint_rtf_text(original_rtf, original_text, corrected_text);
}

Result<void> ProgramOperations::write_clipboard_rtf(const std::string& rtf, const std::string& plain_text) {
  return pipeline::write_clipboard_rtf(*backends_.pasteboard, rtf, plain_text);
}

Result<void> ProgramOperations::replace_word_selection(const std::string& text) {
#if defined(__APPLE__)
  return pipeline::replace_word_selection(*backends_.processes, text);
#else
  // Off Apple, this runs the paste route with only the pasteboard and keyboard backends. It
  // returns the routine's result directly.
  return pipeline::replace_word_selection_by_paste(*backends_.pasteboard, *backends_.keyboard, text);
#endif
}

Result<void> ProgramOperations::write_corrected_rtf(const std::string& text, bool paragraph_break) {
  return pipeline::write_corrected_rtf(*backends_.pasteboard, text, paragraph_break);
}

Result<void> ProgramOperations::send_command_key(std::uint16_t key) {
  return pipeline::send_macos_command_key(*backends_.keyboard, key);
}

// The tray record is looked up in the app's state each time. The answer is null when no TrayStatus
// is held, and the caller gets no ownership.
TrayStatus* ProgramOperations::tray_status() { return host_.app().state<TrayStatus>().get(); }

Result<void> ProgramOperations::set_tray_status(TrayStatus& tray, const std::string& value) {
  return host::set_tray_status(tray, value);
}

Result<void> ProgramOperations::write_diagnostic_log(const std::string& message) {
  return host::write_diagnostic_log(host_.folders(), message);
}

Result<std::string> ProgramOperations::export_diagnostic_report() {
  return host::export_diagnostic_report(host_.folders(), host_.package_version());
}

// The "Onboarding completed" line goes to standard output.
Result<void> ProgramOperations::complete_onboarding() { return host::complete_onboarding(host_.folders(), std::cout); }

Result<void> ProgramOperations::show_main_window() { return host::show_main_window(host_); }

Result<void> ProgramOperations::hide_main_window() { return host::hide_main_window(host_); }

// Trust is read through check_accessibility_access, and the result is returned unchanged.
bool ProgramOperations::is_process_trusted() { return pipeline::check_accessibility_access(*backends_.trust); }

bool ProgramOperations::request_accessibility_access() {
  return pipeline::request_accessibility_access(*backends_.trust);
}

// The task is moved on to the app's spawner, which decides where it runs.
void ProgramOperations::spawn_task(std::function<void()> task) { host_.app().spawn_task(std::move(task)); }

}  // namespace mirvo::host
