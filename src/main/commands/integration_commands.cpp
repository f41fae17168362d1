// integration_status, integration_configure, integration_remove and
// integration_defaults. None needs the store: the desktop's files are read
// fresh on every call.
#include "integration/desktop_integration.hpp"
#include "main/dispatcher.hpp"

namespace quenlow {

namespace {

// Stops at the first failure: without the places or the executable there is no status, only that
// error. Both integration_status and integration_remove answer through it.
Result<IntegrationStatus> status_read() {
  auto places = TRY(integration_places_default());
  auto executable = TRY(integration_executable_locate());
  return integration_status_build(places, executable);
}

}  // namespace

void commands_register_integration() {
  auto& table = command_table();
  table["integration_status"] = [](CommandCall& call) {
    call.run([]() -> Result<std::string> { return answer_json(TRY(status_read())); });
  };
  table["integration_configure"] = [](CommandCall& call) {
    // The choices are decoded as one record, so a bad field rejects the call before any desktop
    // file is touched.
    auto choices = call.arg<IntegrationChoices>("choices");
    if (!choices) return;
    call.run([choices = *choices]() -> Result<std::string> {
      auto places = TRY(integration_places_default());
      auto executable = TRY(integration_executable_locate());
      return answer_json(TRY(integration_apply(places, executable, choices)));
    });
  };
  table["integration_remove"] = [](CommandCall& call) {
    call.run([]() -> Result<std::string> {
      auto places = TRY(integration_places_default());
      auto executable = TRY(integration_executable_locate());
      // Must come before the status read, so that the answer describes the desktop after the
      // removal. If it fails, its error is answered and no status is built.
      TRY(integration_unregister(places, executable));
      return answer_json(TRY(status_read()));
    });
  };
  table["integration_defaults"] = [](CommandCall& call) {
    call.run([]() -> Result<std::string> {
      TRY(default_apps_open());
      // There is nothing to report, so success is the same JSON null that answer_null gives.
      return std::string("null");
    });
  };
}

}  // namespace quenlow
