#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <unordered_set>
#include <vector>

#include "platform/top_windows.hpp"

namespace quenlow {

namespace {

// Xlib's default error handler ends the process, and a window can vanish
// between two requests. Errors on our displays are noted for the calling
// thread (Xlib reports them synchronously there); others go to the handler
// that was installed before ours (the window toolkit's).
std::mutex g_displays_lock;
std::set<Display*> g_displays;
XErrorHandler g_previous_handler = nullptr;
XIOErrorHandler g_previous_io_handler = nullptr;
thread_local int g_last_error = 0;

int error_handler(Display* display, XErrorEvent* event) {
  bool ours;
  {
    std::lock_guard lock(g_displays_lock);
    ours = g_displays.contains(display);
  }
  if (ours) {
    g_last_error = event->error_code;
    return 0;
  }
  return g_previous_handler ? g_previous_handler(display, event) : 0;
}

// A broken connection of ours returns to Xlib, which then calls the
// display's exit handler (ours notes the loss) instead of ending the process.
int io_error_handler(Display* display) {
  bool ours;
  {
    std::lock_guard lock(g_displays_lock);
    ours = g_displays.contains(display);
  }
  if (ours) return 0;
  return g_previous_io_handler ? g_previous_io_handler(display) : 0;
}

void error_handler_install() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_previous_handler = XSetErrorHandler(error_handler);
    g_previous_io_handler = XSetIOErrorHandler(io_error_handler);
  });
}

// One window property as 32-bit items (longs in Xlib's client form).
std::vector<unsigned long> property_read(Display* display, Window window, Atom property, Atom type) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> items;
  if (XGetWindowProperty(display, window, property, 0, 1 << 20, False, type, &actual_type, &actual_format, &count,
                         &remaining, &data) == Success &&
      data && actual_type == type && actual_format == 32) {
    auto* longs = reinterpret_cast<unsigned long*>(data);
    items.assign(longs, longs + count);
  }
  if (data) XFree(data);
  return items;
}

class X11Windows final : public WindowSystem {
 public:
  explicit X11Windows(std::optional<std::string> name) : name_(std::move(name)) {}
  ~X11Windows() override {
    // A connection the server dropped stays as it is (and listed, so it is
    // not a leak): closing it would only meet the broken connection again.
    if (!display_ || lost_.load()) return;
    // Still listed while it closes: a server that went away meanwhile is
    // then noted, not fatal.
    XCloseDisplay(display_);
    std::lock_guard lock(g_displays_lock);
    g_displays.erase(display_);
  }

  std::unordered_map<pid_t, WindowId> windows_find(std::span<const pid_t> pids) override {
    std::unordered_map<pid_t, WindowId> found;
    if (pids.empty()) return found;
    std::lock_guard lock(mutex_);
    if (!usable()) return found;
    std::unordered_set<pid_t> wanted(pids.begin(), pids.end());
    std::vector<Window> windows = top_level_windows();
    std::unordered_map<XID, pid_t> client_pids = client_pids_query(windows);
    for (Window window : windows) {
      pid_t pid = window_pid(window, client_pids);
      if (pid <= 0 || !wanted.contains(pid) || found.contains(pid)) continue;
      if (visible(window) && !owned(window)) found.emplace(pid, window);
      if (found.size() == wanted.size()) break;
    }
    return found;
  }

