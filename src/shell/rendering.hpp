// How the window's page is drawn. Accelerated compositing pays for itself on a
// GPU; without one (no usable render node: containers, virtual machines, Xvfb)
// Mesa's llvmpipe does the GL work on the CPU, which nearly doubles the web
// process's memory and slows the first paint, so such sessions paint without it.
#pragma once

#include <string>
#include <vector>

namespace quenlow::shell {

struct RenderingEnvironment {
  std::string dri_directory = "/dev/dri";  // where the kernel lists the GPU render nodes
  bool force_compositing = false;          // WEBKIT_FORCE_COMPOSITING_MODE is set
  bool always_software = false;            // LIBGL_ALWAYS_SOFTWARE asks Mesa for software GL
};

// The environment of this process.
RenderingEnvironment rendering_environment();

// True when the page should be drawn without accelerated compositing: GL would
// be software-rendered, and nobody forced compositing on.
bool compositing_off(const RenderingEnvironment& environment);

// Environment variables set for a stretch of start-up and taken back after it,
// so programs started later (a browser, Unity) get the user's environment. A
// variable the user set keeps the user's value, and is never removed.
class StartupVariables {
 public:
  StartupVariables() = default;
  StartupVariables(const StartupVariables&) = delete;
  StartupVariables& operator=(const StartupVariables&) = delete;
  ~StartupVariables() { clear(); }

  void set(const char* name, const char* value);
  void clear();  // removes what set() added

 private:
  std::vector<std::string> added_;
};

// Painting without compositing needs no GL in this process, yet GTK probes GLX
// when it opens the display, and WebKit opens an EGL display to find the GPU
// it names to the web process. Without a GPU each loads Mesa's software
// renderer and LLVM (about 25 MiB, and a tenth of a second before the web
// process can start). These switches skip both. The web process opens the
// display through GDK as well, where the same probe would load GLX's share of
// it for nothing, so they are read while GTK starts and once more when the
// first web view and its web process start.
void gtk_gl_switches(StartupVariables& variables);
void webkit_gl_switches(StartupVariables& variables);

// The page is our own small interface, and most of its script runs once, at
// start: the baseline JIT pays for itself there (about a sixth less processor
// time before the library shows), the optimising tiers would only add
// compiler work and memory. Read when the web process starts.
void script_switches(StartupVariables& variables);

}  // namespace quenlow::shell
