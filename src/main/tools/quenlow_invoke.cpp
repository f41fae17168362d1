// quenlow-invoke COMMAND 'JSON-ARGS': runs one command through the same
// dispatcher and frame as the window, against $QUENLOW_HOME, and prints the
// answer (or the rejection) on one line. Exit 0 for an answer, 1 otherwise.
// "-" in place of the arguments reads them from standard input, for
// arguments larger than one command-line argument can hold.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "main/dispatcher.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: quenlow-invoke COMMAND ['JSON-ARGS' | -]\n");
    return 2;
  }
  std::string name = argv[1];
  std::string args = argc == 3 ? argv[2] : "{}";
  if (args == "-") {
    args.clear();
    char chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) args.append(chunk, n);
    if (std::ferror(stdin)) {
      std::fprintf(stderr, "quenlow-invoke: could not read the arguments from standard input\n");
      return 2;
    }
  }
  auto runtime = quenlow::runtime_new(
      [](std::string_view event, std::string_view payload) {
        std::fprintf(stderr, "event %.*s %.*s\n", static_cast<int>(event.size()), event.data(), static_cast<int>(payload.size()),
                     payload.data());
      },
      quenlow::program_folder());
  std::mutex mutex;
  std::condition_variable done;
  bool answered = false;
  bool ok = false;
  std::string answer;
  bool handled = quenlow::invoke_handler(runtime, name, args, [&](bool success, std::string json) {
    std::lock_guard lock(mutex);
    ok = success;
    answer = std::move(json);
    answered = true;
    done.notify_all();
  });
  if (!handled) {
    std::string text = "\"";
    quenlow::json::append_escaped(text, "Command " + name + " not found");
    std::printf("%s\"\n", text.c_str());
    return 1;
  }
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return answered; });
  std::printf("%s\n", answer.c_str());
  std::fflush(stdout);
  return ok ? 0 : 1;
}
