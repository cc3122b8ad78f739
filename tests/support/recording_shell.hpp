/*
 * Menu items and the main window write entries such as "id.text=..." or "window.show" into a
 * journal vector they share with the shell, which also writes emitted events and opened links
 * there, so one list shows the order across all of them. Tray icon changes go instead to a list
 * guarded by a mutex, and each change wakes a condition variable, so a test thread can block in
 * wait_for_icons while another thread sets icons.
 */
#pragma once
// A HostShell double that records what the host asked of it, with timestamps.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/host_shell.hpp"

namespace mirvo::test {

struct RecordingMenuItem : host::MenuItemControl {
  std::string text;
  bool enabled = false;
  bool fail = false;
  std::vector<std::string>* journal = nullptr;
  std::string id;

  // The journal entry is written before the failure check, so a failing call is still recorded but
  // leaves the field unchanged; a null journal records nothing.
  Result<void> set_text(const std::string& t) override {
    if (journal) journal->push_back(id + ".text=" + t);
    if (fail) return fail_with();
    text = t;
    return {};
  }
  Result<void> set_enabled(bool e) override {
    if (journal) journal->push_back(id + ".enabled=" + (e ? "true" : "false"));
    if (fail) return fail_with();
    enabled = e;
    return {};
  }
  static Result<void> fail_with() { return mirvo::fail("menu item failed"); }
};

struct RecordingWindow : host::WindowControl {
  std::vector<std::string>* journal;
  std::string fail_on;  // operation name that fails
  bool visible = false;
  explicit RecordingWindow(std::vector<std::string>* j) : journal(j) {}
  // For example, fail_on "show" makes show() record "window.show", return "show failed" and leave
  // visible false.
  Result<void> op(const std::string& name) {
    journal->push_back("window." + name);
    if (fail_on == name) return mirvo::fail(name + " failed");
    return {};
  }
  Result<void> unminimize() override { return op("unminimize"); }
  Result<void> show() override {
    auto r = op("show");
    if (r) visible = true;
    return r;
  }
  Result<void> hide() override {
    auto r = op("hide");
    if (r) visible = false;
    return r;
  }
  Result<void> set_focus() override { return op("focus"); }
};

struct IconChange {
  std::chrono::steady_clock::time_point at;
  // Points into the caller's image data rather than holding a copy of the pixels.
  const std::uint8_t* pixels;
};

class RecordingShell : public host::HostShell {
 public:
  std::vector<std::string> journal;
  std::shared_ptr<RecordingWindow> main_window = std::make_shared<RecordingWindow>(&journal);
  bool has_tray = true;
  bool journal_icons = false;  // also write "icon" into the journal (single-threaded tests)
  bool icon_fails = false;
  bool emit_fails = false;
  int exit_code = -1;
  std::string open_error;

  // Without a tray this answers nullopt; when `unless` is already set it answers success without
  // recording anything; a failure is counted and also wakes waiters.
  std::optional<Result<void>> set_tray_icon(std::string_view, const host::ImageRef& image,
                                            const std::atomic<bool>* unless) override {
    std::lock_guard lock(mutex_);
    if (!has_tray) return std::nullopt;
    if (unless && unless->load()) return Result<void>{};
    if (icon_fails) {
      ++failed_icons_;
      changed_.notify_all();
      return Result<void>(mirvo::fail("icon failed"));
    }
    icons_.push_back({std::chrono::steady_clock::now(), image.rgba.data()});
    if (journal_icons) journal.push_back("icon");
    changed_.notify_all();
    return Result<void>{};
  }
  // Only the label "main" gives a window; any other label answers null.
  std::shared_ptr<host::WindowControl> window(std::string_view label) override {
    return label == "main" ? main_window : nullptr;
  }
  Result<void> emit(std::string_view event, std::string_view payload) override {
    journal.push_back("emit " + std::string(event) + " " + std::string(payload));
    if (emit_fails) return mirvo::fail("emit failed");
    return {};
  }
  void exit(int code) override { exit_code = code; }
  Result<void> open_url(const std::string& url) override {
    journal.push_back("open " + url);
    if (!open_error.empty()) return mirvo::fail(open_error);
    return {};
  }
  const platform::AppFolders& folders() const override { return *folders_; }
  std::string package_version() const override { return "0.1.17"; }

  std::vector<IconChange> icons() {
    std::lock_guard lock(mutex_);
    return icons_;
  }
  // Waits until at least `count` icon changes were made (or the timeout passes).
  bool wait_for_icons(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate is checked under the lock, so icons set before the call count toward `count`.
    return changed_.wait_for(lock, timeout, [&] { return icons_.size() >= count; });
  }
  // The same for icon changes that failed (`icon_fails`).
  bool wait_for_failed_icons(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return failed_icons_ >= count; });
  }

  // folders() dereferences this, so a test must set it before the code under test asks for
  // folders.
  const platform::AppFolders* folders_ = nullptr;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<IconChange> icons_;
  std::size_t failed_icons_ = 0;
};

}  // namespace mirvo::test
