/*
 * Declares ProgramOperations, the NativeOperations implementation whose overrides carry out what
 * the commands need: copying and inspecting the selection, clipboard RTF, text correction, key
 * events, tray status, diagnostics, onboarding, the main window, trust checks and background
 * tasks. It reaches the shell through a ShellAdapter held by reference and the platform through
 * the backends bundled in PipelineBackends.
 */
#pragma once
// The real operations behind the native commands: the correction pipeline, the
// diagnostics and the window, over the Linux backends.
#include <memory>

#include "host/command_table.hpp"
#include "host/shell_adapter.hpp"
#include "pipeline/correction_client.hpp"
#include "platform/accessibility.hpp"
#include "platform/keyboard_events.hpp"
#include "platform/pasteboard.hpp"
#include "platform/process.hpp"

namespace mirvo::host {

// The platform backends the operations use, each held by shared pointer so the creator of the
// bundle and ProgramOperations can use the same instance.
struct PipelineBackends {
  std::shared_ptr<platform::PasteboardProvider> pasteboard;
  std::shared_ptr<platform::KeyboardEvents> keyboard;
  std::shared_ptr<platform::AccessibilityTrust> trust;
  std::shared_ptr<platform::ProcessRunner> processes;
};

class ProgramOperations final : public NativeOperations {
 public:
  // The bundle is taken by value and moved in, and the correction options are moved into a member,
  // so later changes to the caller's objects are not seen; only the adapter is referenced.
  ProgramOperations(ShellAdapter& host, PipelineBackends backends, pipeline::CorrectionOptions correction)
      : host_(host), backends_(std::move(backends)), correction_(std::move(correction)) {}

  Result<void> copy_selected_text() override;
  bool selection_is_word_list() override;
  bool selection_ends_with_paragraph_break() override;
  bool selection_is_bullet() override;
  Result<std::string> read_clipboard_rtf() override;
  Result<std::string> correct_text(const std::string& text, const std::string& language) override;
  Result<std::string> replace_powerpoint_rtf_text(const std::string& original_rtf, const std::string& original_text,
                                                  const std::string& corrected_text) override;
  void write_clipboard_rtf(const std::string& rtf, const std::string& plain_text) override;
  Result<void> replace_word_selection(const std::string& text) override;
  void write_corrected_rtf(const std::string& text, bool paragraph_break) override;
  Result<void> send_command_key(std::uint16_t key) override;
  TrayStatus* tray_status() override;
  Result<void> set_tray_status(TrayStatus& tray, const std::string& value) override;
  Result<void> write_diagnostic_log(const std::string& message) override;
  Result<std::string> export_diagnostic_report() override;
  Result<void> complete_onboarding() override;
  Result<void> show_main_window() override;
  Result<void> hide_main_window() override;
  bool is_process_trusted() override;
  bool request_accessibility_access() override;
  void spawn_task(std::function<void()> task) override;

 private:
  // Not owned: the ShellAdapter must outlive this object.
  ShellAdapter& host_;
  PipelineBackends backends_;
  pipeline::CorrectionOptions correction_;
};

}  // namespace mirvo::host
