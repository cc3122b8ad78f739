#pragma once
// The native command table: the one door from the page to native code. One row per
// command: its name, where it runs and the handler that decodes the call's arguments,
// calls the operation and answers.
#include <chrono>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "pipeline/keys.hpp"
#include "platform/accessibility.hpp"
#include "platform/clipboard_watch.hpp"
#include "platform/keyboard_events.hpp"
#include "platform/pasteboard.hpp"
#include "platform/process.hpp"
#include "shell/invocation.hpp"
#include "util/result.hpp"

namespace mirvo::host {

class HostShell;
struct TrayStatus;

// What the commands' operations take from the host rather than from the page: the
// backends, the shell, the tray record, the correction request and a way to run a task.
// Bound once at setup; everything referred to lives as long as the program.
struct CommandInputs {
  platform::PasteboardProvider& pasteboard;
  platform::ClipboardWatch& clipboard_watch;  // changes of hands, requests served, the focus
  platform::KeyboardEvents& keyboard;
  platform::AccessibilityTrust& trust;
  platform::ProcessRunner& processes;  // the macOS route to Word
  HostShell& shell;                    // the main window, the folders, the package version
  std::ostream& out;                   // the onboarding's line
  // The registered tray record, or null before setup registered it.
  std::function<TrayStatus*()> tray;
  // The correction request, with its options and log bound; it waits on the network.
  std::function<Result<std::string>(const std::string& text, const std::string& language)> correct;
  // Runs `task` detached on a worker thread.
  std::function<void(std::function<void()> task)> spawn_task;
  // Runs `work` on the main thread once `delay` has passed; the main loop serves
  // everything else meanwhile.
  std::function<void(std::chrono::milliseconds delay, std::function<void()> work)> later;
  // What the last copy keystroke found on the clipboard, for selection_was_copied.
  pipeline::CopyCheck copy_check{};
};

enum class RunsOn {
  MainThread,  // on the main thread: to its end, or taking the call over to answer it from the main loop
  Task,        // detached on a worker thread; the main thread serves on meanwhile
};

struct NativeCommand {
  std::string_view name;
  RunsOn runs_on;
  // Decodes the arguments, calls the operation and answers the call exactly once.
  void (*handle)(shell::Invocation& call, CommandInputs& host);
};

// Every command, in no particular order; names are unique.
std::span<const NativeCommand> native_commands();

// The command with exactly this name (compared whole, case-sensitively), or null.
const NativeCommand* find_native_command(std::string_view name);

inline bool is_native_command(std::string_view name) { return find_native_command(name) != nullptr; }

// Handles the call when its name is a command's: answers it, at once or, for a command
// that runs as a task, from the task (which takes the call over); answers true.
// Otherwise leaves `call` untouched and answers false, so the bridge can reject it.
bool handle_native_command(shell::Invocation& call, CommandInputs& host);

}  // namespace mirvo::host
