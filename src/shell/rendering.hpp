// How the window's page is drawn. Accelerated compositing pays for itself on a
// GPU; without one (no usable render node: containers, virtual machines, Xvfb)
// Mesa's llvmpipe does the GL work on the CPU, which nearly doubles the web
// process's memory and slows the first paint, so such sessions paint without it.
#pragma once

#include <string>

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

}  // namespace quenlow::shell
