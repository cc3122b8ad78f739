#include "host/tray_status.hpp"

#include <pthread.h>

#include <iostream>
#include <system_error>
#include <thread>

namespace mirvo::host {

Result<void> start_detached_animation_thread(std::function<void()> body) {
  try {
    std::thread thread([body = std::move(body)] {
      pthread_setname_np(pthread_self(), "tray-animation");
      body();
    });
    thread.detach();
    return {};
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
}

namespace {

const ImageRef& image_for(const TrayStatus& tray, TrayIcon icon) {
  return icon == TrayIcon::Error ? tray.images.error : tray.images.ready;
}

// The animation thread: a frame, a pause, a check of the flag, until the flag is raised.
// Each frame change runs on the main thread and is dropped there once the flag is up, so
// the final look set by a stop always wins over a late frame.
void animate(HostShell* shell, std::shared_ptr<std::atomic<bool>> stop, std::array<ImageRef, 8> frames,
             std::chrono::milliseconds period) {
  for (std::size_t frame = 0; !stop->load(std::memory_order_acquire); frame = (frame + 1) % frames.size()) {
    if (auto changed = shell->set_tray_icon(kTrayId, frames[frame], stop.get()); changed && !*changed)
      std::cerr << kIconChangeFailed << changed->error() << '\n';
    std::this_thread::sleep_for(period);
  }
}

}  // namespace

void stop_tray_animation(TrayStatus& tray) {
  std::shared_ptr<std::atomic<bool>> flag;
  {
    std::lock_guard lock(tray.animation_lock);
    flag = std::move(tray.animation_stop);
    tray.animation_stop.reset();
  }
  if (flag) flag->store(true, std::memory_order_release);
}

Result<void> start_tray_animation(TrayStatus& tray) {
  stop_tray_animation(tray);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(tray.animation_lock);
    tray.animation_stop = flag;
  }
  {
    std::lock_guard lock(tray.threads->mutex);
    ++tray.threads->running;
  }
  // The thread keeps its own shares of the flag and the thread count; the shell it only
  // borrows, which outlives it (see `TrayStatus::shell`).
  auto started = tray.start_thread(
      [shell = tray.shell, flag, frames = tray.images.busy, period = tray.frame_period, threads = tray.threads] {
        animate(shell, flag, frames, period);
        std::lock_guard lock(threads->mutex);
        --threads->running;
        threads->ended.notify_all();
      });
  if (!started) {
    {
      std::lock_guard lock(tray.threads->mutex);
      --tray.threads->running;
    }
    // No thread runs for this flag: take it back out so the record says "idle".
    std::lock_guard lock(tray.animation_lock);
    if (tray.animation_stop == flag) tray.animation_stop.reset();
    flag->store(true, std::memory_order_release);
    return fail(std::string(kAnimationThreadFailed) + started.error());
  }
  return {};
}

bool end_tray_animation(TrayStatus& tray, std::chrono::milliseconds timeout) {
  stop_tray_animation(tray);
  std::unique_lock lock(tray.threads->mutex);
  return tray.threads->ended.wait_for(lock, timeout, [&] { return tray.threads->running == 0; });
}

Result<void> set_tray_status(TrayStatus& tray, std::string_view value) {
  const TrayLook look = tray_look(value);
  if (look.animate) {
    if (tray.correction_stop) tray.stops_before_run = tray.correction_stop->seen();
    if (auto r = tray.status_item->set_text(std::string(look.text)); !r) return r;
    if (auto r = tray.cancel_item->set_enabled(true); !r) return r;
    return start_tray_animation(tray);
  }
  stop_tray_animation(tray);
  if (auto r = tray.cancel_item->set_enabled(false); !r) return r;
  if (auto r = tray.status_item->set_text(std::string(look.text)); !r) return r;
  if (auto changed = tray.shell->set_tray_icon(kTrayId, image_for(tray, look.icon)); changed && !*changed)
    return *changed;
  return {};
}

bool run_stopped(const TrayStatus& tray) {
  return tray.correction_stop && tray.correction_stop->seen() != tray.stops_before_run;
}

}  // namespace mirvo::host
