// Top-level windows of other processes: finding a process's visible window
// and bringing it forward. The X11 implementation opens its display once;
// without a display every search finds nothing.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

namespace quenlow {

using WindowId = std::uint64_t;

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // For each pid that has one: its first top-level window (in the window
  // manager's client order) that is visible (viewable or iconic) and not a
  // transient of another window. Windows of other processes, children
  // included, never count.
  virtual std::unordered_map<pid_t, WindowId> windows_find(std::span<const pid_t> pids) = 0;
  // Restores an iconic window and activates it; false when the display
  // refused (the window vanished, no display).
  virtual bool window_raise(WindowId window) = 0;
};

// X11 on `display` (nothing: $DISPLAY), opened at first use and kept open.
std::shared_ptr<WindowSystem> x11_window_system(std::optional<std::string> display);

// The application's own: $DISPLAY as found at first use.
std::shared_ptr<WindowSystem> window_system_default();

}  // namespace quenlow
