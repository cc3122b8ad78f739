#include "host/command_table.hpp"

#include <array>
#include <memory>
#include <optional>
#include <type_traits>

#include "shell/args.hpp"

namespace mirvo::host {

namespace {

namespace args = shell::args;
using shell::Invocation;

constexpr std::uint16_t kPasteKey = 9;

// Calls `operation` with the decoded arguments and answers with what it gives: a result,
// a yes/no, or nothing (null). Decoding changes nothing, so every argument is decoded;
// when any failed, the first in order is the rejection and nothing is called.
template <class Operation, class... Value>
void decode_and_call(Invocation& call, Operation operation, const Result<Value>&... decoded) {
  std::optional<std::string> error;
  ((error || decoded ? void() : void(error = decoded.error())), ...);
  if (error) {
    call.reject(std::move(*error));
    return;
  }
  using Answer = std::invoke_result_t<Operation, const Value&...>;
  if constexpr (std::is_void_v<Answer>) {
    operation(*decoded...);
    call.resolve(nullptr);
  } else if constexpr (std::is_same_v<Answer, bool>) {
    call.resolve(operation(*decoded...));
  } else {
    shell::answer(call, operation(*decoded...));
  }
}

// A command without arguments: it never looks at the payload.
template <auto operation>
void without_arguments(Invocation& call, NativeOperations& ops) {
  decode_and_call(call, [&] { return (ops.*operation)(); });
}

// set_tray_status: the tray record comes from the host, never from the page, and is
// looked for before the argument.
void set_tray_status_command(Invocation& call, NativeOperations& ops) {
  TrayStatus* tray = ops.tray_status();
  if (!tray) {
    call.reject(shell::missing_state_text(call.name(), "TrayStatus"));
    return;
  }
  decode_and_call(call, [&](const std::string& value) { return ops.set_tray_status(*tray, value); }, args::string(call, "value"));
}

using enum RunsOn;

constexpr auto kCommands = std::to_array<NativeCommand>({
    {"copy_selected_text", MainThread, without_arguments<&NativeOperations::copy_selected_text>},
    {"selection_is_word_list", MainThread, without_arguments<&NativeOperations::selection_is_word_list>},
    {"selection_ends_with_paragraph_break", MainThread, without_arguments<&NativeOperations::selection_ends_with_paragraph_break>},
    {"selection_is_bullet", MainThread, without_arguments<&NativeOperations::selection_is_bullet>},
    {"read_clipboard_rtf", MainThread, without_arguments<&NativeOperations::read_clipboard_rtf>},
    // It waits on the network.
    {"correct_text", Task,
     [](Invocation& call, NativeOperations& ops) {
       decode_and_call(call, [&](const std::string& text, const std::string& language) { return ops.correct_text(text, language); },
           args::string(call, "text"), args::string(call, "language"));
     }},
    {"replace_powerpoint_rtf_text", MainThread,
     [](Invocation& call, NativeOperations& ops) {
       decode_and_call(call,
           [&](const std::string& rtf, const std::string& original, const std::string& corrected) {
             return ops.replace_powerpoint_rtf_text(rtf, original, corrected);
           },
           args::string(call, "originalRtf"), args::string(call, "originalText"), args::string(call, "correctedText"));
     }},
    {"write_clipboard_rtf", MainThread,
     [](Invocation& call, NativeOperations& ops) {
       decode_and_call(call, [&](const std::string& rtf, const std::string& plain) { ops.write_clipboard_rtf(rtf, plain); },
           args::string(call, "rtf"), args::string(call, "plainText"));
     }},
    {"replace_word_selection", MainThread,
     [](Invocation& call, NativeOperations& ops) {
       decode_and_call(call, [&](const std::string& text) { return ops.replace_word_selection(text); }, args::string(call, "text"));
     }},
    {"write_corrected_rtf", MainThread,
     [](Invocation& call, NativeOperations& ops) {
       decode_and_call(call, [&](const std::string& text, bool paragraph_break) { ops.write_corrected_rtf(text, paragraph_break); },
           args::string(call, "text"), args::boolean(call, "paragraphBreak"));
     }},
    {"paste_text", MainThread,
     [](Invocation& call, NativeOperations& ops) { decode_and_call(call, [&] { return ops.send_command_key(kPasteKey); }); }},
    {"set_tray_status", MainThread, set_tray_status_command},
    {"write_diagnostic_log", MainThread,
     [](Invocation& call, NativeOperations& ops) {
       decode_and_call(call, [&](const std::string& message) { return ops.write_diagnostic_log(message); },
           args::string(call, "message"));
     }},
    // It copies a log of any size.
    {"export_diagnostic_report", Task, without_arguments<&NativeOperations::export_diagnostic_report>},
    {"complete_onboarding", MainThread, without_arguments<&NativeOperations::complete_onboarding>},
    {"show_main_window", MainThread, without_arguments<&NativeOperations::show_main_window>},
    {"hide_main_window", MainThread, without_arguments<&NativeOperations::hide_main_window>},
    {"check_accessibility_access", MainThread, without_arguments<&NativeOperations::is_process_trusted>},
    {"request_accessibility_access", MainThread, without_arguments<&NativeOperations::request_accessibility_access>},
});

}  // namespace

std::span<const NativeCommand> native_commands() { return kCommands; }

const NativeCommand* find_native_command(std::string_view name) {
  for (const NativeCommand& command : kCommands)
    if (command.name == name) return &command;
  return nullptr;
}

bool handle_native_command(Invocation& call, NativeOperations& ops) {
  const NativeCommand* command = find_native_command(call.name());
  if (!command) return false;
  if (command->runs_on == RunsOn::Task) {
    // The detached task answers by itself; `ops` lives as long as the program.
    auto task_call = std::make_shared<Invocation>(std::move(call));
    ops.spawn_task([task_call, command, &ops] { command->handle(*task_call, ops); });
  } else {
    command->handle(call, ops);
  }
  return true;
}

}  // namespace mirvo::host