  bool window_raise(WindowId id) override {
    std::lock_guard lock(mutex_);
    if (!usable()) return false;
    Window window = static_cast<Window>(id);
    XSync(display_, False);
    g_last_error = 0;
    if (window_manager_present()) {
      // The manager restores an iconic window when it activates it.
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = atoms_[kActiveWindow];
      event.xclient.format = 32;
      event.xclient.data.l[0] = 2;  // a request on the user's behalf
      event.xclient.data.l[1] = CurrentTime;
      if (!XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event)) return false;
    } else {
      XMapRaised(display_, window);
      XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    }
    XSync(display_, False);
    return g_last_error == 0 && !lost_.load();
  }

 private:
  enum AtomIndex { kClientList, kWmPid, kWmState, kActiveWindow, kSupportingCheck, kAtomCount };

  bool usable() { return open() && !lost_.load(); }

  // Xlib ends the process when a connection breaks unless the display has an
  // exit handler of its own: a vanished X server then means "no windows".
  static void connection_lost(Display*, void* self) { static_cast<X11Windows*>(self)->lost_.store(true); }

  bool open() {
    if (tried_) return display_ != nullptr;
    tried_ = true;
    const char* name = name_ ? name_->c_str() : std::getenv("DISPLAY");
    if (!name || !*name) return false;
    error_handler_install();
    display_ = XOpenDisplay(name);
    if (!display_) return false;
    {
      std::lock_guard lock(g_displays_lock);
      g_displays.insert(display_);
    }
    XSetIOErrorExitHandler(display_, connection_lost, this);
    root_ = DefaultRootWindow(display_);
    char* names[kAtomCount] = {const_cast<char*>("_NET_CLIENT_LIST"), const_cast<char*>("_NET_WM_PID"),
                               const_cast<char*>("WM_STATE"), const_cast<char*>("_NET_ACTIVE_WINDOW"),
                               const_cast<char*>("_NET_SUPPORTING_WM_CHECK")};
    XInternAtoms(display_, names, kAtomCount, False, atoms_);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    xres_ = XResQueryExtension(display_, &event_base, &error_base) && XResQueryVersion(display_, &major, &minor) &&
            (major > 1 || (major == 1 && minor >= 2));
    // The server's resource-id mask (the same for every client, ours
    // included) tells which client a window id belongs to.
    int client_count = 0;
    XResClient* clients = nullptr;
    if (xres_ && XResQueryClients(display_, &client_count, &clients) && clients && client_count > 0)
      resource_mask_ = clients[0].resource_mask;
    else
      xres_ = false;
    if (clients) XFree(clients);
    return true;
  }

  bool window_manager_present() {
    return !property_read(display_, root_, atoms_[kSupportingCheck], XA_WINDOW).empty();
  }

  // The manager's client list; without a manager, the root's children.
  std::vector<Window> top_level_windows() {
    std::vector<unsigned long> list = property_read(display_, root_, atoms_[kClientList], XA_WINDOW);
    if (!list.empty()) return {list.begin(), list.end()};
    Window root_return = 0, parent_return = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> windows;
    if (XQueryTree(display_, root_, &root_return, &parent_return, &children, &count) && children)
      windows.assign(children, children + count);
    if (children) XFree(children);
    return windows;
  }

  // One request for every window's owning client and its pid.
  std::unordered_map<XID, pid_t> client_pids_query(const std::vector<Window>& windows) {
    std::unordered_map<XID, pid_t> pids;
    if (!xres_ || windows.empty()) return pids;
    std::vector<XResClientIdSpec> specs(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) specs[i] = {windows[i], XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(display_, static_cast<long>(specs.size()), specs.data(), &count, &values) == Success) {
      for (long i = 0; i < count; ++i) {
        pid_t pid = XResGetClientPid(&values[i]);
        if (pid > 0) pids.emplace(values[i].spec.client & ~resource_mask_, pid);
      }
    }
    if (values) XResClientIdsDestroy(count, values);
    return pids;
  }

  pid_t window_pid(Window window, const std::unordered_map<XID, pid_t>& client_pids) {
    if (auto it = client_pids.find(window & ~resource_mask_); it != client_pids.end()) return it->second;
    // A client the server cannot tell the pid of (a remote one): its own word.
    std::vector<unsigned long> pid = property_read(display_, window, atoms_[kWmPid], XA_CARDINAL);
    return pid.empty() ? 0 : static_cast<pid_t>(pid[0]);
  }

  bool visible(Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes)) return false;
    if (attributes.map_state == IsViewable) return true;
    std::vector<unsigned long> state = property_read(display_, window, atoms_[kWmState], atoms_[kWmState]);
    return !state.empty() && state[0] == IconicState;
  }

  bool owned(Window window) {
    Window owner = None;
    return XGetTransientForHint(display_, window, &owner) && owner != None;
  }

  std::mutex mutex_;
  std::optional<std::string> name_;
  bool tried_ = false;
  std::atomic<bool> lost_{false};
  Display* display_ = nullptr;
  Window root_ = 0;
  XID resource_mask_ = 0;
  Atom atoms_[kAtomCount] = {};
  bool xres_ = false;
};

}  // namespace

std::shared_ptr<WindowSystem> x11_window_system(std::optional<std::string> display) {
  return std::make_shared<X11Windows>(std::move(display));
}

std::shared_ptr<WindowSystem> window_system_default() {
  static std::shared_ptr<WindowSystem> system = x11_window_system(std::nullopt);
  return system;
}

}  // namespace quenlow
