// The windows that background jobs may still reach. A job holds only its window's identity and connects to
// the window through this registry, which refuses once the window is gone: a window destroyed with jobs under
// way is never touched by them, even when a new window stands where the old one stood.
#pragma once

#include <cstdint>
#include <functional>

class MainWindow;

/// A window as its jobs know it: an identity given to one window only and never again.
using WindowId = std::uint64_t;

/// A window's entry in the registry, from its construction to its destruction.
class LiveWindow {
public:
    explicit LiveWindow(MainWindow* window);
    ~LiveWindow();
    LiveWindow(const LiveWindow&) = delete;
    LiveWindow& operator=(const LiveWindow&) = delete;

    WindowId id() const { return id_; }

private:
    const WindowId id_;
};

/// Runs `connect` (a job's connections to its window) with the window whose identity is `window`, while it
/// cannot be destroyed; returns false, without running it, when that window is gone. Any thread.
bool connect_to_live_window(WindowId window, const std::function<void(MainWindow&)>& connect);
