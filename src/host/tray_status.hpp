#pragma once
// The tray's state record and the operations that give it a look.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "host/host_shell.hpp"
#include "host/tray_looks.hpp"
#include "pipeline/correction_client.hpp"
#include "util/result.hpp"

namespace mirvo::host {

// Starts `body` on a detached thread of its own; fails with the system's reason.
using ThreadStarter = std::function<Result<void>(std::function<void()> body)>;

// A detached thread named "tray-animation".
Result<void> start_detached_animation_thread(std::function<void()> body);

// Counts the animation threads still running, so that the end of the program can
// wait for them before the application goes away.
struct AnimationThreads {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;
};

struct TrayStatus {
  std::shared_ptr<MenuItemControl> status_item;
  std::shared_ptr<MenuItemControl> cancel_item;
  // The shell the icon changes go to; not owned, and it must outlive the record and
  // every animation thread, which copy this pointer (the program's adapter lives until
  // the process ends, and the program ends the threads before the application).
  HostShell* shell = nullptr;
  TrayImages images;
  ThreadStarter start_thread = start_detached_animation_thread;
  std::chrono::milliseconds frame_period{120};

  // The running animation's stop flag; absent while none runs.
  std::mutex animation_lock;
  std::shared_ptr<std::atomic<bool>> animation_stop;

  std::shared_ptr<AnimationThreads> threads = std::make_shared<AnimationThreads>();

  // Raised by the cancel item, so that the correction requests under way do not read on.
  std::shared_ptr<pipeline::CorrectionStop> correction_stop;
  // The Stops raised before the run under way began (the last `working` look); main thread.
  std::uint64_t stops_before_run = 0;
};

Result<void> set_tray_status(TrayStatus& tray, std::string_view value);
// Whether the user stopped the run under way: a Stop came since the tray last took the
// working look, which each run takes first (a Stop of an earlier run does not count).
bool run_stopped(const TrayStatus& tray);
Result<void> start_tray_animation(TrayStatus& tray);
void stop_tray_animation(TrayStatus& tray);

// At the end of the program: stops the animation and waits (at most `timeout`) until
// no animation thread runs any more. Answers whether they all ended.
bool end_tray_animation(TrayStatus& tray, std::chrono::milliseconds timeout);

inline constexpr std::string_view kAnimationThreadFailed = "Kunne ikke starte tray-animationen: ";
inline constexpr std::string_view kIconChangeFailed = "Kunne ikke ændre tray-ikon: ";

}  // namespace mirvo::host
