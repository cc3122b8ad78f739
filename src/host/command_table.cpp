#include "host/command_table.hpp"

#include <array>
#include <string_view>

namespace mirvo::host {

namespace {

using nlohmann::json;

constexpr std::uint16_t kPasteKey = 9;

std::string_view type_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    default: return "a number";
  }
}

// Reads the arguments of one call in order; the first problem is the one reported.
class Arguments {
 public:
  Arguments(const std::string& command, const json& payload) : command_(command), payload_(payload) {}

  Result<std::string> text(std::string_view key) const {
    auto value = find(key, "a string");
    if (!value) return fail(value.error());
    if (!(*value)->is_string()) return fail(wrong_type(key, "a string", **value));
    return (*value)->get<std::string>();
  }

  Result<bool> flag(std::string_view key) const {
    auto value = find(key, "a boolean");
    if (!value) return fail(value.error());
    if (!(*value)->is_boolean()) return fail(wrong_type(key, "a boolean", **value));
    return (*value)->get<bool>();
  }

 private:
  std::string prefix(std::string_view key) const {
    return "invalid argument `" + std::string(key) + "` for command `" + command_ + "`: ";
  }
  std::string wrong_type(std::string_view key, std::string_view expected, const json& got) const {
    return prefix(key) + "expected " + std::string(expected) + ", got " + std::string(type_name(got));
  }
  Result<const json*> find(std::string_view key, std::string_view expected) const {
    if (!payload_.is_object())
      return fail(prefix(key) + "expected " + std::string(expected) + ", but the arguments are not a JSON object");
    auto it = payload_.find(key);
    if (it == payload_.end()) return fail(prefix(key) + "missing required key");
    return &*it;
  }

  const std::string& command_;
  const json& payload_;
};

template <class T>
void answer(CommandCall& call, const Result<T>& result) {
  if (!result) {
    call.reject(result.error());
  } else if constexpr (std::is_void_v<T>) {
    call.resolve(nullptr);
  } else {
    call.resolve(*result);
  }
}

// Binds one decoded argument, or rejects the call with the first decoding failure.
#define MIRVO_ARG(var, expr)        \
  auto var = (expr);                \
  if (!var) {                       \
    call.reject(var.error());       \
    return;                         \
  }

void correct_text(CommandCall& call, NativeOperations& ops) {
  const Arguments args(call.name(), call.payload());
  MIRVO_ARG(text, args.text("text"));
  MIRVO_ARG(language, args.text("language"));
  answer(call, ops.correct_text(*text, *language));
}

constexpr std::array<std::string_view, 19> kNames = {
    "copy_selected_text",     "selection_is_word_list",   "selection_ends_with_paragraph_break",
    "selection_is_bullet",    "read_clipboard_rtf",       "correct_text",
    "replace_powerpoint_rtf_text", "write_clipboard_rtf", "replace_word_selection",
    "write_corrected_rtf",    "paste_text",               "set_tray_status",
    "write_diagnostic_log",   "export_diagnostic_report", "complete_onboarding",
    "show_main_window",       "hide_main_window",         "check_accessibility_access",
    "request_accessibility_access",
};

void dispatch(CommandCall& call, NativeOperations& ops, int index) {
  const Arguments args(call.name(), call.payload());
  switch (index) {
    case 0: return answer(call, ops.copy_selected_text());
    case 1: return call.resolve(ops.selection_is_word_list());
    case 2: return call.resolve(ops.selection_ends_with_paragraph_break());
    case 3: return call.resolve(ops.selection_is_bullet());
    case 4: return answer(call, ops.read_clipboard_rtf());
    case 5: return correct_text(call, ops);
    case 6: {
      MIRVO_ARG(rtf, args.text("originalRtf"));
      MIRVO_ARG(original, args.text("originalText"));
      MIRVO_ARG(corrected, args.text("correctedText"));
      return answer(call, ops.replace_powerpoint_rtf_text(*rtf, *original, *corrected));
    }
    case 7: {
      MIRVO_ARG(rtf, args.text("rtf"));
      MIRVO_ARG(plain, args.text("plainText"));
      return answer(call, ops.write_clipboard_rtf(*rtf, *plain));
    }
    case 8: {
      MIRVO_ARG(text, args.text("text"));
      return answer(call, ops.replace_word_selection(*text));
    }
    case 9: {
      MIRVO_ARG(text, args.text("text"));
      MIRVO_ARG(paragraph_break, args.flag("paragraphBreak"));
      return answer(call, ops.write_corrected_rtf(*text, *paragraph_break));
    }
    case 10: return answer(call, ops.send_command_key(kPasteKey));
    case 11: {
      TrayStatus* tray = ops.tray_status();
      if (!tray) return call.reject("state not registered for command `set_tray_status`: the tray record is missing");
      MIRVO_ARG(value, args.text("value"));
      return answer(call, ops.set_tray_status(*tray, *value));
    }
    case 12: {
      MIRVO_ARG(message, args.text("message"));
      return answer(call, ops.write_diagnostic_log(*message));
    }
    case 13: return answer(call, ops.export_diagnostic_report());
    case 14: return answer(call, ops.complete_onboarding());
    case 15: return answer(call, ops.show_main_window());
    case 16: return answer(call, ops.hide_main_window());
    case 17: return call.resolve(ops.is_process_trusted());
    case 18: return call.resolve(ops.request_accessibility_access());
  }
}

#undef MIRVO_ARG

}  // namespace

namespace {

// The commands that may take long: the correction request waits on the network, and the
// report copies a log of any size. The main thread serves on meanwhile.
bool runs_as_task(std::string_view name) { return name == "correct_text" || name == "export_diagnostic_report"; }

int command_index(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<int>(i);
  return -1;
}

}  // namespace

bool is_native_command(std::string_view name) { return command_index(name) >= 0; }

bool handle_native_command(std::unique_ptr<CommandCall>& call, NativeOperations& ops) {
  const int index = command_index(call->name());
  if (index < 0) return false;

  if (runs_as_task(kNames[static_cast<std::size_t>(index)])) {
    // It runs as a detached task that answers by itself; `ops` lives as long as the program.
    std::shared_ptr<CommandCall> task_call(std::move(call));
    ops.spawn_task([task_call, &ops, index] { dispatch(*task_call, ops, index); });
    return true;
  }
  std::unique_ptr<CommandCall> owned = std::move(call);
  dispatch(*owned, ops, index);
  return true;
}

}  // namespace mirvo::host
