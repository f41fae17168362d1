#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "main/app.hpp"
#ifdef QUENLOW_WINDOW
#include "shell/assets.hpp"
#include "shell/shell.hpp"
#endif

namespace {

#ifdef QUENLOW_WINDOW
// The application context: the configuration is compiled in; what can fail
// is the table of embedded front-end files, so every entry is decoded once.
void* context_generate(void* result) {
  bool ok = !quenlow::shell::embedded_assets().empty();
  for (const auto& asset : quenlow::shell::embedded_assets()) ok = ok && quenlow::shell::asset_decode(asset).has_value();
  *static_cast<bool*>(result) = ok;
  return nullptr;
}

// Builds the context on a thread with an 8 MiB stack. Start-up goes on
// meanwhile (the page's web process is started) and waits for it before the
// window is created.
struct ContextBuild {
  pthread_t thread{};
  bool ok = false;
};

int context_start(ContextBuild& build) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8u * 1024 * 1024);
  int rc = pthread_create(&build.thread, &attributes, context_generate, &build.ok);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n", std::strerror(rc), rc);
    return 101;
  }
  return 0;
}

int context_wait(ContextBuild& build) {
  pthread_join(build.thread, nullptr);
  if (!build.ok) {
    std::fprintf(stderr, "The generated application context failed during its creation.\n");
    return 101;
  }
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(quenlow::utf8_sanitize(argv[i]));
  if (auto code = quenlow::app::command_line_mode(arguments)) return *code;
#ifdef QUENLOW_WINDOW
  static ContextBuild context;
  if (int code = context_start(context)) return code;
  auto hooks = quenlow::app::desktop_hooks(arguments);
  hooks.ready = [] { return context_wait(context); };
  return quenlow::shell::run(arguments, std::move(hooks));
#else
  std::fputs("This build of Quenlow has no window (it was configured with -DQUENLOW_GUI=OFF); "
             "only its command-line modes work.\n",
             stderr);
  return 1;
#endif
}
