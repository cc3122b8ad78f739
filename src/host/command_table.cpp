/*
 * Holds the fixed table of commands the page can call. Each row gives a name, where it runs, and a
 * captureless handler that decodes the arguments with shell::args, calls a pipeline or host
 * operation with the bound CommandInputs, and answers the Invocation. handle_native_command finds
 * the row by name and either runs the handler inline or moves the call into a shared pointer for
 * host.spawn_task. Some main-thread handlers also move the call into a callback, which answers it
 * later from the main loop.
 */
#include "host/command_table.hpp"

#include <array>
#include <memory>
#include <optional>
#include <type_traits>

#include "host/diagnostics.hpp"
#include "host/tray_status.hpp"
#include "host/window_control.hpp"
#include "pipeline/clipboard_rtf.hpp"
#include "pipeline/keys.hpp"
#include "pipeline/rtf.hpp"
#include "pipeline/word.hpp"
#include "shell/args.hpp"

namespace mirvo::host {

namespace {

namespace args = shell::args;
using shell::Invocation;

constexpr platform::VirtualKey kPasteKey = 9;  // V

// Calls `operation` with the decoded arguments and answers with what it gives: a result
// (null for a Result<void>) or a yes/no. Decoding changes nothing, so every argument is decoded;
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
  // Answer is the operation's return type for the decoded values, so a zero-argument lambda gives
  // its own type. A bool goes straight to resolve, and any other return goes through
  // shell::answer.
  if constexpr (std::is_same_v<Answer, bool>) {
    call.resolve(operation(*decoded...));
  } else {
    shell::answer(call, operation(*decoded...));
  }
}

// set_tray_status: the tray record comes from the host, never from the page, and is
// looked for before the argument.
void set_tray_status_command(Invocation& call, CommandInputs& host) {
  TrayStatus* tray = host.tray();
  if (!tray) {
    // The rejection text names the command and the missing state type, and no argument is decoded.
    call.reject(shell::missing_state_text(call.name(), "TrayStatus"));
    return;
  }
  decode_and_call(
      call, [&](const std::string& value) { return set_tray_status(*tray, value); }, args::string(call, "value"));
}

using enum RunsOn;

// std::to_array fixes the row count. find_native_command scans the rows in this order and stops at
// the first match, so a repeated name would hide the later row.
constexpr auto kCommands = std::to_array<NativeCommand>({
    {"copy_selected_text", MainThread,
     [](Invocation& call, CommandInputs& host) {
       decode_and_call(call, [&] {
         return pipeline::copy_selected_text(host.trust, host.keyboard, host.clipboard_watch, host.copy_check);
       });
     }},
    // Whether the last copy gave the clipboard a new owner; waits for it on the main loop
    // and answers from there.
    {"selection_was_copied", MainThread,
     [](Invocation& call, CommandInputs& host) {
       // The call is moved into the callback, which answers it once the copy check reports. From
       // here on, this handler must not touch `call`, which has been moved from.
       host.copy_check.was_copied(
           host.clipboard_watch, host.later,
           [answering = std::make_shared<Invocation>(std::move(call))](bool copied) { answering->resolve(copied); });
     }},
    {"selection_is_word_list", MainThread,
     [](Invocation& call, CommandInputs& host) {
       decode_and_call(call, [&] { return pipeline::selection_is_word_list(host.pasteboard); });
     }},
    {"selection_ends_with_paragraph_break", MainThread,
     [](Invocation& call, CommandInputs& host) {
       decode_and_call(call, [&] { return pipeline::selection_ends_with_paragraph_break(host.pasteboard); });
     }},
    {"selection_is_bullet", MainThread,
     [](Invocation& call, CommandInputs& host) {
       decode_and_call(call, [&] { return pipeline::selection_is_bullet(host.pasteboard); });
     }},
    {"read_clipboard_rtf", MainThread,
     [](Invocation& call, CommandInputs& host) {
       decode_and_call(call, [&] { return pipeline::read_clipboard_rtf(host.pasteboard); });
     }},
    {"correct_text", Task,  // it waits on the network
     [](Invocation& call, CommandInputs& host) {
       // host.correct itself is the operation. The row is marked Task, so handle_native_command
       // runs this on a worker thread and the network wait does not hold up the main loop.
       decode_and_call(call, host.correct, args::string(call, "text"), args::string(call, "language"));
     }},
    {"replace_powerpoint_rtf_text", MainThread,
     [](Invocation& call, CommandInputs&) {
       decode_and_call(call, pipeline::replace_powerpoint_rtf_text, args::string(call, "originalRtf"),
                       args::string(call, "originalText"), args::string(call, "correctedText"));
     }},
    {"write_clipboard_rtf", MainThread,
     [](Invocation& call, CommandInputs& host) {
       decode_and_call(
           call,
           [&](const std::string& rtf, const std::string& plain) {
             return pipeline::write_clipboard_rtf(host.pasteboard, rtf, plain);
           },
           args::string(call, "rtf"), args::string(call, "plainText"));
     }},
    {"replace_word_selection", MainThread,
     [](Invocation& call, CommandInputs& host) {
#if defined(__APPLE__)
       decode_and_call(
           call, [&](const std::string& text) { return pipeline::replace_word_selection(host.processes, text); },
           args::string(call, "text"));
#else
       // Waits for the word processor on the main loop, and answers from there.
       auto text = args::string(call, "text");
       // A bad "text" argument is rejected before anything is started. Only after this check is
       // the decoded text moved into the paste routine.
       if (!text) {
         call.reject(text.error());
         return;
       }
       // The tray's Stop ends it: no key goes out after one.
       pipeline::replace_word_selection_by_paste(
           host.pasteboard, host.clipboard_watch, host.keyboard, std::move(*text), host.later,
           [answering = std::make_shared<Invocation>(std::move(call))](Result<void> outcome) {
             // shell::answer turns the Result<void> into a null answer or a rejection, once the
             // paste routine reports.
             shell::answer(*answering, outcome);
           },
           pipeline::sleep_pause,
           [&host] {
             const TrayStatus* tray = host.tray();
             return tray && run_stopped(*tray);
           });
#endif
     }},
    {"write_corrected_rtf", MainThread,
     [](Invocation& call, CommandInputs& host) {
       decode_and_call(
           call,
           [&](const std::string& text, bool paragraph_break) {
             return pipeline::write_corrected_rtf(host.pasteboard, text, paragraph_break);
           },
           args::string(call, "text"), args::boolean(call, "paragraphBreak"));
     }},
    {"paste_text", MainThread,
     [](Invocation& call, CommandInputs& host) {
       // This sends kPasteKey through send_macos_command_key on every platform. The command takes
       // no arguments.
       decode_and_call(call, [&] { return pipeline::send_macos_command_key(host.keyboard, kPasteKey); });
     }},
    {"set_tray_status", MainThread, set_tray_status_command},
    {"write_diagnostic_log", MainThread,
     [](Invocation& call, CommandInputs& host) {
       decode_and_call(
           call, [&](const std::string& message) { return write_diagnostic_log(host.shell.folders(), message); },
           args::string(call, "message"));
     }},
    {"export_diagnostic_report", Task,  // it copies a log of any size
     [](Invocation& call, CommandInputs& host) {
       decode_and_call(call,
                       [&] { return export_diagnostic_report(host.shell.folders(), host.shell.package_version()); });
     }},
    {"complete_onboarding", MainThread,
     [](Invocation& call, CommandInputs& host) {
       decode_and_call(call, [&] { return complete_onboarding(host.shell.folders(), host.out); });
     }},
    {"show_main_window", MainThread,
     [](Invocation& call, CommandInputs& host) {
       decode_and_call(call, [&] { return show_main_window(host.shell); });
     }},
    {"hide_main_window", MainThread,
     [](Invocation& call, CommandInputs& host) {
       decode_and_call(call, [&] { return hide_main_window(host.shell); });
     }},
    {"check_accessibility_access", MainThread,
     [](Invocation& call, CommandInputs& host) {
       decode_and_call(call, [&] { return pipeline::check_accessibility_access(host.trust); });
     }},
    {"request_accessibility_access", MainThread,
     [](Invocation& call, CommandInputs& host) {
       decode_and_call(call, [&] { return pipeline::request_accessibility_access(host.trust); });
     }},
});

}  // namespace

std::span<const NativeCommand> native_commands() { return kCommands; }

const NativeCommand* find_native_command(std::string_view name) {
  // The names are compared whole and case-sensitively, and each lookup is a linear scan of the
  // table.
  for (const NativeCommand& command : kCommands)
    if (command.name == name) return &command;
  return nullptr;
}

bool handle_native_command(Invocation& call, CommandInputs& host) {
  const NativeCommand* command = find_native_command(call.name());
  if (!command) return false;
  if (command->runs_on == RunsOn::Task) {
    // The detached task answers by itself; `host` lives as long as the program.
    auto task_call = std::make_shared<Invocation>(std::move(call));
    // The call is moved into a shared pointer captured by the task, so only the task answers it.
    // The `command` pointer stays valid there because the table is static.
    host.spawn_task([task_call, command, &host] { command->handle(*task_call, host); });
  } else {
    // A main-thread handler runs to its end here, but it may still have moved the call into a
    // callback that answers later.
    command->handle(call, host);
  }
  return true;
}

}  // namespace mirvo::host
