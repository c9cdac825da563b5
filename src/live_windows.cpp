// The registry of live windows: one lock, and identities counted up from 1 and never reused.
#include "live_windows.h"

#include <mutex>
#include <unordered_map>

namespace {

/// The windows that job threads may still connect to, by identity. Never destroyed: detached threads can
/// outlive every static destructor.
struct LiveWindows {
    std::mutex mutex;
    WindowId last_id = 0;
    std::unordered_map<WindowId, MainWindow*> windows;
};

LiveWindows& live_windows() {
    static auto* registry = new LiveWindows;
    return *registry;
}

WindowId register_window(MainWindow* window) {
    LiveWindows& live = live_windows();
    std::lock_guard lock(live.mutex);
    // 64 bits: counting one window per nanosecond, it would take centuries to come round.
    WindowId id = ++live.last_id;
    live.windows.emplace(id, window);
    return id;
}

}  // namespace

LiveWindow::LiveWindow(MainWindow* window) : id_(register_window(window)) {}

LiveWindow::~LiveWindow() {
    LiveWindows& live = live_windows();
    std::lock_guard lock(live.mutex);
    live.windows.erase(id_);
}

bool connect_to_live_window(WindowId window, const std::function<void(MainWindow&)>& connect) {
    LiveWindows& live = live_windows();
    std::lock_guard lock(live.mutex);
    auto it = live.windows.find(window);
    if (it == live.windows.end()) {
        return false;
    }
    connect(*it->second);
    return true;
}
