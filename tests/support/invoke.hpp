// Runs one IPC command through the dispatcher and waits for its answer.
#pragma once

#include <memory>
#include <string>

#include "main/runtime.hpp"

namespace quenlow::test {

struct Answer {
  bool ok = false;
  std::string json;
};

// `at_once`, when given, says whether the answer came before the handler returned.
Answer invoke_wait(const std::shared_ptr<Runtime>& runtime, const std::string& name, const std::string& args,
                   bool* at_once = nullptr);

}  // namespace quenlow::test
