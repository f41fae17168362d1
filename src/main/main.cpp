#include <cstdio>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "main/app.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(quenlow::utf8_sanitize(argv[i]));
  if (auto code = quenlow::app::command_line_mode(arguments)) return *code;
  return quenlow::shell::run(arguments, quenlow::app::desktop_hooks(arguments));
}
